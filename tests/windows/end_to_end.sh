#!/usr/bin/env bash
# End-to-end tests of the Windows program under wine: first run, due entries
# of every kind, failing commands, a drive root, the guard by two paths, a
# held folder, an unreadable record, CRLF and Ctrl-Z files, an event file
# too large, and run records shared with the POSIX build. Usage: end_to_end.sh EXE [POSIX-BINARY]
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
# A command's own exit code -1 is the command's, not a start that failed.
printf 'AWS,exit /b -1\r\n' > QUENDRAL.DAT
err=$(run "$exe" -q)
check "command exiting -1" $'\n\a*** Error, Code: -1 ***\n: exit /b -1: exited with status -1' "$err"
cd ..

# A COMSPEC that names nothing that can be started runs nothing and keeps
# the record. wine sets COMSPEC for its programs, so it is set inside cmd.
mkdir nocmd && cd nocmd
record $((today - 1)) 7 5 0 > QUENDRAL.REC
printf 'PERD,echo ran>>ran.txt\r\n' > QUENDRAL.DAT
mkdir -p tools/shell.exe sub
printf 'not a program\r\n' > tools/text.exe
cp "$(dirname "$exe")/quendral-plan.exe" sub/prog.exe
w=$(winepath -w "$exe")
for comspec in 'C:\no\such\shell.exe' "$(winepath -w tools/shell.exe)" "$(winepath -w tools/text.exe)" \
    '..\nocmd\sub\prog.exe' 'sub\prog.exe'; do
    err=$(run "$shell" /c "set COMSPEC=$comspec&& $w -q"); code=$?
    check_start "COMSPEC $comspec" $'\n\aCOMMAND.COM not available.\nCOMSPEC names '"$comspec: " "$err"
    check "COMSPEC $comspec exit code" 1 "$code"
done
check "COMSPEC that cannot start kept the record" "$(record $((today - 1)) 7 5 0 | od -An -tx1)" "$(od -An -tx1 QUENDRAL.REC)"
check "COMSPEC that cannot start ran nothing" "no" "$([ -e ran.txt ] && echo yes || echo no)"
err=$(run "$shell" /c "set COMSPEC=&& $w -q")
check "empty COMSPEC is the one from PATH" "ran" "$(no_cr < ran.txt)"
cd ..

# An interpreter that passes the check at the start (a file that begins
# like a program) but cannot be started ends the run at its first command,
# before the save.
mkdir badexe && cd badexe
record $((today - 1)) 7 5 0 > QUENDRAL.REC
printf 'PERD,echo ran>>ran.txt\r\n' > QUENDRAL.DAT
printf 'MZ but no program\r\n' > bad.exe
bad=$(winepath -w bad.exe)
err=$(run "$shell" /c "set COMSPEC=$bad&& $(winepath -w "$exe") -q"); code=$?
check_start "interpreter that cannot start" $'\n\aCOMMAND.COM not available.\n'"$bad: " "$err"
check "interpreter that cannot start: exit code" 1 "$code"
check "interpreter that cannot start: the record kept" "$(record $((today - 1)) 7 5 0 | od -An -tx1)" "$(od -An -tx1 QUENDRAL.REC)"
err=$(run "$exe" -q)
check "interpreter that cannot start: the next start runs the entry" "ran" "$(no_cr < ran.txt)"
cd ..

# Arguments other than the quiet switch run nothing.
mkdir args && cd args
record $((today - 1)) 7 5 0 > QUENDRAL.REC
printf 'PERD,echo ran>>ran.txt\r\n' > QUENDRAL.DAT
for args in --dry-run "-q x" -n; do
    err=$(run "$exe" $args); code=$?
    check "argument $args" "quendral: unknown argument \"${args#-q }\"; quendral --help lists the options." "$err"
    check "argument $args exit code" 2 "$code"
done
check "arguments ran nothing" "no" "$([ -e ran.txt ] && echo yes || echo no)"
cd ..

# A clock before the last run runs nothing and keeps the record.
mkdir clock && cd clock
record $((today + 1)) 7 5 0 > QUENDRAL.REC
printf 'AWS,echo ran>>ran.txt\r\n' > QUENDRAL.DAT
err=$(run "$exe" -q); code=$?
check "clock before the last run" $'\n\aThe clock is set before the last run; nothing was run.' "$err"
check "clock before the last run exit code" 1 "$code"
check "clock before the last run kept the record" "$(record $((today + 1)) 7 5 0 | od -An -tx1)" "$(od -An -tx1 QUENDRAL.REC)"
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
check "only . on PATH" $'\n\aCOMMAND.COM not available.\nno CMD.EXE in PATH (.)' "$err"
err=$(run "$shell" /c "set COMSPEC=CMD.EXE&& set PATH=.;C:\\windows\\system32&& $w -q")
check "relative COMSPEC found in an absolute PATH entry" "" "$err"
check "relative COMSPEC ran the real interpreter" "real" "$(no_cr < ran.txt)"
err=$(run "$shell" /c "set COMSPEC=CMD.EXE&& set PATH=.&& $w -q")
check "relative COMSPEC found nowhere" $'\n\aCOMMAND.COM not available.\nCOMSPEC names CMD.EXE: no CMD.EXE in PATH (.)' "$err"
cd ..

