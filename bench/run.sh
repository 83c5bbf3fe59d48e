#!/usr/bin/env bash
# Benchmarks the release programs against floor programs that do only the work a start cannot
# avoid, and writes each target with its ratio to bench/RESULTS.md.
# Usage: bench/run.sh [--quick]   (--quick: small sizes, few rounds, no RESULTS.md; CI runs it)
# BENCH_CPU=N pins every timed command to CPU N; by default the least busy CPU this shell may
# use is taken, measured over half a second. BENCH_BASELINE=PROGRAM (an earlier build of
# quendral) times the real start against it too, in paired rounds of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
quick=0
[ "${1:-}" = "--quick" ] && quick=1
began=$SECONDS

[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (apt-get install time)"; exit 1; }

cmake --preset release -DQUENDRAL_TESTS=OFF >/dev/null
cmake --build --preset release --target quendral quendral-plan bench-programs >/dev/null
program=$root/build/release/src/quendral
plan=$root/build/release/src/quendral-plan
bin=$root/build/release/bench

# Sizes and rounds. A round runs every command once to warm up, then `runs` times each,
# interleaved in a shuffled order; the largest files get fewer rounds, as each run is long.
if [ $quick = 1 ]; then
    sizes="1000 10000"; million=10000; commands=50; jobs=20
    start_rounds=3; start_runs=10; rounds=3; runs=2; large_rounds=3; large_runs=2
else
    # The largest file stays under the event file's limit of 64 MiB.
    sizes="1000 10000 100000 1000000 1300000"; million=1000000; commands=1000; jobs=200
    start_rounds=15; start_runs=30; rounds=9; runs=5; large_rounds=7; large_runs=4
fi
largest=${sizes##* }

# The CPU every timed command shares, so that the program and its floors meet the same cache
# and clock: of the CPUs allowed here, the one with the most idle time over half a second.
pick_cpu() {
    local allowed
    allowed=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
    { cat /proc/stat; sleep 0.5; cat /proc/stat; } | awk -v allowed="$allowed" '
        BEGIN {
            n = split(allowed, parts, ",")
            for (i = 1; i <= n; i++) {
                if (split(parts[i], range, "-") == 1) range[2] = range[1]
                for (c = range[1]; c <= range[2]; c++) ok["cpu" c] = 1
            }
        }
        $1 in ok { idle[$1] = $5 + $6 - idle[$1] }
        END {
            best = -1
            for (c in idle) if (idle[c] > best) { best = idle[c]; name = c }
            sub("cpu", "", name); print name
        }'
}
cpu=${BENCH_CPU:-$(pick_cpu)}
cpu=${cpu:-0}
pin() { if command -v taskset >/dev/null; then taskset -c "$cpu" "$@"; else "$@"; fi; }
echo "bench: timing on CPU $cpu"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. tests/shell/record.sh
today=$(today_day_number)
record_of_today() { record "$today" 7 5 0 > "$1/QUENDRAL.REC"; }

# Times the commands in paired rounds (bench/paired.cpp, pinned; a word "@DIR" starts a
# command in DIR, ">FILE" sends its output to FILE). Leaves in `times` each command's median
# time over the rounds, and in `ratios` for each further command the median over the rounds
# of the first command's time over its time in the same round, with the lowest and the
# highest of those ratios: "median lowest highest".
compare() {
    local out count=$#
    out=$(pin "$bin/paired" "$rounds" "$runs" "$@")
    read -r -a out <<<"$out"
    times=("${out[@]:0:count}")
    ratios=()
    for ((c = 1; c < count; c++)); do
        local i=$((count + 3 * (c - 1)))
        ratios[c]="${out[i]} ${out[i + 1]} ${out[i + 2]}"
    done
}
# The same with other rounds and runs: ROUNDS RUNS COMMAND...
compare_with() {
    local rounds_before=$rounds runs_before=$runs
    rounds=$1 runs=$2
    compare "${@:3}"
    rounds=$rounds_before runs=$runs_before
}
ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }
# A ratio triple as "median (lowest-highest)".
spread() { awk -v m="$1" -v lo="$2" -v hi="$3" 'BEGIN { printf "%.2f (%.2f-%.2f)", m, lo, hi }'; }
median_of() { echo "${1%% *}"; }
per_added() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (a - b) * 1e9 / n }'; }
# "yes" when VALUE is at most LIMIT.
holds() { awk -v v="$1" -v l="$2" 'BEGIN { print (v + 0 <= l + 0) ? "yes" : "no" }'; }
# The peak resident set of a command in DIR over nine runs: "median lowest highest" in KiB,
# as a run's figure moves by some hundred KiB with where the loader maps things.
peak_kib() {
    (cd "$1" && for _ in 1 2 3 4 5 6 7 8 9; do
        { /usr/bin/time -f %M "${@:2}" 2>&1 >/dev/null || true; } | tail -n 1
    done | sort -n | awk '{ v[NR] = $1 } END { print v[5], v[1], v[9] }')
}
kib() { set -- $1; echo "$1 ($2-$3)"; }
# The messages a start prints, counted by their bell characters.
messages_of() { (cd "$1" && { "$program" -q 2>&1 >/dev/null || true; } | tr -cd '\a' | wc -c); }

