#!/usr/bin/env bash
# Checks the login starters of an install: the systemd user unit and timer
# pass systemd-analyze --user verify (their manual pages found in the
# install), the autostart entry passes desktop-file-validate, the unit's
# commands see ~/.local/bin and the install's bin before the system's, and
# with --run the unit's command line, started as systemd starts it (in a
# directory of its own, with the unit's PATH, its standard error the stream
# JOURNAL_STREAM names, or not), gives journal lines with priorities, or the
# plain messages elsewhere, and the program's exit status, finds the
# install's programs and does not wait for background commands, and the
# autostart entry's Exec, started as a desktop session does, starts it.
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
setting() { sed -n "s/^$1=//p" "$2"; }
# The value of a systemd setting's one word: its quotes removed, the escapes
# \" and \\ resolved, and the specifiers %h (the user's home) and %% resolved.
systemd_word() {
    local word=$1 percent=$'\001'
    if [[ $word == \"*\" ]]; then
        word=${word:1:${#word}-2}
        word=$(printf '%s' "$word" | sed 's/\\\(.\)/\1/g')
    fi
    word=${word//%%/$percent}
    word=${word//%h/$HOME}
    printf '%s' "${word//$percent/%}"
}
# An unpacked package names its program where the package puts it, not
# where it was unpacked: the units are verified as copies that name it there.
program=$(systemd_word "$(setting ExecStart "$unit")")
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
[ "$(setting WorkingDirectory "$unit")" = "%h/.quendral" ] || fail "WorkingDirectory is not %h/.quendral"
[ "$(setting ConditionPathExists "$unit")" = "%h/.quendral/QUENDRAL.DAT" ] ||
    fail "the unit is not skipped without QUENDRAL.DAT"
[ "$(setting KillMode "$unit")" = process ] || fail "KillMode is not process"
[ "$(setting Persistent "$timer")" = true ] || fail "the timer is not persistent"
[ "$(setting OnCalendar "$timer")" = daily ] || fail "the timer is not daily"
# The commands find the user's tools in ~/.local/bin, and this install's
# programs, before the system's.
unit_path=$(systemd_word "$(setting Environment "$unit")")
bindir=$(dirname "$program")
[[ $unit_path == "PATH=$bindir:$HOME/.local/bin:"* || $unit_path == "PATH=$HOME/.local/bin:"* ]] ||
    fail "the unit's PATH does not begin with this install's bin and ~/.local/bin: $unit_path"
[[ $unit_path == *:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ]] ||
    fail "the unit's PATH does not end with the system's: $unit_path"
unit_path=${unit_path#PATH=}
echo "starters verified: $unit, $timer, $desktop"
[ "${2:-}" = --run ] || exit 0

# The unit's command line, as systemd runs it: no shell, in the working
# directory, standard error to a stream of its own.
exec_start=$program
[ -x "$exec_start" ] || fail "ExecStart is not the installed program: $exec_start"
bell=$'\a'
# run_unit JOURNAL|PLAIN: the messages in $work/err, the exit status in $status.
run_unit() {
    : >"$work/err"
    local journal=(-u JOURNAL_STREAM)
    [ "$1" = JOURNAL ] && journal=("JOURNAL_STREAM=$(stat -c %d:%i "$work/err")")
    set +e
    (cd "$work/home/.quendral" && exec env "${journal[@]}" PATH="$unit_path" "$exec_start" \
        </dev/null >/dev/null 2>>"$work/err")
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

printf 'AWS,command -v quendral-plan >found\n' >"$events"
run_unit JOURNAL  # a command finds this install's programs
[ "$(cat "$work/home/.quendral/found")" = "$bindir/quendral-plan" ] ||
    fail "under the unit quendral-plan is $(cat "$work/home/.quendral/found"), not $bindir/quendral-plan"

printf 'PERQ,a bad entry\nAWS,exit 3\nAWS,sleep 20 &\n' >"$events"
started=$(date +%s)
run_unit JOURNAL  # a bad entry and a failing command: errors
[ $(($(date +%s) - started)) -lt 10 ] || fail "the run waited for a background command"
[ "$status" = 0 ] || fail "bad entry: status $status"
journal_lines
grep -qx '<3>QUENDRAL.DAT:1: Unknown sub-code given with PER code.' "$work/err" || fail "no entry error: $(cat "$work/err")"
grep -qx '<6>QUENDRAL.DAT:2: running: exit 3' "$work/err" || fail "the command not named: $(cat "$work/err")"
grep -qx '<3>QUENDRAL.DAT:2: \*\*\* Error, Code: 3 \*\*\*' "$work/err" || fail "no command error: $(cat "$work/err")"
grep -qx '<6>Working, please wait...' "$work/err" || fail "no status: $(cat "$work/err")"
run_unit PLAIN  # elsewhere the messages are as on a terminal
grep -q "^${bell}Unknown sub-code given with PER code.\$" "$work/err" || fail "plain: $(cat -A "$work/err")"
! grep -q '^<[0-9]>' "$work/err" || fail "a priority outside the journal"

rm "$events"
run_unit JOURNAL  # no event file: a fatal error
[ "$status" = 1 ] || fail "missing event file: status $status, not 1"
journal_lines
grep -qx "<3>Unable to open .*QUENDRAL.DAT for input." "$work/err" || fail "no fatal message"
echo "ExecStart: priorities in the journal, plain messages elsewhere, the program's exit status, no wait for background commands, this install's programs found"

# The autostart entry's Exec, started as a desktop session starts it (GLib
# reads the entry as GNOME, Xfce and others do): the program runs in
# ~/.quendral of the user.
mkdir -p "$work/desktop/.quendral"
printf 'AWS,true\n' >"$work/desktop/.quendral/QUENDRAL.DAT"
HOME=$work/desktop gio launch "$desktop" >/dev/null 2>&1 </dev/null || fail "gio launch $desktop"
for _ in $(seq 100); do
    [ -s "$work/desktop/.quendral/QUENDRAL.REC" ] && break
    sleep 0.1
done
[ "$(stat -c %s "$work/desktop/.quendral/QUENDRAL.REC" 2>/dev/null)" = 16 ] ||
    fail "the autostart entry's Exec did not start the program: $(setting Exec "$desktop")"
echo "autostart entry: its Exec starts the program in ~/.quendral"
