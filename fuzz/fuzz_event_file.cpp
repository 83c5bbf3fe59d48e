// Fuzzes the event-file reader, the parser and the due rules behind it: the
// first bytes choose the run state, the rest is the event file.
#include <cstdio>
#include <cstring>

#include "quendral.h"

extern std::size_t recorded_commands;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 20) return 0;
    run = RunState{};
    decode_run_record(data, RECORD_SIZE);
    int32_t today = 0;
    std::memcpy(&today, data + RECORD_SIZE, 4);
    // Mostly days near the last run, where the rules' answers change.
    if ((today & 1) == 0)
        today =
            static_cast<int32_t>(static_cast<int64_t>(run.last_day_number) + (today >> 1) % 800);
    run.today_day_number = today;
    date_from_day_number(today, &run.today_year, &run.today_month, &run.today_day);
    data += 20;
    size -= 20;

    std::FILE* stream = fmemopen(const_cast<unsigned char*>(data), size, "rb");
    if (stream == nullptr) return 0;
    static EventReader reader;
    open_event_stream(&reader, stream);
    read_event_entries(&reader);
    close_event_file(&reader);
    return 0;
}