# ---- 1. a real start ----------------------------------------------------------------------
# A file of 20 lines as a person keeps it, with nothing due on a second start of the day, and
# the same file with 3 of its lines made "AWS,true", which run on every start.
for case in idle due; do
    dir=$work/start-$case
    mkdir -p "$dir"
    "$bin/make_events" 20 "$dir/QUENDRAL.DAT" random lf 7
    [ $case = due ] && sed -i '4s/.*/AWS,true/; 11s/.*/AWS,true/; 18s/.*/AWS,true/' "$dir/QUENDRAL.DAT"
    record_of_today "$dir"
    compare_with $start_rounds $start_runs "@$dir $program -q" "@$dir $bin/floor_start QUENDRAL.DAT" \
        "@$dir sh $root/bench/shell_loop.sh QUENDRAL.DAT" "@$dir $bin/floor_start QUENDRAL.DAT local-time"
    eval "start_${case}_times=(\"\${times[@]}\") start_${case}_floor=\"\${ratios[1]}\" start_${case}_shell=\"\${ratios[2]}\" start_${case}_local=\"\${ratios[3]}\""
    echo "real start, 20 lines, $case: program $(ms "${times[0]}") ms, read+save floor $(ms "${times[1]}") ms," \
        "with the local time $(ms "${times[3]}") ms, shell loop $(ms "${times[2]}") ms; to the floor $(spread ${ratios[1]})," \
        "to the floor with the local time $(spread ${ratios[3]}), to the shell loop $(spread ${ratios[2]})"
done
# Against an earlier build, on the same file in a directory of its own.
baseline_row=""
if [ -n "${BENCH_BASELINE:-}" ]; then
    mkdir -p "$work/start-baseline"
    cp "$work/start-idle/QUENDRAL.DAT" "$work/start-baseline/"
    record_of_today "$work/start-baseline"
    compare_with $start_rounds $start_runs "@$work/start-idle $program -q" \
        "@$work/start-baseline $BENCH_BASELINE -q"
    echo "real start, 20 lines, idle: program $(ms "${times[0]}") ms, baseline $(ms "${times[1]}") ms;" \
        "to the baseline $(spread ${ratios[1]})"
    baseline_row="| real start, 20 lines, nothing due, to the baseline build | ≤ 1.01× | $(spread ${ratios[1]}) | $(holds "$(median_of "${ratios[1]}")" 1.01) |"
fi
start_messages=$(messages_of "$work/start-idle")
start_skipped=$(grep -c -E '^(;|.{0,2}$)' "$work/start-idle/QUENDRAL.DAT" || true)
m_start=$(peak_kib "$work/start-idle" "$program" -q)
m_plan_start=$(peak_kib "$work/start-idle" "$plan")