# One copy per directory: a command that starts the program again meets
# the guard and ends at once.
mkdir guard && cd guard
record "$today" 0 0 0 > QUENDRAL.REC
printf 'AWS,%s\r\nAWS,echo after>>ran.txt\r\n' "$(winepath -w "$exe")" > QUENDRAL.DAT
err=$(run "$exe" -q)
check "guard" "$banner"$'\nQUENDRAL is already running in this directory.' "$err"
check "guard then on" "after" "$(no_cr < ran.txt)"
check "guard lock file kept" "yes" "$([ -f .QUENDRAL.LCK ] && echo yes || echo no)"
# The same folder by another path (a drive letter mapped to it) meets the
# same lock file: the guard is not a matter of the path's text.
rm ran.txt
ln -sfn "$work/guard" "$prefix/dosdevices/q:"
printf 'AWS,cd /d Q:\\ && %s\r\nAWS,echo after>>ran.txt\r\n' "$w" > QUENDRAL.DAT
err=$(run "$exe" -q)
check "guard by another path" "$banner"$'\nQUENDRAL is already running in this directory.' "$err"
check "guard by another path then on" "after" "$(no_cr < ran.txt)"
cd ..

# A run cut off while a command runs (here the command ends the program) is
# finished by the next start: the entries it had started do not run again,
# the one it was cut off in is named, the rest runs.
mkdir cut && cd cut
record $((today - 1)) 7 5 0 > QUENDRAL.REC
printf 'PERD,echo one>>ran.txt\r\nPERD,echo two>>ran.txt& taskkill /f /im quendral.exe >nul\r\nPERD,echo three>>ran.txt\r\n' > QUENDRAL.DAT
run "$exe" -q >/dev/null
check "cut off: the record kept" "$(record $((today - 1)) 7 5 0 | od -An -tx1)" "$(od -An -tx1 QUENDRAL.REC)"
err=$(run "$exe")
check "cut off: finished" "$banner"$'\nQUENDRAL has already run 1 time(s) today.\nThe last run was cut off; what it had not started runs now.\nWorking, please wait...\n\n\n\aCut off while it ran, not run again:\necho two>>ran.txt& taskkill /f /im quendral.exe >nul' "$err"
check "cut off: each entry once" $'one\ntwo\nthree' "$(no_cr < ran.txt)"
err=$(run "$exe" -q)
check "cut off: a third start runs nothing" "" "$err"
check "cut off: nothing again" $'one\ntwo\nthree' "$(no_cr < ran.txt)"
cd ..

# Another program's handle on the lock file (an indexer, a backup tool)
# holds no start off: the guard is a byte-range lock, not the file's sharing.
hold_open=$(dirname "$exe")/../tests/hold_open.exe
mkdir shared-lock && cd shared-lock
record $((today - 1)) 7 5 0 > QUENDRAL.REC
printf 'PERD,echo daily>>ran.txt\r\n' > QUENDRAL.DAT
run "$exe" -q >/dev/null  # makes the lock file
record $((today - 1)) 7 5 0 > QUENDRAL.REC
rm -f ran.txt
err=$(run "$hold_open" .QUENDRAL.LCK "$(winepath -w "$exe")" -q)
check "lock file held open by another program" "" "$err"
check "lock file held open: the entry ran" "daily" "$(no_cr < ran.txt)"
cd ..

# quendral-plan started while a run holds the guard (here by a command of
# that run) says that a run is in progress and plans from the run it
# records: the daily entries are not due again, nothing is read as cut off.
mkdir plan-during && cd plan-during
record $((today - 1)) 7 5 0 > QUENDRAL.REC
printf 'PERD,%s > plan.txt 2> findings.txt\r\nPERD,echo second>>ran.txt\r\n' \
    "$(winepath -w "$(dirname "$exe")/quendral-plan.exe")" > QUENDRAL.DAT
run "$exe" -q >/dev/null
check "plan during a run" "A run is in progress; shown is what a start after it would run." \
    "$(head -n 1 plan.txt | no_cr)"
check "plan during a run: a start after it" "QUENDRAL has already run 1 time(s) today." \
    "$(sed -n 2p plan.txt | no_cr)"
check "plan during a run: no findings" "" "$(no_cr < findings.txt)"
check "plan during a run: the run went on" "second" "$(no_cr < ran.txt)"
# Run by itself, the plan takes no lock and says nothing of a run.
run "$(dirname "$exe")/quendral-plan.exe" >/dev/null
check "plan after the run" "QUENDRAL has already run 1 time(s) today." "$(head -n 1 "$work/out.txt" | no_cr)"
cd ..

