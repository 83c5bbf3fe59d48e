// Fuzzes the event-file reader, the parser and the due rules behind it: the
// first bytes choose the run state, the rest is the event file. Each entry's
// quick answer must be the stated rule's, and the lines must be those that
// memchr alone finds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quendral.h"
#include "recording_runner.h"

using Lines = std::vector<std::pair<std::string, unsigned>>;

// The lines of the file at `fd` and their marks, found with memchr alone.
static Lines plain_lines(int fd) {
    static EventReader plain;
    open_event_handle(plain, fd);
    plain.scan = LineScan::memchr;
    Lines lines;
    while (const char* line = next_event_line(plain)) lines.emplace_back(line, plain.marks);
    close_event_file(plain);
    return lines;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 20) return 0;
    run_state = RunState{};
    error_report.style = ReportStyle::silent;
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
    Lines expected = plain_lines(dup(fd));
    if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
    static EventReader reader;
    open_event_handle(reader, fd);
    std::size_t count = 0;
    DueDays days;
    prepare_due_days(days, run_state);
    static ParsedLine parsed;
    recorded_commands.clear();
    while (char* line = next_event_line(reader)) {
        if (count >= expected.size() || expected[count].first != line ||
            expected[count].second != reader.marks)
            std::abort();
        ++count;
        if (parse_entry(line, &parsed) &&
            is_entry_due(days, parsed.entry) != is_entry_due(run_state, parsed.entry))
            std::abort();
        parse_event_line(line, reader.length);
    }
    close_event_file(reader);
    if (count != expected.size()) std::abort();
    return 0;
}
