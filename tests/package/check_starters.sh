#!/usr/bin/env bash
# Checks the login starters of an install: the systemd user unit passes
# systemd-analyze verify, the autostart entry passes desktop-file-validate,
# and with --run the unit's exact ExecStart command line, run in a shell,
# takes the bells out of the messages and keeps the program's exit status.
# Usage: check_starters.sh ROOT [--run]   (ROOT: an install prefix or an unpacked package)
set -euo pipefail
root=$(realpath "$1")
fail() { echo "starter check failed: $*"; exit 1; }
unit=$(find "$root" -path '*/systemd/user/quendral.service' | head -n 1)
desktop=$(find "$root" -name quendral.desktop | head -n 1)
[ -n "$unit" ] || fail "no systemd user unit under $root"
[ -n "$desktop" ] || fail "no autostart entry under $root"

runtime=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$runtime" "$work"' EXIT
chmod 0700 "$runtime"
XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify "$unit" || fail "systemd-analyze verify $unit"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
echo "starters verified: $unit, $desktop"
[ "${2:-}" = --run ] || exit 0

# The unit quotes its command as a shell does, with no specifiers and no
# escapes that systemd would read otherwise, so a shell runs exactly what
# systemd runs.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
run_unit() { (cd "$work" && sh -c "$exec_start" >"$work/out" 2>&1); status=$?; }
bell=$'\a'
set +e
run_unit  # the first run only records the day
[ "$status" = 0 ] || fail "first run: status $status"
printf 'PERQ,a bad entry\n' > "$work/QUENDRAL.DAT"
run_unit  # a bad entry: a message with a bell in it
[ "$status" = 0 ] || fail "bad entry: status $status"
grep -q "Unknown sub-code given with PER code." "$work/out" || fail "no message: $(cat "$work/out")"
! grep -q "$bell" "$work/out" || fail "a bell reached the output"
rm "$work/QUENDRAL.DAT"
run_unit  # no event file: a fatal error
[ "$status" = 1 ] || fail "missing event file: status $status, not 1"
grep -q "Unable to open .*QUENDRAL.DAT for input." "$work/out" || fail "no fatal message"
! grep -q "$bell" "$work/out" || fail "a bell reached the output"
echo "ExecStart strips the bells and keeps the exit status"
