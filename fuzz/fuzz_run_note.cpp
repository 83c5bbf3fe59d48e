// Fuzzes the run's progress note: any bytes read as a lock file, the run a
// start would finish from them, and a note written back from what was read,
// which must read the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "quendral.h"

static int file_of(const unsigned char* data, std::size_t size) {
    int fd = memfd_create("QUENDRAL.LCK", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    return fd;
}

static void check(bool holds) {
    if (!holds) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    int fd = file_of(data, size);
    const RunNote note = read_run_note(fd);
    close(fd);
    RunState today;
    set_today(today, 2461396);
    const RecordBytes base = note.base;
    const CutRun cut = cut_run_of(note, base, today);
    check(cut.finishing == note.live);
    if (!note.live) return 0;
    std::vector<NotedEntry> carried = carried_entries(note, run_days_of(today));
    check(carried.size() <= note.entries.size());

    // The same note written by a run that finishes one whose last run it
    // carries, its entries one start at a time.
    int out = memfd_create("QUENDRAL.LCK", MFD_CLOEXEC);
    check(out >= 0);
    RunNote finished;
    finished.live = true;
    finished.target = note.last;
    StartRun run;
    run.cut.finishing = true;
    RunState target;
    decode_run_record(note.target.bytes.data(), note.target.length, target);
    run.days.state.today_day_number = target.last_day_number;
    run.days.state.now_hour = target.last_hour;
    run.days.state.now_minute = target.last_minute;
    run.days.state.run_count = target.run_count;
    keep_progress(out, finished, note.base, run, 0);
    for (const NotedEntry& entry : note.entries) {
        if (entry.text.size() > 0xFFFF) return 0;
        check(note_started(entry));
        if (entry.ended) note_ended();
    }
    if (note.entries.empty()) {
        close(out);
        return 0;
    }
    const RunNote again = read_run_note(out);
    close(out);
    check(again.live && again.base == note.base && again.last == note.last &&
          again.target == note.target && again.entries.size() == note.entries.size());
    for (std::size_t i = 0; i < note.entries.size(); ++i) {
        const NotedEntry& a = note.entries[i];
        const NotedEntry& b = again.entries[i];
        check(a.text == b.text && a.occurrence == b.occurrence && a.command_at == b.command_at &&
              a.ended == b.ended);
    }
    return 0;
}
