// Fuzzes the run record: any bytes read as a record, the run count and the
// status line built from them, and the record written back.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quendral.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    run = RunState{};
    int32_t today = 2461396;
    if (size >= RECORD_SIZE + 4) std::memcpy(&today, data + RECORD_SIZE, 4);
    decode_run_record(data, size);
    run.today_day_number = today;
    date_from_day_number(today, &run.today_year, &run.today_month, &run.today_day);
    update_run_count();
    print_status();

    // A full record survives the round trip unchanged.
    if (size >= RECORD_SIZE) {
        RunState read = run;
        run.today_day_number = read.last_day_number;
        run.now_hour = read.last_hour;
        run.now_minute = read.last_minute;
        unsigned char bytes[RECORD_SIZE];
        encode_run_record(bytes);
        int32_t count = run.run_count;
        decode_run_record(bytes, RECORD_SIZE);
        if (std::memcmp(bytes, data, 12) != 0 || run.run_count != count) std::abort();
    }
    return 0;
}
