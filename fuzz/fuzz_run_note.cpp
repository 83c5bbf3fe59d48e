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

    // The same note written by a run, its entries one start at a time.
    int out = memfd_create("QUENDRAL.LCK", MFD_CLOEXEC);
    check(out >= 0);
    keep_progress(out, RunNote{}, false, note.base, note.last, note.target, {}, 0);
    for (const NotedEntry& entry : note.entries) {
        if (entry.text.size() > 0xFFFF) return 0;
        note_started(entry);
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
