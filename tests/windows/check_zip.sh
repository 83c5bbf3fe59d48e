#!/usr/bin/env bash
# Checks the Windows zip: it holds the two programs, the Windows guide, the
# manual pages as text, the example, the startup file and the licence, and
# every text file in it has CR LF line ends. Usage: check_zip.sh ZIP
set -euo pipefail
zip=$(realpath "$1")
fail() { echo "zip check failed: $*"; exit 1; }
listing=$(cmake -E tar tf "$zip")
for file in quendral.exe quendral-plan.exe README-Windows.txt README.md LICENSE quendral.1.txt \
    quendral-plan.1.txt quendral.dat.5.txt quendral-startup.bat QUENDRAL.DAT; do
    grep -q "/$file\$" <<<"$listing" || fail "it lacks $file"
done
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
while IFS= read -r file; do
    case "$file" in *.exe) continue ;; esac
    lines=$(tr -cd '\n' < "$file" | wc -c)
    crlf=$(grep -c $'\r$' "$file" || true)
    [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$(basename "$file"): $crlf of $lines lines end in CR LF"
done < <(find "$unpacked" -type f)
echo "Windows zip holds the programs and the documents, every text with CR LF"
