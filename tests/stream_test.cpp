// Tests of the program in the world it starts in: copies started together,
// streams that are closed or go nowhere, inherited signal settings and
// descriptors, and interpreters planted in the working directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support.h"

namespace {

const std::string NOT_REGULAR = "Starting without a guard: .QUENDRAL.LCK is not a regular file.\n";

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
    static std::string held() {
        return held_command();
    }
    void let_go() const {
        write_file(dir.file("go"), "");
    }
};

const std::vector<std::string> QUIET = {"-q"};

// ---- one copy per directory ---------------------------------------------------

TEST(Guard, ASecondCopyInTheSameDirectoryEndsAtOnce) {
    Place p;
    p.recorded_days_ago(1);
    p.events("PERD,echo daily >> ran.txt\nAWS," + Place::held() + "\n");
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
    p.let_go();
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
        p.events("PERD,echo daily >> ran.txt; " + Place::held() + "\n");
        std::vector<StartedProgram> started;
        for (int i = 0; i < copies; ++i)
            started.push_back(start_program(quendral_command(), p.dir.path));
        // The copy that runs the entry holds the guard until every other
        // copy has met it.
        p.wait_for("started");
        wait_until_busy(started, copies - 1);
        p.let_go();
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
                  (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.DAT", "QUENDRAL.REC", "go",
                                            "ran.txt", "started"}));
    }
}

TEST(Guard, ACommandThatStartsTheProgramAgainMeetsTheGuard) {
    Place p;
    p.recorded_days_ago(0);
    // Through a link beside the run: the build's own path may be long or hold
    // characters a shell would split at.
    ASSERT_EQ(symlink(quendral_binary().c_str(), p.dir.file("program").c_str()), 0);
    p.events("AWS,./program\nAWS,echo after\n");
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
    p.events("AWS,sleep 30 >/dev/null 2>&1 &\n");
    // The background sleep is still in the first start's group while the
    // next one runs; waiting for it would hide what this test is about.
    StartedProgram started =
        start_program(quendral_command(QUIET), p.dir.path, {.env = {{"COMSPEC", std::nullopt}}});
    ProgramResult first = wait_program_only(started);
    EXPECT_EQ(first.exit_code, 0);
    p.events("AWS,true\n");  // this start leaves nothing behind
    ProgramResult next = run_quendral(p.dir.path);
    EXPECT_EQ(kill(-started.pid, 0), 0) << "the background command had ended before";
    end_group(started);
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.err.find(BUSY), std::string::npos) << next.err;
    EXPECT_NE(next.err.find("has already run 2 time(s) today."), std::string::npos) << next.err;
}

// The test kit counts a start as ended only when what it left running in
// its group has ended too: what the commands did is then complete.
TEST(Kit, AStartEndsWhenWhatItLeftRunningHasEnded) {
    Place p;
    p.recorded_days_ago(0);
    p.events("AWS,(sleep 1; echo late > late.txt) >/dev/null 2>&1 &\n");
    ProgramResult r = run_quendral(p.dir.path, QUIET);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(read_file(p.dir.file("late.txt")), "late\n");
}

