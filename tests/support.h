// Test helpers: temporary directories, files, run records relative to today
// and starting the built program with a chosen directory and environment.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quendral.h"

// A directory under the system's temporary folder, removed with its contents.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
    std::string file(const std::string& name) const {
        return path + "/" + name;
    }
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// The 16 bytes of a record holding these four values, little-endian.
std::string record_bytes(int32_t day_number, int32_t hour, int32_t minute, int32_t count);
// Today's local date as a day number, computed independently of the program.
int32_t local_today_day_number();

// Sets the run state for a last run and a today given as calendar dates.
void set_run_dates(int32_t last_year, int32_t last_month, int32_t last_day, int32_t today_year,
                   int32_t today_month, int32_t today_day);
void set_run_day_numbers(int32_t last_day_number, int32_t today_day_number);

// Runs `work` with the standard error stream captured and returns it.
template <typename Work>
std::string capture_stderr(Work work) {
    testing::internal::CaptureStderr();
    work();
    return testing::internal::GetCapturedStderr();
}

#ifndef _WIN32
struct ProgramResult {
    int exit_code = -1;
    bool hung = false;
    std::string out;
    std::string err;
};

// Environment changes: a name with a value sets it, without one unsets it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A program started in its own process group, its output going to files.
struct StartedProgram {
    pid_t pid = -1;
    std::shared_ptr<TempDir> capture;
};

StartedProgram start_program(const std::vector<std::string>& args, const std::string& directory,
                             const EnvChanges& env = {}, bool as_nobody = false);
// Waits for the program; one still running after `timeout_ms` is killed
// with its group and reported as hung.
ProgramResult wait_program(const StartedProgram& started, int timeout_ms = 60000);
ProgramResult run_program(const std::vector<std::string>& args, const std::string& directory,
                          const EnvChanges& env = {}, bool as_nobody = false);
std::vector<std::string> quendral_command(const std::vector<std::string>& args = {});
// Starts the built program with COMSPEC unset unless `env` sets it.
ProgramResult run_quendral(const std::string& directory, const std::vector<std::string>& args = {},
                           const EnvChanges& env = {}, bool as_nobody = false);

// Drops root rights in a child process, so that file modes are enforced.
void drop_root_rights();
bool running_as_root();
#endif
