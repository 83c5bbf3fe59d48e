// Tests of the program in the world it starts in: copies started together,
// streams that are closed or go nowhere, inherited signal settings and
// descriptors, and interpreters planted in the working directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "support.h"

namespace {

const std::string BUSY = "QUENDRAL is already running in this directory.\n";

std::string banner() {
    return "QUENDRAL 2.21 - Executes daily & periodic events.\n    Runs the due entries of "
           "QUENDRAL.DAT in this directory, then records the run.\n\n";
}

struct Place {
    TempDir dir;
    std::string record() const {
        return dir.file("QUENDRAL.REC");
    }
    void recorded_days_ago(int32_t days, int32_t count = 0) const {
        write_file(record(), record_bytes(local_today_day_number() - days, 7, 5, count));
    }
    void events(const std::string& text) const {
        write_file(dir.file("QUENDRAL.DAT"), text);
    }
    void wait_for(const std::string& name) const {
        for (int i = 0; i < 2000 && !file_exists(dir.file(name)); ++i) usleep(5000);
        ASSERT_TRUE(file_exists(dir.file(name))) << name;
    }
};

const std::vector<std::string> QUIET = {"-q"};

// ---- one copy per directory ---------------------------------------------------

TEST(Guard, ASecondCopyInTheSameDirectoryEndsAtOnce) {
    Place p;
    p.recorded_days_ago(1);
    p.events("PERD,echo daily >> ran.txt\nAWS,touch started; sleep 3\n");
    StartedProgram first = start_program(quendral_command(QUIET), p.dir.path);
    p.wait_for("started");
    const std::string during = read_file(p.record());
    ProgramResult second = run_quendral(p.dir.path);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.err, banner() + BUSY);
    EXPECT_EQ(second.out, "");
    ProgramResult quiet = run_quendral(p.dir.path, QUIET);
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(read_file(p.record()), during);
    ProgramResult finished = wait_program(first);
    EXPECT_EQ(finished.exit_code, 0);
    EXPECT_EQ(read_file(p.dir.file("ran.txt")), "daily\n");
    const std::string record = read_file(p.record());
    EXPECT_EQ(record.substr(0, 4), record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
    EXPECT_EQ(record.substr(12), record_bytes(0, 0, 0, 0).substr(12));
}

TEST(Guard, CopiesStartedTogetherRunTheDailyEntryOnce) {
    for (int copies : {2, 5, 20}) {
        SCOPED_TRACE(copies);
        Place p;
        p.recorded_days_ago(1);
        p.events("PERD,echo daily >> ran.txt; sleep 3\n");
        std::vector<StartedProgram> started;
        for (int i = 0; i < copies; ++i)
            started.push_back(start_program(quendral_command(), p.dir.path));
        int busy = 0;
        for (const auto& s : started) {
            ProgramResult r = wait_program(s);
            EXPECT_EQ(r.exit_code, 0);
            busy += r.err.find(BUSY) != std::string::npos;
        }
        EXPECT_EQ(read_file(p.dir.file("ran.txt")), "daily\n");
        EXPECT_EQ(busy, copies - 1);
        std::string record = read_file(p.record());
        ASSERT_EQ(record.size(), 16u);
        EXPECT_EQ(record.substr(12), record_bytes(0, 0, 0, 0).substr(12));
        EXPECT_EQ(listing(p.dir.path),
                  (std::vector<std::string>{"QUENDRAL.DAT", "QUENDRAL.REC", "ran.txt"}));
    }
}

TEST(Guard, ACommandThatStartsTheProgramAgainMeetsTheGuard) {
    Place p;
    p.recorded_days_ago(0);
    p.events("AWS," + quendral_binary() + "\nAWS,echo after\n");
    ProgramResult r = run_quendral(p.dir.path, QUIET);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, banner() + BUSY);
    EXPECT_EQ(r.out, "after\n");
    EXPECT_EQ(read_file(p.record()).substr(12), record_bytes(0, 0, 0, 1).substr(12));
}

TEST(Guard, ABackgroundCommandDoesNotKeepTheGuard) {
    Place p;
    p.recorded_days_ago(0);
    p.events("AWS,sleep 3 >/dev/null 2>&1 &\n");
    ProgramResult first = run_quendral(p.dir.path, QUIET);
    EXPECT_EQ(first.exit_code, 0);
    ProgramResult next = run_quendral(p.dir.path);
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.err.find(BUSY), std::string::npos) << next.err;
    EXPECT_NE(next.err.find("has already run 2 time(s) today."), std::string::npos) << next.err;
}

// A directory that can be searched but not read gives no descriptor to
// lock: the start goes on without the guard.
TEST(Guard, WithoutALockTheStartGoesOn) {
    OpenDir dir;
    write_file(dir.file("QUENDRAL.DAT"), "AWS,true\n");
    write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
    chmod(dir.file("QUENDRAL.REC").c_str(), 0666);
    chmod(dir.path.c_str(), 0333);
    ProgramResult r = run_quendral(dir.path, QUIET, {.as_nobody = true});
    chmod(dir.path.c_str(), 0777);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("QUENDRAL.REC")).substr(0, 4),
              record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
}

// ---- streams -------------------------------------------------------------------

TEST(Streams, MessagesLeaveAtOnce) {
    Place p;
    p.recorded_days_ago(1);
    p.events("PERQ,bad entry\nAWS,touch started; sleep 30\n");
    StartedProgram started = start_program(quendral_command(QUIET), p.dir.path);
    p.wait_for("started");
    kill(started.pid, SIGKILL);  // the program only: its messages so far are out
    ProgramResult r = wait_program(started);
    kill(-started.pid, SIGKILL);
    EXPECT_EQ(r.err, "\n\aUnknown sub-code given with PER code.\n--> Q\n");
}