# ---- 2. reading and deciding --------------------------------------------------------------
# Each mix with both line ends at every size, against the read()+memchr+save floor, the same
# floor writing as many one-write messages as the program prints, and fgets as a familiar
# reference. The program and the floor on the size before run in the same rounds, so that
# the cost of each added entry comes from times taken side by side. The random files of
# 10^6 entries stay for the workloads after this one; other large files go once used.
drop_large() {  # DIR N: removes the event file of a large size that no later workload needs
    [ "$2" -ge "$million" ] && [ "$1" != "$work/random-lf-$million" ] &&
        [ "$1" != "$work/random-crlf-$million" ] && rm -f "$1/QUENDRAL.DAT"
    return 0
}
rows=""
for mix in random unique; do
    for ends in lf crlf; do
        previous_n=0 previous_dir=""
        for n in $sizes; do
            dir=$work/$mix-$ends-$n
            mkdir -p "$dir"
            "$bin/make_events" "$n" "$dir/QUENDRAL.DAT" $mix $ends
            # A file the program refuses would time its refusal.
            [ "$(stat -c %s "$dir/QUENDRAL.DAT")" -le $((64 << 20)) ] ||
                { echo "bench: $mix $ends $n entries is over the 64 MiB limit"; exit 1; }
            record_of_today "$dir"
            messages=$(messages_of "$dir")
            if [ "$n" -gt "$million" ]; then r=$large_rounds u=$large_runs; else r=$rounds u=$runs; fi
            before=()
            [ "$previous_n" -gt 0 ] &&
                before=("@$previous_dir $program -q" "@$previous_dir $bin/floor_read QUENDRAL.DAT")
            compare_with $r $u "@$dir $program -q" "@$dir $bin/floor_read QUENDRAL.DAT" \
                "@$dir $bin/floor_read QUENDRAL.DAT $messages" "@$dir $bin/floor_fgets QUENDRAL.DAT" \
                "@$dir $bin/floor_whole QUENDRAL.DAT" "${before[@]}"
            added="–" added_floor="–"
            if [ "$previous_n" -gt 0 ]; then
                added=$(per_added "${times[0]}" "${times[5]}" $((n - previous_n)))
                added_floor=$(per_added "${times[1]}" "${times[6]}" $((n - previous_n)))
                drop_large "$previous_dir" "$previous_n"
            fi
            bytes=$(stat -c %s "$dir/QUENDRAL.DAT")
            rows+="| $mix | ${ends^^} | $n | $((bytes / 1024)) | $(ms "${times[0]}") | $(ms "${times[1]}") | $(spread ${ratios[1]}) | $messages | $(spread ${ratios[2]}) | $(spread ${ratios[3]}) | $(spread ${ratios[4]}) | $added | $added_floor |"$'\n'
            echo "$mix $ends $n entries: program $(ms "${times[0]}") ms, floor $(ms "${times[1]}") ms," \
                "ratio $(spread ${ratios[1]}), with its $messages messages $(spread ${ratios[2]})," \
                "to fgets $(spread ${ratios[3]}), to the whole-file floor $(spread ${ratios[4]});" \
                "ns per added entry $added (floor $added_floor)"
            key=${mix}_$ends
            [ "$n" = "$million" ] &&
                eval "million_$key=\"\${ratios[1]}\" million_whole_$key=\"\${ratios[4]}\" million_added_$key=$added"
            [ "$n" = "$largest" ] && eval "last_added_$key=$added"
            if [ $mix$ends = randomlf ]; then
                eval "m_program_$n=\"\$(peak_kib \"\$dir\" \"\$program\" -q)\" bytes_$n=$bytes"
                if [ "$n" = "$million" ]; then
                    m_plan_million=$(peak_kib "$dir" "$plan")
                    eval "m_plan_$n=\"\$m_plan_million\" m_program_million=\"\$m_program_$n\""
                fi
            fi
            previous_n=$n previous_dir=$dir
        done
        drop_large "$previous_dir" "$previous_n"
    done
done

# CR LF against LF in paired rounds of their own, the same random mix at 10^6 entries.
compare "@$work/random-crlf-$million $program -q" "@$work/random-lf-$million $program -q"
crlf_lf=${ratios[1]}
echo "CR LF over LF at $million entries: $(spread $crlf_lf)"

