# Shell helpers for the scripts that prepare run records: today's day number
# and the 16 little-endian bytes of a record. Source it: . tests/shell/record.sh

# Today's local date as a day number (the Julian Day Number minus one).
today_day_number() {
    echo $(( $(date -u -d "$(date +%F)" +%s) / 86400 + 2440587 ))
}

# The four bytes of a signed 32-bit value, little-endian, as printf escapes.
le32() {
    local v=$(( $1 & 0xFFFFFFFF ))
    printf '\\x%02x\\x%02x\\x%02x\\x%02x' \
        $((v & 255)) $(((v >> 8) & 255)) $(((v >> 16) & 255)) $(((v >> 24) & 255))
}

# Writes a record of day number, hour, minute and run count to standard output.
record() {
    printf "$(le32 "$1")$(le32 "$2")$(le32 "$3")$(le32 "$4")"
}
