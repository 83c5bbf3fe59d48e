#!/usr/bin/env bash
# Installs a build as a user does, into ~/.local of a home of its own, and
# checks that the user units land where the systemd user manager reads
# them (~/.local/share/systemd/user) and that the starters there work; then
# the same into a prefix whose name needs quoting in every starter.
# Usage: check_home_install.sh BUILD-DIRECTORY
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "home install check failed: $*"; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home cmake --install "$build" --prefix "$home/.local" >/dev/null
for unit in quendral.service quendral.timer; do
    [ -f "$home/.local/share/systemd/user/$unit" ] || fail "$unit is not in ~/.local/share/systemd/user"
done
[ ! -e "$home/.local/lib/systemd" ] || fail "units also in ~/.local/lib/systemd, which systemd never reads"
[ "$(sed -n 's/^ExecStart=//p' "$home/.local/share/systemd/user/quendral.service")" = \
  "$home/.local/bin/quendral" ] || fail "the unit does not start ~/.local/bin/quendral"
HOME=$home bash "$here/check_starters.sh" "$home/.local" --run
echo "home install: units in ~/.local/share/systemd/user"

# A prefix whose name a shell, systemd and a desktop session would each cut
# or expand unless it is quoted and escaped for each of them.
prefix="$home/my apps (100% \$HOME \`x\`; y)"
HOME=$home cmake --install "$build" --prefix "$prefix" >/dev/null
HOME=$home bash "$here/check_starters.sh" "$prefix" --run
echo "install to $prefix: its starters verify and start the program"
