// Fuzzes the run record: any bytes read as a record, the run count and the
// status line built from them, and the record written back.
#include <cstdlib>
#include <cstring>

#include "quendral.h"
#include "test_entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    RunState s;
    int32_t today = 2461396;
    if (size >= RECORD_SIZE + 4) std::memcpy(&today, data + RECORD_SIZE, 4);
    decode_run_record(data, size, s);
    set_today(s, today);
    update_run_count(s);
    print_status(s);

    // A full record survives the round trip unchanged.
    if (size >= RECORD_SIZE) {
        RunState written = s;
        written.today_day_number = s.last_day_number;
        written.now_hour = s.last_hour;
        written.now_minute = s.last_minute;
        unsigned char bytes[RECORD_SIZE];
        encode_run_record(written, bytes);
        RunState read;
        decode_run_record(bytes, RECORD_SIZE, read);
        if (std::memcmp(bytes, data, 12) != 0 || read.run_count != s.run_count) std::abort();
    }
    return 0;
}
