#!/usr/bin/env bash
# End-to-end tests of the Windows program under wine: first run, due entries
# of every kind, failing commands, a drive root, CRLF and Ctrl-Z files, and
# run records shared with the POSIX build. Usage: end_to_end.sh EXE [POSIX-BINARY]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1")
posix=${2:+$(realpath "$2")}
export WINEDEBUG=-all
wineserver -p 2>/dev/null || true
wine cmd /c exit >/dev/null 2>&1 </dev/null  # starts wine's services away from any pipe
prefix=${WINEPREFIX:-$HOME/.wine}

passed=0
failed=0
check() {  # name expected actual
    if [ "$2" == "$3" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
    fi
}

. "$here/../shell/record.sh"
today=$(today_day_number)
no_cr() { tr -d '\r'; }
check_start() { check "$1" "$2" "${3:0:${#2}}"; }  # name expected-start actual
# Runs the program under wine with its output in files: wine's own services
# would hold a pipe open. Prints the standard error stream without CRs.
# Its exit status is the program's.
run() { wine "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null; local status=$?; no_cr < "$work/err.txt"; return $status; }
# The real CMD.EXE by its full path: wine, like Windows, would take a
# CMD.EXE from the working directory first.
shell='C:\windows\system32\cmd.exe'
banner=$'QUENDRAL 2.21 - Executes daily & periodic events.\n    Runs the due entries of QUENDRAL.DAT in this directory, then records the run.\n'

work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f "$prefix/dosdevices/q:"; wineserver -k 2>/dev/null' EXIT
cd "$work"

# First run: only the record is written, no event file needed.
mkdir first && cd first
err=$(run "$exe")
check "first run output" "$banner"$'\nQUENDRAL has never been run...\nWorking, please wait...\n\nSince QUENDRAL has never been run, QUENDRAL will merely record today'"'"'s date.' "$err"
check "first run record" "$(record "$today" 0 0 0 | od -An -tx1 | head -c 12)" "$(od -An -tx1 QUENDRAL.REC | head -c 12)"
check "first run record size" 16 "$(stat -c %s QUENDRAL.REC)"
cd ..

# Due entries of every kind after a run yesterday, in file order.
mkdir due && cd due
record $((today - 1)) 7 5 0 > QUENDRAL.REC
wd=$(date +%w); dom=$((10#$(date +%d))); mon=$((10#$(date +%m)))
printf 'AWS,echo always>>ran.txt\r\nPERD,echo daily>>ran.txt\r\nPERW%s,echo weekly>>ran.txt\r\nPERM%s,echo monthly>>ran.txt\r\nPERY%s/%s,echo yearly>>ran.txt\r\nDOPW%s,echo weekdays>>ran.txt\r\nDOPM%s,echo monthdays>>ran.txt\r\nDOPY%s/%s,echo yearday>>ran.txt\r\nDOPY2/30,echo never>>ran.txt\r\n' \
    "$wd" "$dom" "$mon" "$dom" "$wd" "$dom" "$mon" "$dom" > QUENDRAL.DAT
err=$(run "$exe" -q)
check "due entries quiet" "" "$err"
check "due entries ran in order" $'always\ndaily\nweekly\nmonthly\nyearly\nweekdays\nmonthdays\nyearday' "$(no_cr < ran.txt)"
rm ran.txt
err=$(run "$exe")
check "second run of the day" "$banner"$'\nQUENDRAL has already run 1 time(s) today.\nWorking, please wait...' "$err"
check "second run runs only the always entry" "always" "$(no_cr < ran.txt)"
cd ..

# Failing commands and a missing interpreter.
mkdir fail && cd fail
record "$today" 0 0 0 > QUENDRAL.REC
printf 'AWS,exit 3\nAWS,exit 0\n' > QUENDRAL.DAT
err=$(run "$exe" -q)
check "command exiting 3" $'\n\a*** Error, Code: 3 ***\n: exit 3: exited with status 3' "$err"
# wine sets COMSPEC for its programs, so the missing one is set inside cmd.
err=$(run cmd /c "set COMSPEC=C:\\no\\such\\shell.exe&& $(winepath -w "$exe") -q")
first=$(printf '%s' "$err" | head -n 3)
check "missing COMSPEC" $'\n\a*** Error, Code: -1 ***' "$(printf '%s' "$first" | head -n 2)"
check_start "missing COMSPEC reason" ': C:\no\such\shell.exe: ' "$(printf '%s' "$first" | sed -n 3p)"
check "record still saved" 16 "$(stat -c %s QUENDRAL.REC)"
cd ..

# CRLF line ends, stray carriage returns and Ctrl-Z.
mkdir crlf && cd crlf
record $((today - 1)) 0 0 0 > QUENDRAL.REC
printf 'AWS,echo one>>ran.txt\r\n;comment\r\nAB\r\nAW\rS,echo two>>ran.txt\r\nPERQ,x\r\nAWS,echo three>>ran.txt\x1aAWS,echo never>>ran.txt\r\n' > QUENDRAL.DAT
err=$(run "$exe" -q)
check "CRLF and Ctrl-Z messages" $'\n\aUnknown sub-code given with PER code.\n--> Q' "$err"
check "CRLF and Ctrl-Z commands" $'one\ntwo\nthree' "$(no_cr < ran.txt)"
cd ..

# A drive root: the separator is not doubled.
mkdir root
ln -sfn "$work/root" "$prefix/dosdevices/q:"
record $((today - 2)) 0 0 0 > root/QUENDRAL.REC
err=$(run cmd /c "cd /d Q:\\ && $(winepath -w "$exe") -q")
check "drive root path" $'\n\aUnable to open Q:\\QUENDRAL.DAT for input.' "$err"
printf 'AWS,echo root>>ran.txt\r\n' > root/QUENDRAL.DAT
run cmd /c "cd /d Q:\\ && $(winepath -w "$exe") -q" >/dev/null
check "drive root run" "root" "$(no_cr < root/ran.txt)"
check "drive root record" 16 "$(stat -c %s root/QUENDRAL.REC)"

# The interpreter never comes from the working directory: a CMD.EXE planted
# there (here a program that would say so) is not run, whether PATH lists
# "." or COMSPEC names it without a path.
mkdir planted && cd planted
cp "$(dirname "$exe")/quendral-plan.exe" CMD.EXE
record "$today" 0 0 0 > QUENDRAL.REC
printf 'AWS,echo real>>ran.txt\r\n' > QUENDRAL.DAT
w=$(winepath -w "$exe")
err=$(run "$shell" /c "set COMSPEC=&& set PATH=.&& $w -q")
check "only . on PATH" $'\n\aCOMMAND.COM not available.' "$err"
err=$(run "$shell" /c "set COMSPEC=CMD.EXE&& set PATH=.;C:\\windows\\system32&& $w -q")
check "relative COMSPEC found in an absolute PATH entry" "" "$err"
check "relative COMSPEC ran the real interpreter" "real" "$(no_cr < ran.txt)"
err=$(run "$shell" /c "set COMSPEC=CMD.EXE&& set PATH=.&& $w -q")
check_start "relative COMSPEC found nowhere" $'\n\a*** Error, Code: -1 ***\n: CMD.EXE: ' "$err"
cd ..

# One copy per directory: a command that starts the program again meets
# the guard and ends at once.
mkdir guard && cd guard
record "$today" 0 0 0 > QUENDRAL.REC
printf 'AWS,%s\r\nAWS,echo after>>ran.txt\r\n' "$(winepath -w "$exe")" > QUENDRAL.DAT
err=$(run "$exe" -q)
check "guard" "$banner"$'\nQUENDRAL is already running in this directory.' "$err"
check "guard then on" "after" "$(no_cr < ran.txt)"
cd ..

# UTF-16 text is refused before anything runs.
mkdir utf16 && cd utf16
record $((today - 1)) 0 0 0 > QUENDRAL.REC
printf '\xff\xfeA\0W\0S\0,\0x\0\r\0\n\0' > QUENDRAL.DAT
err=$(run "$exe" -q); code=$?
check "UTF-16 event file" $'\n\aUnable to read '"$(winepath -w "$PWD")"$'\\QUENDRAL.DAT: UTF-16 text is not supported.' "$err"
check "UTF-16 exit code" 1 "$code"
cd ..

# The startup file starts the program in its folder, wherever it is called
# from, and adds to quendral.log there a dated line per start and the
# messages without bells or empty lines; its own errors go to a log too.
mkdir -p startup/home/quendral startup/Startup startup/elsewhere startup/empty/quendral
cp "$exe" startup/home/quendral/quendral.exe
sed 's/$/\r/' "$here/../../contrib/quendral-startup.bat" > startup/Startup/quendral-startup.bat
record "$today" 0 0 0 > startup/home/quendral/QUENDRAL.REC
printf 'PERQ,bad\r\nAWS,echo ran>>ran.txt\r\nAWS,echo ;%%PATH:~0,0%%!x! ^& more\r\n' > startup/home/quendral/QUENDRAL.DAT
bat=$(winepath -w startup/Startup/quendral-startup.bat)
home=$(winepath -w startup/home)
cd startup/elsewhere
run "$shell" /c "set USERPROFILE=$home&& call $bat" >/dev/null
run "$shell" /c "set USERPROFILE=$home&& call $bat" >/dev/null
cd ../..
check "startup file ran the program in its folder" $'ran\nran' "$(no_cr < startup/home/quendral/ran.txt)"
log=$(no_cr < startup/home/quendral/quendral.log)
dated='^---- .*[0-9].* quendral-startup.bat$'
check "startup file log: a dated line per start" 2 "$(grep -cE "$dated" <<<"$log")"
check "startup file log" $'Unknown sub-code given with PER code.\n--> Q\n;!x! & more\nUnknown sub-code given with PER code.\n--> Q\n;!x! & more' "$(grep -vE -e "$dated" -e '^$' <<<"$log")"
check "startup file log: no bells" "" "$(tr -cd '\a' <<<"$log")"
check "startup file left no output file" "" "$(ls startup/home/quendral | grep -v -e '^QUENDRAL' -e '^quendral' -e '^ran.txt$' -e '^\.QUENDRAL')"
for case in elsewhere empty; do
    err=$(run "$shell" /c "set USERPROFILE=$(winepath -w startup/$case)&& call $bat"); code=$?
    check "startup file without the program ($case): exit code" 1 "$code"
    logged=$(find "startup/$case" -name quendral.log -exec cat {} + | no_cr)
    check_start "startup file without the program ($case): log" "---- " "$logged"
    check "startup file without the program ($case): says so" 1 "$(grep -c '^quendral.exe is not in .*quendral: put it there' <<<"$logged")"
done

# One record, read the same by both builds.
if [ -n "$posix" ]; then
    mkdir shared && cd shared
    printf '; nothing\n' > QUENDRAL.DAT
    "$posix" -q
    err=$(run "$exe" | sed -n 4p)
    check "POSIX record read by Windows" "QUENDRAL has already run 1 time(s) today." "$err"
    err=$("$posix" 2>&1 | sed -n 4p)
    check "Windows record read by POSIX" "QUENDRAL has already run 2 time(s) today." "$err"
    cd ..
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
