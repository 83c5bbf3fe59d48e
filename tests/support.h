// The test kit: temporary directories, files, run records and run states,
// golden files, captured messages, and starting the built programs with a
// chosen directory, environment and process setup.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quendral.h"
#include "test_entry_points.h"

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
// The text as one word for sh: a temporary directory taken from TMPDIR may
// hold any character.
std::string shell_quoted(const std::string& text);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> listing(const std::string& directory);

// The 16 bytes of a record holding these four values, little-endian.
std::string record_bytes(int32_t day_number, int32_t hour, int32_t minute, int32_t count);
// Today's local date as a day number, computed independently of the program.
int32_t local_today_day_number();
// "2024-04-09 Tue": the day format of the golden files and test messages.
std::string format_day(int32_t n);

// A run state for a last run and a today, with their dates derived; the
// process-wide run state set the same way.
RunState state_between(int32_t last_day_number, int32_t today_day_number);
void set_run_day_numbers(int32_t last_day_number, int32_t today_day_number);
// The run state a start reads from a full record of that last run, its
// count updated for today.
RunState state_of_start(int32_t last_day_number, int32_t today_day_number, int32_t hour,
                        int32_t minute, int32_t count);

// Compares with a file under tests/data; QUENDRAL_UPDATE_GOLDEN=1 rewrites it.
void expect_golden(const std::string& name, const std::string& actual);

// Runs `work` with the standard error stream captured and returns it.
template <typename Work>
std::string capture_stderr(Work work) {
    testing::internal::CaptureStderr();
    work();
    return testing::internal::GetCapturedStderr();
}

// Reports a row of a table test as skipped, with why, and returns: the
// other rows still run (GTEST_SKIP in the test's body would end them all),
// and the test counts as skipped unless one of them failed.
void skip_row(const std::string& why);

// A fatal message of quendral ("\n\aTEXT\n") as quendral-plan gives it:
// "quendral-plan: TEXT\n", with no line feed and bell before it.
std::string as_plan_message(const std::string& message);

#ifndef _WIN32
struct ProgramResult {
    int exit_code = -1;
    bool hung = false;
    std::string out;
    std::string err;
};

// Environment changes: a name with a value sets it, without one unsets it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// How the program is launched: the process the test chooses for it, the
// user's world.
struct Launch {
    EnvChanges env;
    bool as_nobody = false;           // without root rights
    std::vector<int> closed_streams;  // standard streams closed before the start
    bool stdout_reader_gone = false;  // standard output a pipe that nobody reads
    bool stderr_reader_gone = false;  // standard error a pipe that nobody reads
    bool ignore_sigchld = false;      // SIGCHLD ignored by the parent
    bool block_signals = false;       // every signal blocked by the parent
    long long file_size_limit = -1;   // bytes, as `ulimit -f` sets it
    long long memory_limit = -1;      // bytes of address space, as `ulimit -v` sets it
    std::vector<std::string> prefix;  // a command that starts the program, such as strace
    int umask = -1;                   // the file mode creation mask, as `umask` sets it
};

// A program started in its own process group, its output going to files.
struct StartedProgram {
    pid_t pid = -1;
    std::shared_ptr<TempDir> capture;
    int err_pipe = -1;
};

StartedProgram start_program(const std::vector<std::string>& args, const std::string& directory,
                             const Launch& setup = {});
// Waits for the program, then for what it leaves running in its group (a
// command that a kill of the program orphaned), so that what its commands
// did is complete. One still running after `timeout_ms` is killed with its
// group and reported as hung; a group that outlives the program by as long
// fails the test.
ProgramResult wait_program(const StartedProgram& started, int timeout_ms = 60000);
// Waits for the program alone, for a test that looks at what it left
// running; that test ends the group itself.
ProgramResult wait_program_only(const StartedProgram& started, int timeout_ms = 60000);
// Kills what is left of the program's group and waits until it has gone.
bool end_group(const StartedProgram& started, int timeout_ms = 60000);
ProgramResult run_program(const std::vector<std::string>& args, const std::string& directory,
                          const Launch& setup = {});
// The built programs, copied where a user without root rights can reach
// them when the build tree cannot be (a clone in a 0700 home).
std::string quendral_binary(bool for_nobody = false);
std::string plan_binary();
std::vector<std::string> quendral_command(const std::vector<std::string>& args = {},
                                          bool for_nobody = false);
// Starts the built program with COMSPEC unset unless the setup sets it.
ProgramResult run_quendral(const std::string& directory, const std::vector<std::string>& args = {},
                           Launch setup = {});
ProgramResult run_plan(const std::string& directory, const std::vector<std::string>& args = {},
                       Launch setup = {});
// Takes every free block of the file system that holds `directory` with
// a file "filler" there.
void fill_file_system(const std::string& directory);
// A command that starts a program with JOURNAL_STREAM set as systemd does,
// to the device and inode of `stream` (the program's standard error stream
// for "/proc/self/fd/2").
std::vector<std::string> started_with(const std::string& stream);
// A command that starts a program with its clock at `when`
// ("YYYY-MM-DD hh:mm:ss", going on from there), through libfaketime.
std::vector<std::string> clock_at(const std::string& when);
// Whether clock_at sets the clock of the built programs.
bool faketime_works();
// A start (exit status 1) and quendral-plan (exit status 2) on the same
// files both ended with the fatal error `message`, before anything ran.
void expect_both_refused(const ProgramResult& start, const ProgramResult& plan,
                         const std::string& message);
// The start refuses with `message` (a fatal error), and the plan reports it
// as an error finding of the file it shows as `shown`, first of all; with
// exit status 2 it draws no report.
void expect_refused_and_found(const ProgramResult& start, const ProgramResult& plan,
                              const std::string& message, const std::string& shown,
                              int plan_exit_code);

// Whether strace runs and may trace here.
bool strace_works();
// Whether the tests are built with AddressSanitizer, which cannot start
// under an address-space limit.
bool under_address_sanitizer();

// A directory that a user without root rights can use.
struct OpenDir : TempDir {
    OpenDir();
};

inline const std::string BUSY = "QUENDRAL is already running in this directory.\n";

// A command line that marks that it runs (the file "started"), then holds
// its start until the test makes the file "go", however slow the machine;
// the bound keeps a failed test from leaving it behind for long.
std::string held_command();
// Waits, with a bound, until `count` of the started copies have met the guard.
void wait_until_busy(const std::vector<StartedProgram>& started, int count);
// Copies of the user's started together in `dir` without root rights, a
// held command of the first holding it until the others have met the
// guard: how many were turned away.
int busy_of_copies_as_nobody(const TempDir& dir, int copies);

// The locks another user can hold on a file they may only read: an flock,
// a read lock of the open file description, a process's read lock.
enum class Held { flock, shared_flock, read_lock, process_read_lock };
// Holds such a lock on `path` (opened for reading) in a child running as
// `user` until end_holder; -1 when it could not be had.
pid_t hold_lock_as(uid_t user, const std::string& path, Held kind);
void end_holder(pid_t holder);

// quendral-plan ran while a start of today held the guard: it said so
// first, and planned from the run that start records.
void expect_plan_of_a_run_in_progress(const ProgramResult& plan);

// Takes on the open file the lock a running copy holds as its guard (a
// write lock of the open file description), or with `reading` the lock a
// reader can take; false when another lock is in the way.
bool take_guard_lock(int fd, bool reading = false);

// Drops root rights in a child process, so that file modes are enforced.
void drop_root_rights();
bool running_as_root();
// An interpreter that appends each command line it is given to `log`.
std::string recording_interpreter(const TempDir& dir, const std::string& log);
#endif
