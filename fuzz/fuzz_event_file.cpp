// Fuzzes the event-file reader, the parser and the due rules behind it: the
// first bytes choose the run state, the rest is the event file. Every line
// the reader hands out is cut as the reading rules say: no carriage return,
// no line feed, no NUL and at most 255 characters; the rule's answer for a
// copy of the line (entry or finding) is the one the run acts on.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "quendral.h"
#include "recording_runner.h"
#include "test_entry_points.h"

static void check(bool condition) {
    if (!condition) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 20) return 0;
    run_state = RunState{};
    decode_run_record(data, RECORD_SIZE, run_state);
    int32_t today = 0;
    std::memcpy(&today, data + RECORD_SIZE, 4);
    // Mostly days near the last run, where the rules' answers change.
    if ((today & 1) == 0)
        today = static_cast<int32_t>(static_cast<int64_t>(run_state.last_day_number) +
                                     (today >> 1) % 800);
    set_today(run_state, today);
    data += 20;
    size -= 20;

    // The reader reads the bytes from a file, as it reads QUENDRAL.DAT.
    int fd = memfd_create("QUENDRAL.DAT", MFD_CLOEXEC);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) ||
        lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    EventReader reader;
    check(read_event_handle(reader, fd));
    close(fd);
    StartRun run;
    run.days = run_days_of(run_state);
    const RunDays& days = run.days;
    ParsedLine parsed;
    recorded_commands.clear();
    std::size_t due = 0;
    while (char* line = next_event_line(reader)) {
        std::string_view text(line, reader.length);
        check(std::strlen(line) == reader.length && reader.length <= EVENT_LINE_MAX);
        check(text.find_first_of("\r\n") == std::string_view::npos);
        const ParseResult& copied = parse_entry(text, &parsed);
        if (copied.valid() && due_in_run(days, copied.entry) == Due::yes) ++due;
        ParseResult found;
        parse_entry_in_place(line, reader.length, found);
        check(found.finding.message == copied.finding.message);
        if (found.valid()) run_if_due(run, found.entry, line);
    }
    check(recorded_commands.size() == due);
    return 0;
}