# ---- 3. quendral-plan ---------------------------------------------------------------------
# Its check, table and 28-day strip written to a file, as quendral's messages are, against
# its floor writing as many bytes and findings, and against quendral on the same file.
plan_dir=$work/random-lf-$million
(cd "$plan_dir" && { "$plan" >"$work/plan.report" 2>"$work/plan.findings" || true; })
plan_report_bytes=$(stat -c %s "$work/plan.report")
plan_findings=$(wc -l <"$work/plan.findings")
plan_finding_bytes=$(stat -c %s "$work/plan.findings")
compare "@$plan_dir $plan >$work/plan.out" \
    "@$plan_dir $bin/floor_plan QUENDRAL.DAT $plan_report_bytes $plan_findings $plan_finding_bytes >$work/floor_plan.out" \
    "@$plan_dir $program -q >$work/quendral.out"
plan_times=("${times[@]}") plan_floor=${ratios[1]} plan_ratio=${ratios[2]}
plan_memory=$(awk -v p="${m_plan_million%% *}" -v q="${m_program_million%% *}" 'BEGIN { printf "%.2f", p / q }')
echo "quendral-plan on $million entries: $(ms "${plan_times[0]}") ms, its floor $(ms "${plan_times[1]}") ms," \
    "quendral $(ms "${plan_times[2]}") ms; to its floor $(spread $plan_floor), to quendral $(spread $plan_ratio);" \
    "peak memory $plan_memory× quendral's"

# ---- 4. running commands ------------------------------------------------------------------
# On the disk the work directory is on, and on tmpfs, where a flush costs next to nothing:
# against the floor that notes each command's start in place and flushes it, and against
# the spawn floor alone. The floors run in the same directory, so their note meets the
# same file system.
us_per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (a - b) * 1e6 / n }'; }
declare -A spawn_ratio=() spawn_flush=() spawn_line=()
shm=""
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
    shm=$(mktemp -d /dev/shm/quendral-bench.XXXXXX)
    trap 'rm -rf "$work" "$shm"' EXIT
fi
for place in disk tmpfs; do
    if [ $place = disk ]; then spawn=$work/spawn; else spawn=${shm:+$shm/spawn}; fi
    if [ -z "$spawn" ]; then
        spawn_line[$place]="not measured: no writable tmpfs at /dev/shm"
        continue
    fi
    mkdir -p "$spawn"
    for ((i = 0; i < commands; i++)); do echo "AWS,true"; done > "$spawn/QUENDRAL.DAT"
    record_of_today "$spawn"
    compare "@$spawn $program -q" "@$spawn $bin/floor_noted $commands" "@$spawn $bin/floor_spawn $commands"
    spawn_ratio[$place]=${ratios[1]}
    spawn_flush[$place]=$(us_per "${times[1]}" "${times[2]}" "$commands")
    spawn_line[$place]="program $(ms "${times[0]}") ms, noting floor $(ms "${times[1]}") ms, spawn floor $(ms "${times[2]}") ms; to the noting floor $(spread ${ratios[1]}), to the spawn floor $(spread ${ratios[2]}); the note and its flush cost ${spawn_flush[$place]} µs a command (the noting floor over the spawn floor)"
    echo "running $commands commands on $place: ${spawn_line[$place]}"
done
# A target row for the commands on PLACE.
spawn_target() {
    if [ -z "${spawn_ratio[$1]:-}" ]; then echo "not measured | not measured"; return; fi
    echo "$(spread ${spawn_ratio[$1]}) | $(holds "$(median_of "${spawn_ratio[$1]}")" 1.02)"
}

# ---- 5. anacron with as many jobs ---------------------------------------------------------
anacron_bin=$(command -v anacron || { [ -x /usr/sbin/anacron ] && echo /usr/sbin/anacron; } || true)
if [ -n "$anacron_bin" ]; then
    mkdir -p "$work/anacron/spool" "$work/jobs"
    for ((i = 0; i < jobs; i++)); do echo "1 0 job$i true"; done > "$work/anacron/tab"
    for ((i = 0; i < jobs; i++)); do echo "AWS,true"; done > "$work/jobs/QUENDRAL.DAT"
    record_of_today "$work/jobs"
    # Forced, serialised and in the foreground, so that it ends when its last job has.
    compare "$anacron_bin -f -n -s -d -t $work/anacron/tab -S $work/anacron/spool" "@$work/jobs $program -q"
    anacron_line="anacron running $jobs jobs (forced, serialised, in the foreground): $(ms "${times[0]}") ms,
