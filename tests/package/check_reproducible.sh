#!/usr/bin/env bash
# Builds the Debian package and/or the Windows zip twice from the same
# sources, each time in a fresh build directory of its own, and checks that
# the two builds are byte for byte the same. The package times come from
# the last commit (or SOURCE_DATE_EPOCH when it is set).
# Usage: check_reproducible.sh [deb] [zip]   (without arguments: deb)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "reproducibility check failed: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build PRESET DIRECTORY GENERATOR: configures, builds and packs.
build() {
    cmake -S "$root" -B "$work/$2" --preset "$1" -DQUENDRAL_TESTS=OFF \
        -DQUENDRAL_MAINTAINER="QUENDRAL CI <ci@example.org>" >/dev/null
    cmake --build "$work/$2" >/dev/null
    (cd "$work/$2" && cpack -G "$3" >/dev/null)
}

# same KIND FIRST SECOND LIST-COMMAND: the two files are equal, or what differs is shown.
same() {
    if ! cmp -s "$2" "$3"; then
        diff <($4 "$2") <($4 "$3") || true
        fail "two builds of the $1 differ ($(cmp "$2" "$3" || true))"
    fi
    echo "$1: two builds are the same ($(basename "$2"), $(stat -c %s "$2") bytes)"
}

deb_listing() { dpkg-deb -c "$1"; dpkg-deb -I "$1"; }
zip_listing() { unzip -Z -l "$1" 2>/dev/null || cmake -E tar tvf "$1"; }

for kind in "${@:-deb}"; do
    case "$kind" in
    deb)
        build release deb-first DEB
        build release deb-second DEB
        same "Debian package" "$work"/deb-first/quendral_*.deb "$work"/deb-second/quendral_*.deb deb_listing
        ;;
    zip)
        build windows zip-first ZIP
        build windows zip-second ZIP
        same "Windows zip" "$work"/zip-first/quendral-*.zip "$work"/zip-second/quendral-*.zip zip_listing
        ;;
    *) fail "unknown package kind $kind (deb or zip)" ;;
    esac
done
