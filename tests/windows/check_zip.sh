#!/usr/bin/env bash
# Checks the Windows zip: it holds the two programs, the Windows guide, the
# Windows manuals, the example, the startup file and the licence, and
# nothing else; the guide lists every file; every text has CR LF line ends
# and speaks of Windows, not of the Linux build. Usage: check_zip.sh ZIP
set -euo pipefail
zip=$(realpath "$1")
fail() { echo "zip check failed: $*"; exit 1; }
expected="LICENSE QUENDRAL.DAT README-Windows.txt event-file.txt quendral-plan.exe quendral-plan.txt
quendral-startup.bat quendral.exe quendral.txt"
listing=$(cmake -E tar tf "$zip" | grep -v '/$' | sed 's|.*/||' | sort | tr '\n' ' ')
[ "$listing" = "$(tr '\n' ' ' <<<"$expected")" ] || fail "it holds: $listing"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
guide=$(find "$unpacked" -name README-Windows.txt)
for file in $expected; do
    grep -q "^ *$file " "$guide" || fail "README-Windows.txt does not list $file"
done
grep -q 'COMMAND.COM not available.' "$guide" || fail "README-Windows.txt does not explain COMMAND.COM not available."
while IFS= read -r file; do
    case "$file" in *.exe) continue ;; esac
    lines=$(tr -cd '\n' < "$file" | wc -c)
    crlf=$(grep -c $'\r$' "$file" || true)
    [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$(basename "$file"): $crlf of $lines lines end in CR LF"
    # Words of the Linux pages that mean nothing on Windows.
    ! grep -nE 'systemd|~/\.quendral|/bin/sh|\bsh\(1\)|FIFO|symbolic link|journalctl' "$file" ||
        fail "$(basename "$file") speaks of Linux"
done < <(find "$unpacked" -type f)
for program in quendral quendral-plan; do
    help=$(WINEDEBUG=-all wine "$(find "$unpacked" -name "$program.exe")" --help </dev/null 2>/dev/null | tr -d '\r')
    grep -q "$program.txt" <<<"$help" || fail "$program --help does not name $program.txt: $help"
    ! grep -q '(1)' <<<"$help" || fail "$program --help names a manual page: $help"
done
echo "Windows zip holds the programs and the Windows documents, every text with CR LF"