// The guard is a lock file that the program makes with mode 0600 and keeps;
// after a whole run its note is cleared.
TEST(Guard, TheLockFileIsTheUsersOwnAndKept) {
    for (bool as_nobody : {false, true}) {
        SCOPED_TRACE(as_nobody ? "as nobody" : "as the user");
        OpenDir dir;
        write_file(dir.file("QUENDRAL.DAT"), "AWS,true\n");
        ProgramResult r = run_quendral(dir.path, QUIET, {.as_nobody = as_nobody});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        struct stat info {};
        ASSERT_EQ(lstat(dir.file(".QUENDRAL.LCK").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, as_nobody && running_as_root() ? 65534u : geteuid());
        int lock = open(dir.file(".QUENDRAL.LCK").c_str(), O_RDONLY);
        ASSERT_GE(lock, 0);
        EXPECT_FALSE(read_run_note(lock).live);
        close(lock);
    }
}

// The lock file is made 0600 whatever the umask: made 0400 under umask 0277,
// the next start, in a directory that is not the user's, could not open it
// for writing and would run unguarded.
TEST(Guard, TheLockFileIsMade0600UnderAnyUmask) {
    OpenDir dir;
    write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
    write_file(dir.file("QUENDRAL.DAT"), "AWS,true\n");
    if (running_as_root()) {
        for (const std::string& name : {dir.file("QUENDRAL.REC"), dir.file("QUENDRAL.DAT")})
            ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
    }
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ProgramResult r = run_quendral(dir.path, {}, {.as_nobody = true, .umask = 0277});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("Starting without a guard"), std::string::npos) << r.err;
        struct stat info {};
        ASSERT_EQ(lstat(dir.file(".QUENDRAL.LCK").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
}

// A record made under a umask that takes away the owner's write right can
// still be saved by the next start: made 0400, every later start would end
// with "Unable to save today's date."
TEST(Streams, ARecordMadeUnderAnyUmaskCanBeSavedAgain) {
    OpenDir dir;
    write_file(dir.file("QUENDRAL.DAT"), "AWS,true\n");
    if (running_as_root()) {
        ASSERT_EQ(chown(dir.file("QUENDRAL.DAT").c_str(), 65534, 65534), 0);
    }
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ProgramResult r = run_quendral(dir.path, {"-q"}, {.as_nobody = true, .umask = 0277});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        struct stat info {};
        ASSERT_EQ(stat(dir.file("QUENDRAL.REC").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0600, 0600u);
        EXPECT_EQ(info.st_mode & 022, 0u);
    }
}

// A lock that another user holds never stops a start: one on the directory
// means nothing any more, another user's lock file in a directory of the
// running user's is replaced by one of the user's, and a `.QUENDRAL.LCK`
// that is not a regular file is not used (the start goes on without a
// guard).
TEST(Guard, NoOtherUserCanHoldItOff) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to start copies as another user whose lock and lock file must "
                        "not hold a start off";
    enum class Planted { nothing, others_file, link, directory, fifo };
    struct Case {
        const char* name;
        Planted planted;
        bool lock_the_directory;
    };
    const Case cases[] = {
        {"another user's flock on the directory", Planted::nothing, true},
        {"another user's lock file, locked by them", Planted::others_file, false},
        {"a link to a locked file", Planted::link, false},
        {"a directory", Planted::directory, false},
        {"a FIFO", Planted::fifo, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDir dir;
        const std::string lock = dir.file(".QUENDRAL.LCK");
        const std::string theirs = dir.file("theirs");
        write_file(theirs, "");
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        switch (c.planted) {
        case Planted::nothing: break;
        case Planted::others_file:
            write_file(lock, "");
            ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
            break;
        case Planted::link: ASSERT_EQ(symlink("theirs", lock.c_str()), 0); break;
        case Planted::directory: ASSERT_EQ(mkdir(lock.c_str(), 0777), 0); break;
        case Planted::fifo: ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); break;
        }
        // A FIFO is not opened: that would wait for a writer.
        const std::string held = c.lock_the_directory         ? dir.path
                                 : c.planted == Planted::link ? theirs
                                                              : lock;
        pid_t holder = c.planted == Planted::fifo ? 0 : hold_lock_as(65534, held, Held::flock);
        if (c.planted != Planted::fifo) {
            ASSERT_GT(holder, 0);
        }
        write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
        write_file(dir.file("QUENDRAL.DAT"), "PERD,echo daily\n");
        ProgramResult r = run_quendral(dir.path, QUIET);
        if (holder > 0) end_holder(holder);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // A name that is no regular file is not used, and that is said.
        const bool used = c.planted == Planted::nothing || c.planted == Planted::others_file;
        EXPECT_EQ(r.err, used ? "" : NOT_REGULAR);
        EXPECT_EQ(r.out, "daily\n");
        struct stat info {};
        ASSERT_EQ(lstat(lock.c_str(), &info), 0);
        switch (c.planted) {
        case Planted::nothing: EXPECT_TRUE(S_ISREG(info.st_mode)); break;
        case Planted::others_file:
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_uid, geteuid());
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            break;
        case Planted::link: EXPECT_TRUE(S_ISLNK(info.st_mode)); break;
        case Planted::directory: EXPECT_TRUE(S_ISDIR(info.st_mode)); break;
        case Planted::fifo: EXPECT_TRUE(S_ISFIFO(info.st_mode)); break;
        }
    }
}