$(awk -v t="${times[0]}" -v n="$jobs" 'BEGIN { printf "%.0f", t * 1e6 / n }') µs per job; quendral running $jobs \"AWS,true\" commands: $(ms "${times[1]}") ms,
$(awk -v t="${times[1]}" -v n="$jobs" 'BEGIN { printf "%.0f", t * 1e6 / n }') µs per command. Per job, anacron takes $(spread ${ratios[1]})× the program's time."
    anacron_ratio="$(spread ${ratios[1]}) (anacron's time per job over the program's)"
else
    anacron_line="anacron is not installed here (apt-get install anacron), so it was not measured."
    anacron_ratio="not measured: anacron is missing"
fi
echo "$anacron_line"

echo "bench: $((SECONDS - began)) s"
[ $quick = 1 ] && { echo "quick benchmark run: all workloads ran"; exit 0; }

# ---- RESULTS.md ---------------------------------------------------------------------------
flat() {  # holds when the cost per added entry does not grow from the step to 10^6 to the last
    awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 <= 1.25 * b) ? "yes" : "no" }'
}
target_row() { echo "| $1 | $2 | $3 | $4 |"; }
eval "m_largest=\$m_program_$largest bytes_largest=\$bytes_$largest"
growth=$(( ${m_largest%% *} - ${m_start%% *} ))
cat > bench/RESULTS.md <<RESULTS
# Benchmark results