// Whether nobody reads the messages or they cannot be written at all, the
// run goes on to its save.
TEST(Streams, MessagesThatCannotBeWrittenAreLostAndTheRunIsSaved) {
    struct Case {
        const char* name;
        Launch setup;
    };
    const Case cases[] = {
        {"a pipe whose reader has gone", {.stderr_reader_gone = true}},
        {"standard error closed", {.closed_streams = {2}}},
        {"all three closed", {.closed_streams = {0, 1, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Place p;
        p.recorded_days_ago(1);
        p.events("PERQ,bad entry\nPERD,touch ran-daily\nAWS,cat > got.txt\n");
        ProgramResult r = run_quendral(p.dir.path, {}, c.setup);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(file_exists(p.dir.file("ran-daily")));
        EXPECT_EQ(read_file(p.dir.file("got.txt")), "");
        EXPECT_EQ(read_file(p.record()).substr(0, 4),
                  record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
    }
}

TEST(Streams, PipedIntoHead) {
    Place p;
    p.recorded_days_ago(1);
    p.events("PERQ,bad\nPERM0,bad\nPERD,touch ran-daily\n");
    ProgramResult r =
        run_program({"/bin/sh", "-c", quendral_binary() + " 2>&1 | head -c 20"}, p.dir.path);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner().substr(0, 20));
    EXPECT_TRUE(file_exists(p.dir.file("ran-daily")));
    EXPECT_EQ(read_file(p.record()).substr(0, 4),
              record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
}

TEST(Streams, AFileSizeLimitFailsTheSaveInsteadOfKillingTheProgram) {
    Place p;
    p.recorded_days_ago(1);
    const std::string before = read_file(p.record());
    p.events("AWS,true\n");
    ProgramResult r = run_quendral(p.dir.path, QUIET, {.file_size_limit = 0});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\n\aUnable to save today's date.\n");
    EXPECT_EQ(read_file(p.record()), before);
    EXPECT_EQ(listing(p.dir.path), (std::vector<std::string>{"QUENDRAL.DAT", "QUENDRAL.REC"}));
}

// A command sees only the standard streams: no descriptor of the program's
// own (the directory, the event file), whatever is closed at the start.
TEST(Streams, CommandsInheritOnlyTheStandardStreams) {
    const std::string check =
        "AWS,for fd in 3 4 5 6 7 8 9; do if { true >&$fd; } 2>/dev/null; then echo $fd; fi; "
        "done > fds.txt\n";
    for (const std::vector<int>& closed : {std::vector<int>{}, {0}, {0, 1, 2}}) {
        SCOPED_TRACE(closed.size());
        Place p;
        p.recorded_days_ago(0);
        p.events(check);
        ProgramResult r = run_quendral(p.dir.path, QUIET, {.closed_streams = closed});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(read_file(p.dir.file("fds.txt")), "");
    }
}

// The bits of the standard signals 1-31 in a line "SigIgn:\t..." of
// /proc/PID/status; the C library keeps its own signals above them.
unsigned long standard_signals(const std::string& status, const std::string& field) {
    std::size_t at = status.find(field + ":\t");
    if (at == std::string::npos) return ~0ul;
    return std::stoul(status.substr(at + field.size() + 2, 16), nullptr, 16) & 0x7FFFFFFFul;
}

TEST(Streams, CommandsStartWithDefaultSignalsWhateverTheParentSet) {
    Place p;
    p.recorded_days_ago(0);
    p.events("AWS,cat /proc/self/status > status.txt\nAWS,exit 3\n");
    ProgramResult r =
        run_quendral(p.dir.path, QUIET, {.ignore_sigchld = true, .block_signals = true});
    EXPECT_EQ(r.exit_code, 0);
    // An ignored SIGCHLD would lose every exit code.
    EXPECT_EQ(r.err, "\n\a*** Error, Code: 3 ***\n: exit 3: exited with status 3\n");
    const std::string status = read_file(p.dir.file("status.txt"));
    EXPECT_EQ(standard_signals(status, "SigBlk"), 0ul) << status;
    EXPECT_EQ(standard_signals(status, "SigIgn"), 0ul) << status;
}

// ---- the interpreter -------------------------------------------------------------

TEST(Interpreter, NeverComesFromTheWorkingDirectory) {
    struct Case {
        const char* name;
        EnvChanges env;
        const char* err;
    };
    const Case cases[] = {
        {"a relative COMSPEC found in PATH", {{"COMSPEC", "sh"}, {"PATH", "/usr/bin:/bin"}}, ""},
        {"a relative COMSPEC found nowhere",
         {{"COMSPEC", "sh"}, {"PATH", ".:bin::"}},
         "\n\aCOMMAND.COM not available.\n"},
        {"a relative COMSPEC with a directory",
         {{"COMSPEC", "./sh"}, {"PATH", "/nonexistent"}},
         "\n\aCOMMAND.COM not available.\n"},
        {"relative PATH entries only", {{"PATH", ".:bin:"}}, "\n\aCOMMAND.COM not available.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Place p;
        p.recorded_days_ago(0);
        p.events("AWS,touch real-ran\n");
        for (const char* planted : {"sh", "bin/sh"}) {
            mkdir(p.dir.file("bin").c_str(), 0755);
            write_file(p.dir.file(planted), "#!/bin/sh\ntouch planted-ran\n");
            chmod(p.dir.file(planted).c_str(), 0755);
        }
        ProgramResult r = run_quendral(p.dir.path, QUIET, {.env = c.env});
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(p.dir.file("planted-ran")));
        EXPECT_EQ(file_exists(p.dir.file("real-ran")), *c.err == '\0');
    }
}

}  // namespace
