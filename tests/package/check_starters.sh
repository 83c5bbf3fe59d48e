#!/usr/bin/env bash
# Checks the login starters of an install: the systemd user unit and timer
# pass systemd-analyze --user verify (their manual pages found in the
# install), the autostart entry passes desktop-file-validate, and with --run
# the unit's command line, started as systemd starts it (in a directory of
# its own, its standard error the stream JOURNAL_STREAM names, or not),
# gives journal lines with priorities, or the plain messages elsewhere, and
# the program's exit status, and does not wait for background commands.
# Usage: check_starters.sh ROOT [--run]   (ROOT: an install prefix or an unpacked package)
set -euo pipefail
root=$(realpath "$1")
fail() { echo "starter check failed: $*"; exit 1; }
unit=$(find "$root" -path '*/systemd/user/quendral.service' | head -n 1)
timer=$(find "$root" -path '*/systemd/user/quendral.timer' | head -n 1)
desktop=$(find "$root" -name quendral.desktop | head -n 1)
[ -n "$unit" ] || fail "no systemd user unit under $root"
[ -n "$timer" ] || fail "no systemd user timer beside $unit"
[ "$(dirname "$timer")" = "$(dirname "$unit")" ] || fail "$timer is not beside $unit"
[ -n "$desktop" ] || fail "no autostart entry under $root"
manuals=$(dirname "$(find "$root" -path '*/man1/quendral.1*' | head -n 1)")

runtime=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$runtime" "$work"' EXIT
chmod 0700 "$runtime"
# An unpacked package names its program where the package puts it, not
# where it was unpacked: the units are verified as copies that name it there.
program=$(sed -n 's/^ExecStart=//p' "$unit")
verified_unit=$unit verified_timer=$timer
if [ ! -x "$program" ] && [ -x "$root$program" ]; then
    mkdir "$work/units"
    sed "s|^ExecStart=|ExecStart=$root|" "$unit" >"$work/units/quendral.service"
    cp "$timer" "$work/units/quendral.timer"
    verified_unit=$work/units/quendral.service verified_timer=$work/units/quendral.timer
fi
MANPATH=$(dirname "$manuals") XDG_RUNTIME_DIR=$runtime \
    systemd-analyze --user verify "$verified_unit" "$verified_timer" ||
    fail "systemd-analyze --user verify $unit $timer"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
setting() { sed -n "s/^$1=//p" "$2"; }
[ "$(setting WorkingDirectory "$unit")" = "%h/.quendral" ] || fail "WorkingDirectory is not %h/.quendral"
[ "$(setting ConditionPathExists "$unit")" = "%h/.quendral/QUENDRAL.DAT" ] ||
    fail "the unit is not skipped without QUENDRAL.DAT"
[ "$(setting KillMode "$unit")" = process ] || fail "KillMode is not process"
[ "$(setting Persistent "$timer")" = true ] || fail "the timer is not persistent"
[ "$(setting OnCalendar "$timer")" = daily ] || fail "the timer is not daily"
echo "starters verified: $unit, $timer, $desktop"
[ "${2:-}" = --run ] || exit 0

# The unit's command line, as systemd runs it: no shell, in the working
# directory, standard error to a stream of its own.
exec_start=$(setting ExecStart "$unit")
[ -x "$exec_start" ] || fail "ExecStart is not the installed program: $exec_start"
bell=$'\a'
# run_unit JOURNAL|PLAIN: the messages in $work/err, the exit status in $status.
run_unit() {
    : >"$work/err"
    local journal=(-u JOURNAL_STREAM)
    [ "$1" = JOURNAL ] && journal=("JOURNAL_STREAM=$(stat -c %d:%i "$work/err")")
    set +e
    (cd "$work/home/.quendral" && exec env "${journal[@]}" "$exec_start" </dev/null >/dev/null 2>>"$work/err")
    status=$?
    set -e
}
# Every line carries a priority, with no bell and no empty line.
journal_lines() {
    ! grep -q "$bell" "$work/err" || fail "a bell reached the journal: $(cat -A "$work/err")"
    ! grep -qvE '^<[36]>.' "$work/err" || fail "a line without a priority: $(cat -A "$work/err")"
}
mkdir -p "$work/home/.quendral"
events=$work/home/.quendral/QUENDRAL.DAT
printf 'AWS,true\n' >"$events"
run_unit JOURNAL  # the first run only records the day
[ "$status" = 0 ] || fail "first run: status $status"
journal_lines
grep -qx '<6>QUENDRAL has never been run...' "$work/err" || fail "first run: $(cat "$work/err")"

printf 'PERQ,a bad entry\nAWS,exit 3\nAWS,sleep 20 &\n' >"$events"
started=$(date +%s)
run_unit JOURNAL  # a bad entry and a failing command: errors
[ $(($(date +%s) - started)) -lt 10 ] || fail "the run waited for a background command"
[ "$status" = 0 ] || fail "bad entry: status $status"
journal_lines
grep -qx '<3>Unknown sub-code given with PER code.' "$work/err" || fail "no entry error: $(cat "$work/err")"
grep -qx '<3>\*\*\* Error, Code: 3 \*\*\*' "$work/err" || fail "no command error: $(cat "$work/err")"
grep -qx '<6>Working, please wait...' "$work/err" || fail "no status: $(cat "$work/err")"
run_unit PLAIN  # elsewhere the messages are as on a terminal
grep -q "^${bell}Unknown sub-code given with PER code.\$" "$work/err" || fail "plain: $(cat -A "$work/err")"
! grep -q '^<[0-9]>' "$work/err" || fail "a priority outside the journal"

rm "$events"
run_unit JOURNAL  # no event file: a fatal error
[ "$status" = 1 ] || fail "missing event file: status $status, not 1"
journal_lines
grep -qx "<3>Unable to open .*QUENDRAL.DAT for input." "$work/err" || fail "no fatal message"
echo "ExecStart: priorities in the journal, plain messages elsewhere, the program's exit status, no wait for background commands"
