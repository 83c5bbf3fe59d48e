#!/usr/bin/env bash
# Benchmarks the release program against minimal floor programs doing the
# same physical work, and writes the ratios to bench/RESULTS.md.
# Usage: bench/run.sh [--quick]   (--quick: small sizes, few runs, no RESULTS.md)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
[ "${1:-}" = "--quick" ] && quick=1

for tool in hyperfine /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (apt-get install hyperfine time)"; exit 1; }
done

cmake --preset release -DQUENDRAL_TESTS=OFF >/dev/null
cmake --build --preset release --target quendral >/dev/null
program=$root/build/release/src/quendral
bin=$root/build/bench
mkdir -p "$bin"
for floor in make_events floor_read floor_spawn floor_save; do
    g++ -O2 -std=c++20 -Wall -Wextra -Wpedantic -Werror -o "$bin/$floor" "bench/$floor.cpp"
done

if [ $quick = 1 ]; then
    sizes="1000 10000"; runs=3; commands=50
else
    sizes="1000 10000 100000 1000000"; runs=25; commands=1000
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. tests/shell/record.sh
today=$(today_day_number)
record_of_today() { record "$today" 7 5 0 > "$1/QUENDRAL.REC"; }

# Times the program against its floors in alternating rounds, each a short
# hyperfine run of every command, so that a shared machine's slow spells hit
# both alike. Prints the median time of each command, then the median over
# the rounds of the program's time over each floor's.
compare() {
    local csv=$work/timing.csv rounds=$work/rounds.txt per=$(((runs + 4) / 5)) r
    : > "$rounds"
    for ((r = 0; r < 5; r++)); do
        hyperfine -N --warmup 1 --runs "$per" --export-csv "$csv" "$@" >/dev/null \
            2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; return 1; }
        awk -F, 'NR > 1 { t[NR - 1] = $4 } END {
            for (i = 1; i < NR; i++) printf "%s ", t[i]
            for (i = 2; i < NR; i++) printf "%s ", t[1] / t[i]
            print "" }' "$csv" >> "$rounds"
    done
    local columns=$(($# * 2 - 1)) c
    for ((c = 1; c <= columns; c++)); do
        sort -g -k"$c,$c" "$rounds" | awk -v c="$c" '{ v[NR] = $c } END { printf "%s ", v[3] }'
    done
    echo
}
two() { awk -v r="$1" 'BEGIN { printf "%.2f", r }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }
per_entry() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.0f", s * 1e9 / n }'; }
peak_kib() { (cd "$1" && /usr/bin/time -f %M "${@:2}" 2>&1 >/dev/null | tail -n 1); }

rows1=""
previous_n=0 previous_program=0 previous_floor=0
for n in $sizes; do
    dir=$work/read-$n
    mkdir -p "$dir"
    "$bin/make_events" "$n" "$dir/QUENDRAL.DAT"
    record_of_today "$dir"
    cd "$dir"
    read -r t_program t_floor r_read < <(compare "$program -q" "$bin/floor_read QUENDRAL.DAT")
    cd "$root"
    added="–" added_floor="–"
    if [ "$previous_n" -gt 0 ]; then
        added=$(per_entry "$(awk -v a="$t_program" -v b="$previous_program" 'BEGIN { print a - b }')" $((n - previous_n)))
        added_floor=$(per_entry "$(awk -v a="$t_floor" -v b="$previous_floor" 'BEGIN { print a - b }')" $((n - previous_n)))
    fi
    rows1+="| $n | $(ms "$t_program") | $(ms "$t_floor") | $(two "$r_read") | $(per_entry "$t_program" "$n") | $added | $added_floor |"$'\n'
    previous_n=$n previous_program=$t_program previous_floor=$t_floor
    echo "reading $n entries: program $(ms "$t_program") ms, floor $(ms "$t_floor") ms, ratio $(two "$r_read")"
done

largest=${sizes##* }
small=$work/memory-10
mkdir -p "$small"
"$bin/make_events" 10 "$small/QUENDRAL.DAT"
record_of_today "$small"
m_small=$(peak_kib "$small" "$program" -q)
m_large=$(peak_kib "$work/read-$largest" "$program" -q)
m_floor=$(peak_kib "$work/read-$largest" "$bin/floor_read" QUENDRAL.DAT)
echo "peak memory: $m_small KiB at 10 entries, $m_large KiB at $largest"

spawn=$work/spawn
mkdir -p "$spawn"
for ((i = 0; i < commands; i++)); do echo "AWS,true"; done > "$spawn/QUENDRAL.DAT"
record_of_today "$spawn"
cd "$spawn"
read -r t_spawn t_spawn_floor r_spawn < <(compare "$program -q" "$bin/floor_spawn $commands")
cd "$root"
echo "running $commands commands: program $(ms "$t_spawn") ms, floor $(ms "$t_spawn_floor") ms, ratio $(two "$r_spawn")"

start=$work/start
mkdir -p "$start"
: > "$start/QUENDRAL.DAT"
record_of_today "$start"
cd "$start"
# a start takes a millisecond or two: many runs steady the median
runs_before=$runs
runs=$((runs * 6))
read -r t_start t_start_floor t_start_sync r_start r_start_sync < <(
    compare "$program -q" "$bin/floor_save" "$bin/floor_save sync")
runs=$runs_before
cd "$root"
echo "start-up: program $(ms "$t_start") ms, floor $(ms "$t_start_floor") ms, ratio $(two "$r_start"); durable floor $(ms "$t_start_sync") ms, ratio $(two "$r_start_sync")"

[ $quick = 1 ] && { echo "quick benchmark run: all workloads ran"; exit 0; }

cat > bench/RESULTS.md <<RESULTS
# Benchmark results

Written by \`bench/run.sh\` on $(date -u +%F). The program and its floors run in
five alternating rounds of hyperfine runs ($runs runs of each in all, $((runs * 6)) for
the start-up); each time is the median of the round medians, and each
ratio the median over the rounds of the program's time over its floor's.
Peak memory is the maximum resident set size that \`/usr/bin/time\` reports.
A floor is a minimal program that does only the physical part of the same
work, built with the same compiler and run in the same session.

Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo),
$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) of memory, Linux $(uname -r),
$(g++ --version | head -n 1).

## 1. Reading and deciding

Event files of a realistic mix (10% comments, 1% invalid entries, the rest
every "PER" and "DOP" form), a run record of today so that nothing is due,
quiet mode. Always-entries are left out: they are due on every start. Floor:
\`fgets\` into a 256-byte buffer, line by line, nothing else.

The cost per entry is the whole time over the entries, which the fixed cost
of a start dominates for small files, and the cost of each entry added since
the size before, which is what must stay flat as the file grows.

| entries | program (ms) | floor (ms) | ratio | program (ns/entry) | program (ns/added entry) | floor (ns/added entry) |
|---:|---:|---:|---:|---:|---:|---:|
$rows1
## 2. Memory

| event file | peak resident memory |
|---|---:|
| 10 entries | $m_small KiB |
| $largest entries | $m_large KiB |
| floor, $largest entries | $m_floor KiB |

Difference between $largest entries and 10: $((m_large - m_small)) KiB.

## 3. Running commands

$commands due "AWS,true" entries. Floor: $commands starts of \`sh -c true\` through
\`posix_spawn\`, each waited for.

| program (ms) | floor (ms) | ratio |
|---:|---:|---:|
| $(ms "$t_spawn") | $(ms "$t_spawn_floor") | $(two "$r_spawn") |

## 4. Start-up

An empty event file and a recorded run. Floor: read the 16-byte record,
write 16 bytes beside it, rename them over it. The program also flushes the
new record to disk before the rename, so that a crash can never leave a
short record; the durable floor does the same flush.

| program (ms) | floor (ms) | ratio | durable floor (ms) | ratio to durable floor |
|---:|---:|---:|---:|---:|
| $(ms "$t_start") | $(ms "$t_start_floor") | $(two "$r_start") | $(ms "$t_start_sync") | $(two "$r_start_sync") |
RESULTS
echo "wrote bench/RESULTS.md"
