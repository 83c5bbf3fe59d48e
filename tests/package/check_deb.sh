#!/usr/bin/env bash
# Checks the Debian package: its control fields, its contents, and the
# packaged programs run from an unpacked tree. Usage: check_deb.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
fail() { echo "package check failed: $*"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quendral ] || fail "Package is $(field Package)"
[ "$(field Version)" = 2.21 ] || fail "Version is $(field Version)"
[ "$(field Section)" = utils ] || fail "Section is $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | head -n 1)" = "Executes daily & periodic events." ] || fail "Description"
field Depends | grep -q '^libc6 ' || fail "Depends is '$(field Depends)'"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for file in ./usr/bin/quendral ./usr/bin/quendral-plan ./usr/share/man/man1/quendral.1 \
    ./usr/share/man/man1/quendral-plan.1 ./usr/share/man/man5/quendral.dat.5 \
    ./usr/share/doc/quendral/README.md ./usr/share/doc/quendral/examples/QUENDRAL.DAT \
    ./usr/share/doc/quendral/examples/quendral.service; do
    grep -qx "$file" <<<"$contents" || fail "$file is missing"
done

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
mkdir "$tree/run"
cp "$tree/usr/share/doc/quendral/examples/QUENDRAL.DAT" "$tree/run/"
cd "$tree/run"
first=$("$tree/usr/bin/quendral" 2>&1)
grep -q "QUENDRAL has never been run..." <<<"$first" || fail "first run said: $first"
[ "$(stat -c %s QUENDRAL.REC)" = 16 ] || fail "no 16-byte record"
second=$("$tree/usr/bin/quendral" 2>&1)
grep -q "Every start" <<<"$second" || fail "second run said: $second"
plan=$("$tree/usr/bin/quendral-plan" 7)
grep -q "every start" <<<"$plan" || fail "quendral-plan said: $plan"
MANWIDTH=80 man -l "$tree/usr/share/man/man1/quendral.1" >/dev/null 2>&1 ||
    groff -man -Tutf8 "$tree/usr/share/man/man1/quendral.1" >/dev/null || fail "man page"
echo "package check passed: $(basename "$deb")"
