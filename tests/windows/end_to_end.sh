#!/usr/bin/env bash
# End-to-end tests of the Windows program under wine: first run, due entries
# of every kind, failing commands, a drive root, CRLF and Ctrl-Z files, and
# run records shared with the POSIX build. Usage: end_to_end.sh EXE [POSIX-BINARY]
set -uo pipefail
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

today=$(( $(date -u -d "$(date +%F)" +%s) / 86400 + 2440587 ))
le32() { local v=$(( $1 & 0xFFFFFFFF )); printf '\\x%02x\\x%02x\\x%02x\\x%02x' \
    $((v & 255)) $(((v >> 8) & 255)) $(((v >> 16) & 255)) $(((v >> 24) & 255)); }
record() { printf "$(le32 "$1")$(le32 "$2")$(le32 "$3")$(le32 "$4")"; }
no_cr() { tr -d '\r'; }
# Runs the program under wine with its output in files: wine's own services
# would hold a pipe open. Prints the standard error stream without CRs.
run() { wine "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null; code=$?; no_cr < "$work/err.txt"; }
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
check "command exiting 3" $'\n\a*** Error, Code: 3 ***\n: exited with status 3' "$err"
# wine sets COMSPEC for its programs, so the missing one is set inside cmd.
err=$(run cmd /c "set COMSPEC=C:\\no\\such\\shell.exe&& $(winepath -w "$exe") -q")
first=$(printf '%s' "$err" | head -n 3)
check "missing COMSPEC" $'\n\a*** Error, Code: -1 ***' "$(printf '%s' "$first" | head -n 2)"
check "missing COMSPEC reason" ": " "$(printf '%s' "$first" | sed -n 3p | head -c 2)"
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