Written by \`bash bench/run.sh\` on $(date -u +%F) in $(( (SECONDS - began + 30) / 60 )) minutes, on the code of commit
$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src || echo " with changes to src/ not committed").

## Targets

A ratio is the median over paired rounds, with the lowest and the highest round in brackets;
a target holds when the median is within it.

| target | limit | measured | holds |
|---|---|---|---|
$(target_row "real start, 20 lines, nothing due, to the read+save floor" "≤ 1.10×" "$(spread $start_idle_floor)" "$(holds "$(median_of "$start_idle_floor")" 1.10)")
$(target_row "real start, 20 lines, nothing due, to the read+save floor with the local time" "≤ 1.05×" "$(spread $start_idle_local)" "$(holds "$(median_of "$start_idle_local")" 1.05)")${baseline_row:+
$baseline_row}
| $commands commands on a disk, to the floor that notes and flushes each one | ≤ 1.02× | $(spawn_target disk) |
| $commands commands on tmpfs, to the same floor | ≤ 1.02× | $(spawn_target tmpfs) |
$(target_row "the note and its flush, per command, on a disk and on tmpfs" "stated" "${spawn_flush[disk]:-–} and ${spawn_flush[tmpfs]:-–} µs" "stated")
$(for key in random_lf random_crlf unique_lf unique_crlf; do
    eval "r=\$million_whole_$key"; mix=${key%_*} ends=${key#*_}
    target_row "10^6 entries, $mix mix, ${ends^^}, to the whole-file floor" "≤ 3.0×" "$(spread $r)" "$(holds "$(median_of "$r")" 3.0)"
done)
$(target_row "CR LF over LF, 10^6 entries, paired rounds" "≤ 1.10×" "$(spread $crlf_lf)" "$(holds "$(median_of "$crlf_lf")" 1.10)")
$(target_row "cost per added entry, random mix LF, 10^6 to 1.3·10^6 against 10^5 to 10^6" "flat (≤ 1.25×)" "$last_added_random_lf against $million_added_random_lf ns" "$(flat "$last_added_random_lf" "$million_added_random_lf")")
$(target_row "the same, random mix CR LF" "flat (≤ 1.25×)" "$last_added_random_crlf against $million_added_random_crlf ns" "$(flat "$last_added_random_crlf" "$million_added_random_crlf")")
$(target_row "the same, unique first fields LF" "flat (≤ 1.25×)" "$last_added_unique_lf against $million_added_unique_lf ns" "$(flat "$last_added_unique_lf" "$million_added_unique_lf")")
$(target_row "the same, unique first fields CR LF" "flat (≤ 1.25×)" "$last_added_unique_crlf against $million_added_unique_crlf ns" "$(flat "$last_added_unique_crlf" "$million_added_unique_crlf")")
$(target_row "quendral-plan on 10^6 entries, 28 days, output in a file, to its floor" "≤ 3.0×" "$(spread $plan_floor)" "$(holds "$(median_of "$plan_floor")" 3.0)")
$(target_row "its peak memory, to quendral's on the same file" "≤ 1.5×" "${plan_memory}×" "$(holds "$plan_memory" 1.5)")
$(target_row "quendral-plan on 10^6 entries, output in a file, to quendral" "stated" "$(spread $plan_ratio)" "stated")
$(target_row "anacron, $jobs jobs, per job, to the program running $jobs commands" "stated" "$anacron_ratio" "stated" )

Not a target: at 10^6 entries of the random mix, the program against the read()+memchr+save
floor, which never holds the whole file: LF $(spread $million_random_lf), CR LF $(spread $million_random_crlf);
a real start with nothing due against the read+save floor without the local time: $(spread $start_idle_floor).

## How it is measured

Every timed command runs pinned to one CPU (CPU $cpu here, the least busy one when the run
began). \`bench/paired.cpp\` times the commands of a workload in paired rounds: each round
runs every command once to warm up, then a few times each, the runs of the commands
interleaved in a shuffled order, and takes each command's median in the round. A time below
is the median over the rounds; a ratio is the median over the rounds of the program's time
over the other command's time in the same round, so that a slow spell of this shared
machine, which lasts a few runs, falls on both sides of a ratio alike. The brackets give the
lowest and the highest of the rounds' ratios. Rounds: $start_rounds rounds of $start_runs runs for the
real start, $large_rounds rounds of $large_runs runs at $largest entries (each run is long there), $rounds rounds of
$runs runs for everything else. Peak memory is the median of nine runs of the maximum
resident set size that \`/usr/bin/time\` reports, with the lowest and the highest run.

A floor is a minimal program doing only the physical work that the same job cannot avoid,
built by CMake with the same compiler and flags:
- read+save (\`floor_start\`): the 16-byte record read, the event file read with \`read()\`
  and cut with \`memchr\`, the command of every "AWS," line started through \`sh -c\` and
  waited for, then the durable save every start does (a new file written, flushed, renamed
  over the record, and the directory flushed); "with the local time" first reads the clock
  as local time once (\`localtime_r\`, which loads the time zone), as every start must;
- read()+memchr+save (\`floor_read\`): the same for a large file, in 64 KiB blocks, with no
  command; "with messages" also writes as many one-write messages as the program prints;
- whole-file (\`floor_whole\`): the same, but the file is first read whole into one new
  buffer of its size, with the program's huge-page hint, as the program reads it before
  its first entry runs; then \`memchr\` for each line feed and the save;
- spawn (\`floor_spawn\`): \`posix_spawn\` of \`sh -c true\`, each waited for;
- noting (\`floor_noted\`): the same, each start noted first as the program notes it: the
  entry's record (and the first time the note's header) written in place to a file and
  flushed with \`fdatasync\`, and after the command one byte written for its end;
- the plan's (\`floor_plan\`): the event file read whole as by the whole-file floor, then as
  many findings as quendral-plan reports on it, each in one \`write()\` to standard error as
  the plan writes them, and as many report bytes as it writes, in 64 KiB pieces.
The shell loop (\`bench/shell_loop.sh\`, run by \`sh\`) reads the file line by line and starts
the same commands through \`sh -c\`; it saves no record. \`fgets\` into a 256-byte buffer is
a familiar reference for reading.

Event files (\`bench/make_events.cpp\`, written in one \`write()\`): lines in a random order,
about 8% comments, 2% short lines, 2% invalid entries (one of each of the parser's and the
rules' messages in turn, "AWS" without a command line among them) and the rest the seven
"PER" and "DOP" forms with their parameters drawn at random (weekdays 0-9, days 1-31, lists
of one to four values, the separators "/", "-", "." and a space), spacing of one to three
blanks or a tab in lists, lower- and mixed-case prefixes, text the parser ignores after some
first fields and commands of 4 to 60 characters, a few with commas and leading blanks. Valid
"AWS" entries are left out, as they run on every start; so is a yearly 1 January, which is
due on a second start of 31 December in leap years. The run record is of today, so nothing
is due. The random mix draws its first fields freely, so that most repeat; the unique mix
writes the same forms with each first field told apart by the line's number (in text the
parser ignores, or as the digits of a list).

Machine: $(nproc --all) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo),
$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) of memory, Linux $(uname -r),
$(g++ --version | head -n 1); shared with other work while it ran.

## 1. A real start

20 lines of the random mix below ($start_skipped comments and short lines among them, $start_messages
entries reported), quiet mode.
"idle": nothing due; "3 due": three of the lines are "AWS,true".

| file | program (ms) | read+save floor (ms) | with the local time (ms) | shell loop (ms) | to the floor | to the floor with the local time | to the shell loop |
|---|---:|---:|---:|---:|---:|---:|---:|
| 20 lines, nothing due | $(ms "${start_idle_times[0]}") | $(ms "${start_idle_times[1]}") | $(ms "${start_idle_times[3]}") | $(ms "${start_idle_times[2]}") | $(spread $start_idle_floor) | $(spread $start_idle_local) | $(spread $start_idle_shell) |
| 20 lines, 3 due | $(ms "${start_due_times[0]}") | $(ms "${start_due_times[1]}") | $(ms "${start_due_times[3]}") | $(ms "${start_due_times[2]}") | $(spread $start_due_floor) | $(spread $start_due_local) | $(spread $start_due_shell) |

## 2. Reading and deciding

Program and floor times are medians; the ratios are the program's time over the floor's
(read()+memchr+save), over the same floor writing the program's messages, over fgets, and
over the floor that reads the file whole first.
The last two columns give the cost of each entry added since the row above: the program and
the floor on the smaller file ran in the same rounds as on this one, and the difference of
their medians is divided by the entries added.

| mix | line ends | entries | file (KiB) | program (ms) | floor (ms) | to the floor | messages | to the floor with messages | to fgets | to the whole-file floor | program (ns per added entry) | floor (ns per added entry) |
|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|
$rows
CR LF over LF at 10^6 entries of the random mix, in paired rounds of their own:
$(spread $crlf_lf)×.

## 3. Memory

Peak resident set in KiB: median of nine runs (lowest-highest), random mix with LF.

| event file | file (KiB) | quendral | quendral-plan |
|---|---:|---:|---:|
| 20 lines | $(awk -v b="$(stat -c %s "$work/start-idle/QUENDRAL.DAT")" 'BEGIN { printf "%.1f", b / 1024 }') | $(kib "$m_start") | $(kib "$m_plan_start") |
$(for n in $sizes; do
    eval "m=\$m_program_$n b=\$bytes_$n p=\${m_plan_$n:-}"
    echo "| $n entries | $((b / 1024)) | $(kib "$m") | $([ -n "$p" ] && kib "$p" || echo "–") |"
done)

From 20 lines to $largest entries the median peak of quendral grows by
$growth KiB, for a file of $((bytes_largest / 1024)) KiB.

## 4. quendral-plan

quendral-plan (the check, the table and a 28-day strip) on the 10^6-entry random LF file,
its output, both streams, in a file ($plan_report_bytes report bytes, $plan_findings findings of
$plan_finding_bytes bytes): $(ms "${plan_times[0]}") ms; its floor writing as much
$(ms "${plan_times[1]}") ms, $(spread $plan_floor)×; quendral on the same file with its messages in
a file $(ms "${plan_times[2]}") ms, $(spread $plan_ratio)×. Peak memory: $(kib "$m_plan_million") KiB
against quendral's $(kib "$m_program_million") KiB, ${plan_memory}×.

## 5. Running commands

$commands due "AWS,true" entries, each noted in the lock file before it starts, against
$commands starts of \`sh -c true\` noted the same way, and against the starts alone.

On the disk of the work directory ($(df -P "$work" | awk 'NR == 2 { print $1 }'), $(stat -f -c %T "$work")): ${spawn_line[disk]}.

On tmpfs: ${spawn_line[tmpfs]}.

## 6. anacron

$anacron_line
RESULTS
echo "wrote bench/RESULTS.md"