# A lock file name that is a directory is not used: the start goes on, and
# says so even when quiet.
mkdir lockdir && cd lockdir
mkdir .QUENDRAL.LCK
record $((today - 1)) 0 0 0 > QUENDRAL.REC
printf 'PERD,echo daily>>ran.txt\r\n' > QUENDRAL.DAT
err=$(run "$exe" -q)
check "lock name a directory" "Starting without a guard: .QUENDRAL.LCK is not a regular file." "$err"
check "lock name a directory ran" "daily" "$(no_cr < ran.txt)"
cd ..

# The folder of a run is held open: a command cannot move it away, so the
# record stays in the folder the run started in.
mkdir -p held/d && cd held/d
record "$today" 0 0 0 > QUENDRAL.REC
top=$(winepath -w "$work/held")
printf 'AWS,move %s\\d %s\\moved\r\nAWS,echo after>>ran.txt\r\n' "$top" "$top" > QUENDRAL.DAT
err=$(run "$exe" -q)
check_start "held folder not moved" "Sharing violation." "$err"
check "held folder then on" "after" "$(no_cr < ran.txt)"
check "held folder kept its record" "$(record "$today" 0 0 1 | od -An -tx1 | head -c 12)" "$(od -An -tx1 QUENDRAL.REC | head -c 12)"
check "held folder in place" "d" "$(ls ..)"
cd ../..

# A record that is there but cannot be read ends the start before anything
# runs; it is not taken for a program that never ran. (File modes do not
# stop wine run as root, so a record that cannot be written is left to the
# POSIX tests.)
mkdir unreadable && cd unreadable
mkdir QUENDRAL.REC
printf 'AWS,echo always>>ran.txt\r\n' > QUENDRAL.DAT
err=$(run "$exe" -q); code=$?
check "unreadable record" $'\n\aUnable to read '"$(winepath -w "$PWD")"$'\\QUENDRAL.REC.' "$err"
check "unreadable record exit code" 1 "$code"
check "unreadable record ran nothing" "no" "$([ -e ran.txt ] && echo yes || echo no)"
cd ..

# Ctrl-C at the console ends the command, not the run. wine has a console
# only on a terminal, which script(1) gives it.
ctrl_c=$(dirname "$exe")/../tests/send_ctrl_c.exe
if command -v script >/dev/null && [ -f "$ctrl_c" ]; then
    mkdir ctrlc && cd ctrlc
    record $((today - 1)) 7 5 0 > QUENDRAL.REC
    printf 'AWS,%s survived.txt\r\nAWS,echo after>>ran.txt\r\n' "$(winepath -w "$ctrl_c")" > QUENDRAL.DAT
    script -qec "wine $(printf %q "$exe") -q 2>err.txt" /dev/null </dev/null >/dev/null 2>&1
    check "Ctrl-C ended the command" no "$([ -e survived.txt ] && echo yes || echo no)"
    check "Ctrl-C: the run went on" after "$(no_cr < ran.txt 2>/dev/null)"
    check "Ctrl-C: the record saved" "$(record "$today" 0 0 0 | od -An -tx1 | head -c 12)" "$(od -An -tx1 QUENDRAL.REC | head -c 12)"
    cd ..
else
    echo "skipped: Ctrl-C at the console (needs script and send_ctrl_c.exe)"
fi

# UTF-16 text is refused before anything runs.
mkdir utf16 && cd utf16
record $((today - 1)) 0 0 0 > QUENDRAL.REC
printf '\xff\xfeA\0W\0S\0,\0x\0\r\0\n\0' > QUENDRAL.DAT
err=$(run "$exe" -q); code=$?
check "UTF-16 event file" $'\n\aUnable to read '"$(winepath -w "$PWD")"$'\\QUENDRAL.DAT: UTF-16 text is not supported.' "$err"
check "UTF-16 exit code" 1 "$code"
cd ..

# An event file larger than 64 MiB is refused by its size before anything
# runs, by both programs.
mkdir large && cd large
record $((today - 1)) 0 0 0 > QUENDRAL.REC
printf 'AWS,echo ran>>ran.txt\r\n' > QUENDRAL.DAT
truncate -s $((64 * 1024 * 1024 + 1)) QUENDRAL.DAT
too_large=$'\n\aUnable to read '"$(winepath -w "$PWD")"$'\\QUENDRAL.DAT: larger than 64 MiB.'
err=$(run "$exe" -q); code=$?
check "event file larger than 64 MiB" "$too_large" "$err"
check "event file larger than 64 MiB exit code" 1 "$code"
check "event file larger than 64 MiB ran nothing" "no" "$([ -e ran.txt ] && echo yes || echo no)"
err=$(run "$(dirname "$exe")/quendral-plan.exe"); code=$?
check "event file larger than 64 MiB, plan" "QUENDRAL.DAT:1: error: ${too_large#$'\n\a'}" "$err"
check "event file larger than 64 MiB, plan exit code" 2 "$code"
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
    # Once in some 40 runs of the CI step there was no log at all, with the
    # exit code right: what the start left is shown, to tell why.
    [ -z "$logged" ] && printf 'startup file (%s): exit %s, output [%s], files:\n%s\n' \
        "$case" "$code" "$err$(no_cr < "$work/out.txt")" "$(find "startup/$case" "$work" -maxdepth 1)"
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
