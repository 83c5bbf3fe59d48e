#!/usr/bin/env bash
# Benchmarks the release programs against floor programs that do the work
# every start cannot avoid, and writes the ratios to bench/RESULTS.md.
# Usage: bench/run.sh [--quick]   (--quick: small sizes, few rounds, no RESULTS.md)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
[ "${1:-}" = "--quick" ] && quick=1

[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (apt-get install time)"; exit 1; }

cmake --preset release -DQUENDRAL_TESTS=OFF >/dev/null
cmake --build --preset release --target quendral quendral-plan bench-programs >/dev/null
program=$root/build/release/src/quendral
plan=$root/build/release/src/quendral-plan
bin=$root/build/release/bench

if [ $quick = 1 ]; then
    sizes="1000 10000"; rounds=3; per=2; commands=50; jobs=20; largest_memory=10000
else
    sizes="1000 10000 100000 1000000 10000000"; rounds=9; per=5; commands=1000; jobs=200
    largest_memory=10000000
fi

# One CPU for every command, so that the program and its floors share it alike.
cpu=$(( $(nproc) - 1 ))
pin() { if command -v taskset >/dev/null; then taskset -c "$cpu" "$@"; else "$@"; fi; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. tests/shell/record.sh
today=$(today_day_number)
record_of_today() { record "$today" 7 5 0 > "$1/QUENDRAL.REC"; }

# Times the commands in `rounds` rounds of `per` runs of each, the runs of a
# round interleaved in a shuffled order (bench/paired.cpp). Prints the median
# time of each command over the rounds, then for each further command the
# median over the rounds of the first command's time over its time: ratios
# of paired rounds.
compare() { pin "$bin/paired" "$rounds" "$per" "$@"; }
# Writes N entries of a make_events MODE to a new directory DIR and times
# the program there against the reading floor: DIR N MODE.
against_reading_floor() {
    mkdir -p "$1"
    "$bin/make_events" "$2" "$1/QUENDRAL.DAT" "$3"
    record_of_today "$1"
    (cd "$1" && compare "$program -q" "$bin/floor_read QUENDRAL.DAT")
}
two() { awk -v r="$1" 'BEGIN { printf "%.2f", r }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }
per_entry() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", s * 1e9 / n }'; }
per_added() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (a - b) * 1e9 / n }'; }
# The peak resident set of a command: the median of nine runs, as a single
# run's figure moves by a few hundred KiB with where the loader maps things.
peak_kib() {
    (cd "$1" && for _ in 1 2 3 4 5 6 7 8 9; do
        { /usr/bin/time -f %M "${@:2}" 2>&1 >/dev/null || true; } | tail -n 1
    done | sort -n | sed -n 5p)
}

# ---- 1. reading and deciding --------------------------------------------------
rows1=""
for ends in lf crlf; do
    previous_n=0 previous_program=0 previous_floor=0
    for n in $sizes; do
        dir=$work/read-$ends-$n
        mkdir -p "$dir"
        "$bin/make_events" "$n" "$dir/QUENDRAL.DAT" "$ends"
        record_of_today "$dir"
        cd "$dir"
        messages=$("$program" -q 2>&1 | tr -cd '\a' | wc -c)
        record_of_today "$dir"
        read -r t_program t_floor t_fgets t_spoken r_floor r_fgets r_spoken < <(
            compare "$program -q" "$bin/floor_read QUENDRAL.DAT" "$bin/floor_fgets QUENDRAL.DAT" \
                    "$bin/floor_read QUENDRAL.DAT $messages")
        cd "$root"
        added="–" added_floor="–"
        if [ "$previous_n" -gt 0 ]; then
            added=$(per_added "$t_program" "$previous_program" $((n - previous_n)))
            added_floor=$(per_added "$t_floor" "$previous_floor" $((n - previous_n)))
        fi
        rows1+="| ${ends^^} | $n | $(ms "$t_program") | $(ms "$t_floor") | $(two "$r_floor") | $(two "$r_fgets") | $messages | $(two "$r_spoken") | $added | $added_floor |"$'\n'
        previous_n=$n previous_program=$t_program previous_floor=$t_floor
        echo "reading $n entries ($ends): program $(ms "$t_program") ms, floor $(ms "$t_floor") ms, ratio $(two "$r_floor"), to fgets $(two "$r_fgets"), to the floor with its $messages messages $(two "$r_spoken")"
        [ "$n" = 1000000 ] && eval "t_million_$ends=$t_program r_million_$ends=$r_floor"
        [ "$n" -gt 1000000 ] && rm -f "$dir/QUENDRAL.DAT"
    done
done
largest=${sizes##* }
# The same mix without its invalid entries: nothing to report, so no message
# is written.
clean_n=$([ $quick = 1 ] && echo 10000 || echo 1000000)
read -r t_clean t_clean_floor r_clean < <(against_reading_floor "$work/clean" "$clean_n" clean)
echo "reading $clean_n entries without invalid ones: program $(ms "$t_clean") ms, floor $(ms "$t_clean_floor") ms, ratio $(two "$r_clean")"
# CR LF against LF in paired rounds of their own, as the two rows above may
# come from spells of this machine that differ; `env -C` starts both in
# their directories.
if [ $quick = 0 ]; then
    read -r _ _ r_crlf_lf < <(compare "env -C $work/read-crlf-1000000 $program -q" \
                                      "env -C $work/read-lf-1000000 $program -q")
    echo "CR LF over LF at 10^6 entries: $(two "$r_crlf_lf")"
fi

# ---- 2. memory ------------------------------------------------------------------
small=$work/memory-10
mkdir -p "$small" "$work/memory-large"
"$bin/make_events" 10 "$small/QUENDRAL.DAT"
record_of_today "$small"
"$bin/make_events" "$largest_memory" "$work/memory-large/QUENDRAL.DAT"
record_of_today "$work/memory-large"
m_small=$(peak_kib "$small" "$program" -q)
m_large=$(peak_kib "$work/memory-large" "$program" -q)
m_plan_small=$(peak_kib "$small" "$plan")
m_plan_large=$(peak_kib "$work/memory-large" "$plan")
echo "peak memory: $m_small KiB at 10 entries, $m_large KiB at $largest_memory; plan $m_plan_small and $m_plan_large KiB"

# ---- 3. running commands ----------------------------------------------------------
spawn=$work/spawn
mkdir -p "$spawn"
for ((i = 0; i < commands; i++)); do echo "AWS,true"; done > "$spawn/QUENDRAL.DAT"
record_of_today "$spawn"
cd "$spawn"
read -r t_spawn t_spawn_floor r_spawn < <(compare "$program -q" "$bin/floor_spawn $commands")
cd "$root"
echo "running $commands commands: program $(ms "$t_spawn") ms, floor $(ms "$t_spawn_floor") ms, ratio $(two "$r_spawn")"

# ---- 4. start-up --------------------------------------------------------------------
start=$work/start
mkdir -p "$start"
: > "$start/QUENDRAL.DAT"
record_of_today "$start"
cd "$start"
per_before=$per
per=$((per * 6))  # a start takes a millisecond or two: more runs steady the median
read -r t_start t_start_floor r_start < <(compare "$program -q" "$bin/floor_save")
per=$per_before
cd "$root"
echo "start-up: program $(ms "$t_start") ms, durable floor $(ms "$t_start_floor") ms, ratio $(two "$r_start")"

# ---- 5. quendral-plan ---------------------------------------------------------------
plan_n=$([ $quick = 1 ] && echo 10000 || echo 1000000)
plan_dir=$work/read-lf-$plan_n
cd "$plan_dir"
read -r t_plan t_plan_program r_plan < <(compare "$plan" "$program -q")
cd "$root"
echo "quendral-plan on $plan_n entries: $(ms "$t_plan") ms, quendral $(ms "$t_plan_program") ms, ratio $(two "$r_plan")"

# ---- 6. many bad entries: one message each ----------------------------------------------
bad_n=$([ $quick = 1 ] && echo 10000 || echo 100000)
read -r t_bad t_good_floor r_bad < <(against_reading_floor "$work/bad" "$bad_n" bad)
per_message=$(per_entry "$t_bad" "$bad_n")
echo "$bad_n bad entries: $(ms "$t_bad") ms, $per_message ns per message"

# ---- 7. anacron with as many jobs -------------------------------------------------------
anacron_line="anacron was not installed here (apt-get install anacron), so it was not measured."
if command -v anacron >/dev/null || [ -x /usr/sbin/anacron ]; then
    anacron_bin=$(command -v anacron || echo /usr/sbin/anacron)
    mkdir -p "$work/anacron/spool" "$work/jobs"
    for ((i = 0; i < jobs; i++)); do echo "1 0 job$i true"; done > "$work/anacron/tab"
    for ((i = 0; i < jobs; i++)); do echo "AWS,true"; done > "$work/jobs/QUENDRAL.DAT"
    record_of_today "$work/jobs"
    cd "$work/jobs"
    read -r t_anacron t_jobs r_anacron < <(compare \
        "$anacron_bin -f -n -s -d -t $work/anacron/tab -S $work/anacron/spool" "$program -q")
    cd "$root"
    anacron_line="anacron running $jobs jobs (forced, serialised, in the foreground): $(ms "$t_anacron") ms, $(awk -v t="$t_anacron" -v n="$jobs" 'BEGIN { printf "%.0f", t * 1e6 / n }') µs per job; quendral running $jobs commands: $(ms "$t_jobs") ms, $(awk -v t="$t_jobs" -v n="$jobs" 'BEGIN { printf "%.0f", t * 1e6 / n }') µs per command. anacron takes $(two "$r_anacron")× the program's time per job."
    echo "$anacron_line"
fi

[ $quick = 1 ] && { echo "quick benchmark run: all workloads ran"; exit 0; }

cat > bench/RESULTS.md <<RESULTS
# Benchmark results

Written by \`bench/run.sh\` on $(date -u +%F). Every command runs pinned to one
CPU. A workload runs in $rounds rounds; each round runs every command once
to warm up, then $per times, the runs of the commands interleaved in a
shuffled order, and takes each command's median (\`bench/paired.cpp\` times
them). A time below is the median over the rounds; a ratio is the median
over the rounds of the program's time over the floor's in the same round
(paired rounds). As the runs interleave, a slow spell of this shared
machine, which lasts a few runs, falls on both sides of a ratio alike. Peak
memory is the median over nine runs of the maximum resident set size that
\`/usr/bin/time\` reports.

A floor is a minimal program doing only the physical work that the same
job cannot avoid, built by CMake with the same compiler and flags:
- reading: \`read()\` of 64 KiB blocks and \`memchr\` for each line feed, then
  the durable save every start does (a new file written, flushed, renamed
  over the record, and the directory flushed);
- start-up: reading the 16-byte record and the same durable save;
- commands: \`posix_spawn\` of \`sh -c true\`, each waited for.
\`fgets\` into a 256-byte buffer is a second, familiar reference for reading.

Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo),
$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) of memory, Linux $(uname -r),
$(g++ --version | head -n 1).
$(grep -qw avx2 /proc/cpuinfo && echo "The reader maps a block's line feeds 32 bytes at a time (AVX2) here." ||
  echo "The reader maps a block's line feeds 16 bytes at a time here.")

## 1. Reading and deciding

Event files of a realistic mix (10% comments, 1% invalid entries, the rest
every "PER" and "DOP" form), with LF and with CR LF line ends, and a run
record of today so that nothing is due; quiet mode. Target: at most 2.0×
the floor at 10^6 entries, and the cost of each added entry flat.

| line ends | entries | program (ms) | floor (ms) | ratio to floor | ratio to fgets | messages | ratio to floor with messages | program (ns per added entry) | floor (ns per added entry) |
|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|
$rows1
CR LF over LF at 10^6 entries, in paired rounds of their own: $(two "$r_crlf_lf")× (target at
most 1.10×).

The mix has 1% invalid entries, each reported in a message of its own
that leaves in one write before the program goes on (workload 6 gives
their cost). The floor writes none; "ratio to floor with messages"
compares with the same floor writing as many messages of one write each,
the part of that work no program can avoid. The same mix without invalid
entries, 10^6 LF entries: $(ms "$t_clean") ms against $(ms "$t_clean_floor") ms for the floor,
$(two "$r_clean")×.

## 2. Memory

| event file | quendral | quendral-plan |
|---|---:|---:|
| 10 entries | $m_small KiB | $m_plan_small KiB |
| $largest_memory entries | $m_large KiB | $m_plan_large KiB |

Growth from 10 to $largest_memory entries: $((m_large - m_small)) KiB for quendral,
$((m_plan_large - m_plan_small)) KiB for quendral-plan (target at most 256 KiB).

## 3. Running commands

$commands due "AWS,true" entries against $commands starts of \`sh -c true\`.
Target: at most 1.02×.

| program (ms) | floor (ms) | ratio |
|---:|---:|---:|
| $(ms "$t_spawn") | $(ms "$t_spawn_floor") | $(two "$r_spawn") |

## 4. Start-up

An empty event file and a recorded run, against the durable floor.
Target: at most 1.2×.

| program (ms) | durable floor (ms) | ratio |
|---:|---:|---:|
| $(ms "$t_start") | $(ms "$t_start_floor") | $(two "$r_start") |

## 5. quendral-plan

quendral-plan (the check, the table and a 28-day strip, its output to
/dev/null) on the $plan_n-entry LF file of workload 1, against quendral
on the same file: $(ms "$t_plan") ms against $(ms "$t_plan_program") ms, $(two "$r_plan")×.

## 6. Messages

$bad_n entries that are all invalid, each printed as its own message in one
write (stderr to /dev/null): $(ms "$t_bad") ms, $per_message ns per entry, against
$(ms "$t_good_floor") ms for the reading floor on the same file.

## 7. anacron

$anacron_line
RESULTS
echo "wrote bench/RESULTS.md"
