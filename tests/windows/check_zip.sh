#!/usr/bin/env bash
# Checks the Windows zip: it holds the two programs, the Windows guide, the
# Windows manuals, the example, the startup file and the licence, and
# nothing else; the guide lists every file; every text has CR LF line ends
# and speaks of Windows, not of the Linux build; --help speaks of no owner
# checks; the example's echo texts come out under CMD.EXE without quotes.
# Usage: check_zip.sh ZIP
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
    # The Windows build judges no file's owner.
    ! grep -q 'other users' <<<"$help" || fail "$program --help speaks of other users: $help"
done

# The example as a Windows user starts it, twice: the second start's echo
# says its text through CMD.EXE, without quotes around it. The output goes to
# files, as wine's services would hold a pipe open.
mkdir "$unpacked/run"
cp "$(find "$unpacked" -name QUENDRAL.DAT)" "$unpacked/run/"
for _ in 1 2; do
    (cd "$unpacked/run" && WINEDEBUG=-all wine "$(find "$unpacked" -name quendral.exe)" -q \
        >out.txt 2>err.txt </dev/null) || fail "the example: $(cat "$unpacked/run/err.txt")"
done
said=$(tr -d '\r' <"$unpacked/run/out.txt")
grep -qx 'Every start: hello from the example event file.' <<<"$said" ||
    fail "the example's echo under CMD.EXE said: $said"
echo "Windows zip holds the programs and the Windows documents, every text with CR LF"