// The guard mends what it can in a directory of the user's own: a lock file
// left by a run as root, or one that another user opened after a `chmod -R
// go+rX` and holds a read lock on, is replaced by a new one of mode 0600,
// and copies started together run the daily entry once.
TEST(Guard, ALockFileThatIsNotTheUsersAloneIsReplaced) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to leave a lock file of root's or one others can open, as a "
                        "run with sudo or a chmod would";
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool others_hold_a_shared_lock;
    };
    const Case cases[] = {
        {"left by a run as root", 0, 0600, false},
        {"the user's, readable by all and locked by another user", 65534, 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDir dir;
        const std::string lock = dir.file(".QUENDRAL.LCK");
        write_file(lock, "");
        ASSERT_EQ(chown(lock.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(lock.c_str(), c.mode), 0);
        write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
        write_file(dir.file("QUENDRAL.DAT"), "PERD,echo daily >> ran.txt; " + Place::held() + "\n");
        for (const std::string& name :
             {dir.path, dir.file("QUENDRAL.REC"), dir.file("QUENDRAL.DAT")})
            ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
        chmod(dir.path.c_str(), 0755);
        // Another user (root, to the user) holds a read lock on the file.
        struct stat judged {};
        ASSERT_EQ(lstat(lock.c_str(), &judged), 0);
        int held = c.others_hold_a_shared_lock ? open(lock.c_str(), O_RDONLY) : -1;
        if (c.others_hold_a_shared_lock) {
            ASSERT_TRUE(take_guard_lock(held, true));
        }
        EXPECT_EQ(busy_of_copies_as_nobody(dir, 3), 2);
        if (held >= 0) close(held);
        EXPECT_EQ(read_file(dir.file("ran.txt")), "daily\n");
        struct stat info {};
        ASSERT_EQ(lstat(lock.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_NE(info.st_ino, judged.st_ino);
        EXPECT_EQ(listing(dir.path),
                  (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.DAT", "QUENDRAL.REC", "go",
                                            "ran.txt", "started"}));
    }
}

// Where no guard can be had, a start says why and runs as before.
TEST(Guard, AStartWithoutAGuardSaysWhy) {
    if (!running_as_root())
        GTEST_SKIP()
            << "needs root, to plant another user's lock file that leaves a start without a guard";
    struct Case {
        const char* name;
        mode_t directory_mode;
        bool planted_by_another_user;
        std::string why;
    };
    const Case cases[] = {
        {"another user's lock file in a shared sticky directory", 01777, true,
         ".QUENDRAL.LCK is another user's file"},
        {"a directory the user can read but not write", 0755, false,
         ".QUENDRAL.LCK cannot be made (Permission denied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDir dir;
        if (c.planted_by_another_user) write_file(dir.file(".QUENDRAL.LCK"), "");
        write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
        write_file(dir.file("QUENDRAL.DAT"), "PERD,echo daily\n");
        for (const std::string& name : {dir.file("QUENDRAL.REC"), dir.file("QUENDRAL.DAT")})
            ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
        chmod(dir.path.c_str(), c.directory_mode);
        ProgramResult r = run_program(quendral_command({}, true), dir.path,
                                      {.env = {{"COMSPEC", std::nullopt}}, .as_nobody = true});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "daily\n");
        EXPECT_NE(r.err.find(banner() + "Starting without a guard: " + c.why + ".\nLast execution"),
                  std::string::npos)
            << r.err;
        // Said when quiet too: overlapping starts may run entries twice.
        ProgramResult quiet = run_program(quendral_command({"-q"}, true), dir.path,
                                          {.env = {{"COMSPEC", std::nullopt}}, .as_nobody = true});
        EXPECT_EQ(quiet.err, "Starting without a guard: " + c.why + ".\n");
        chmod(dir.path.c_str(), 0777);
    }
}

// A first run without a guard leaves only its record: the file made to find
// out whether the record can be made is removed at once, as a start
// without the guard cleans up no leftovers.
TEST(Guard, AnUnguardedFirstRunLeavesOnlyItsRecord) {
    OpenDir dir;
    ASSERT_EQ(mkdir(dir.file(".QUENDRAL.LCK").c_str(), 0700), 0);
    ProgramResult r = run_quendral(dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(NOT_REGULAR), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.REC"}));
}

// A directory that can be searched and written but not read is guarded
// too: of copies started together, one runs the daily entry.
TEST(Guard, ADirectoryThatCannotBeReadIsGuarded) {
    OpenDir dir;
    write_file(dir.file("QUENDRAL.DAT"), "PERD,echo daily >> ran.txt; " + Place::held() + "\n");
    write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
    // The record of the user the copies run as.
    if (running_as_root()) {
        ASSERT_EQ(chown(dir.file("QUENDRAL.REC").c_str(), 65534, 65534), 0);
    }
    write_file(dir.file("ran.txt"), "");
    chmod(dir.file("ran.txt").c_str(), 0666);
    chmod(dir.path.c_str(), 0333);
    int busy = busy_of_copies_as_nobody(dir, 3);
    chmod(dir.path.c_str(), 0777);
    EXPECT_EQ(read_file(dir.file("ran.txt")), "daily\n");
    EXPECT_EQ(busy, 2);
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
    ProgramResult r = wait_program_only(started);
    end_group(started);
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
    ProgramResult r = run_program(
        {"/bin/sh", "-c", shell_quoted(quendral_binary()) + " 2>&1 | head -c 20"}, p.dir.path);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner().substr(0, 20));
    EXPECT_TRUE(file_exists(p.dir.file("ran-daily")));
    EXPECT_EQ(read_file(p.record()).substr(0, 4),
              record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
}

// With nothing due the save is what fails; with a command due, the note of
// its start fails first and the command does not run.
TEST(Streams, AFileSizeLimitFailsTheSaveInsteadOfKillingTheProgram) {
    const std::pair<const char*, const char*> cases[] = {
        {"PERD,touch ran\n", "\n\aUnable to save the run's progress.\n"},
        {"; nothing due\n", "\n\aUnable to save today's date.\n"},
    };
    for (const auto& [events, message] : cases) {
        SCOPED_TRACE(events);
        Place p;
        p.recorded_days_ago(1);
        const std::string before = read_file(p.record());
        p.events(events);
        ProgramResult r = run_quendral(p.dir.path, QUIET, {.file_size_limit = 0});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(read_file(p.record()), before);
        EXPECT_EQ(listing(p.dir.path),
                  (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.DAT", "QUENDRAL.REC"}));
    }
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
         "\n\aCOMMAND.COM not available.\nCOMSPEC names sh: no sh in PATH (.:bin::)\n"},
        {"a relative COMSPEC with a directory",
         {{"COMSPEC", "./sh"}, {"PATH", "/nonexistent"}},
         "\n\aCOMMAND.COM not available.\nCOMSPEC names ./sh: a relative path is not taken, only "
         "a full one\n"},
        {"relative PATH entries only",
         {{"PATH", ".:bin:"}},
         "\n\aCOMMAND.COM not available.\nno sh in PATH (.:bin:)\n"},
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
