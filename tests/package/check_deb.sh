#!/usr/bin/env bash
# Checks the Debian package: its control fields, its contents, lintian, the
# hardening of both programs, the login starters, and the packaged programs
# run from an unpacked tree. Usage: check_deb.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "package check failed: $*"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quendral ] || fail "Package is $(field Package)"
[ "$(field Version)" = 2.21 ] || fail "Version is $(field Version)"
[ "$(field Section)" = utils ] || fail "Section is $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | head -n 1)" = "run daily and periodic events at each start" ] || fail "Description"
field Depends | grep -q '^libc6 ' || fail "Depends is '$(field Depends)'"
[ "$(field Depends | tr ',' '\n' | wc -l)" = 1 ] || fail "Depends on more than libc: $(field Depends)"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for file in ./usr/bin/quendral ./usr/bin/quendral-plan ./usr/share/man/man1/quendral.1.gz \
    ./usr/share/man/man1/quendral-plan.1.gz ./usr/share/man/man5/quendral.dat.5.gz \
    ./usr/share/doc/quendral/README.gz ./usr/share/doc/quendral/copyright \
    ./usr/share/doc/quendral/changelog.gz ./usr/share/doc/quendral/examples/QUENDRAL.DAT \
    ./usr/share/doc/quendral/examples/quendral.desktop ./usr/lib/systemd/user/quendral.service ./usr/lib/systemd/user/quendral.timer; do
    grep -qx "$file" <<<"$contents" || fail "$file is missing"
done

# The user's README, not the build guide, compressed as the manuals are.
readme=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/quendral/README.gz | gzip -dc)
grep -q '^## The messages$' <<<"$readme" || fail "README.gz is not the user's README"
! grep -q '^## Packaging$' <<<"$readme" || fail "README.gz is the build guide"
! grep -q 'README\.md$' <<<"$contents" || fail "an uncompressed README is packaged"

# lintian says nothing, its informational and pedantic tags and experimental ones included.
findings=$(lintian --tag-display-limit 0 -I -E --pedantic "$deb" 2>&1 | grep -E '^[A-Z]: ' || true)
[ -z "$findings" ] || fail "lintian: $findings"
echo "lintian -I -E --pedantic: nothing to say"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
for program in quendral quendral-plan; do
    binary=$tree/usr/bin/$program
    header=$(readelf -h "$binary") dynamic=$(readelf -d "$binary") segments=$(readelf -l "$binary")
    symbols=$(readelf --dyn-syms -W "$binary") sections=$(readelf -S -W "$binary")
    grep -q 'Type: *DYN' <<<"$header" || fail "$program is not position-independent"
    grep -q 'BIND_NOW' <<<"$dynamic" || fail "$program is not bound now"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "$program has no read-only relocations"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
    grep -qE '__[a-z]+_chk@' <<<"$symbols" || fail "$program has no fortified calls"
    ! grep -qE ' \.comment | \.note ' <<<"$sections" || fail "$program keeps unneeded sections"
    [ "$(grep NEEDED <<<"$dynamic" | grep -vcE "libc\.so|ld-linux")" = 0 ] || fail "$program needs more than libc"
done
echo "both programs hardened and linked to libc alone"

bash "$here/check_starters.sh" "$tree"
[ "$(sed -n 's/^ExecStart=//p' "$tree/usr/lib/systemd/user/quendral.service")" = /usr/bin/quendral ] ||
    fail "the unit does not start /usr/bin/quendral"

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
MANWIDTH=80 man -l "$tree/usr/share/man/man1/quendral.1.gz" >/dev/null 2>&1 || fail "man page"
echo "package check passed: $(basename "$deb")"
