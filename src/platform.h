// The platform layer: clock, working directory, interpreter, process start
// and the record save. One source file implements it per platform.
#pragma once

#include <cstddef>
#include <string>

// Appended to the working directory to build a file path.
extern const char PLATFORM_SEPARATOR;

struct LocalTime {
    int year;
    int month;  // 1-12
    int day;
    int hour;
    int minute;
};

// Reads the clock and converts it to local time.
LocalTime platform_local_time();

// Fills the working directory into `buffer`; returns 0 when it cannot be
// fetched or does not fit in `size` - 1 characters.
int platform_working_directory(char* buffer, std::size_t size);

// Finds the command interpreter: the one COMSPEC names, else the platform's
// own from PATH. Returns 0 when there is none.
int platform_find_interpreter(std::string* path);

// Runs `command_line` through `interpreter` and waits for it. Returns its
// exit code, or -1 when it could not be started; for a non-zero result
// `description` tells why.
int platform_run_command(const std::string& interpreter, const char* command_line,
                         std::string* description);

// A record save in progress: a new file beside the target, renamed over it
// on commit, or the target itself where no new file can be made.
struct PlatformSave {
    std::string target;
    std::string temporary;
    long long handle = -1;
    int in_place = 0;
};

// Opens the save of `path`; returns 0 when a plain open for writing would fail.
int platform_save_begin(const char* path, PlatformSave* save);
// Stores `length` bytes at `offset`; returns 0 on failure.
int platform_save_write(PlatformSave* save, std::size_t offset, const unsigned char* bytes,
                        std::size_t length);
// Flushes the `length` bytes to disk and puts them in place; returns 0 on
// failure.
int platform_save_commit(PlatformSave* save, std::size_t length);
// Drops a failed save, leaving the previous record as it was.
void platform_save_abort(PlatformSave* save);
