// Runs that are cut off while a command runs (a logout's SIGTERM, a closed
// terminal's SIGHUP, a kill) and the start that finishes them: what runs,
// what is named, what is never run twice.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>

#include "support.h"

namespace {

const std::string CUT_OFF = "\n\aCut off while it ran, not run again:\n";
const std::string FINISHING = "The last run was cut off; what it had not started runs now.\n";

// A command that marks that it runs, then waits until the test lets it go
// (bounded, so that a failed test leaves nothing behind for long).
std::string held(const std::string& what) {
    return "echo " + what +
           " >> ran.txt; touch started; i=0; while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.05; "
           "i=$((i+1)); done";
}

// The clock of a start: noon of a day `days_before` today, or of a date
// "YYYY-MM-DD" when one is given; the real clock for 0 days before.
struct Clock {
    int days_before = 0;
    const char* date = nullptr;
};

std::vector<std::string> clock_of(Clock clock) {
    if (clock.date != nullptr) return clock_at(std::string(clock.date) + " 12:00:00");
    if (clock.days_before == 0) return {};
    std::time_t then = std::time(nullptr) - static_cast<std::time_t>(clock.days_before) * 86400;
    char at[32];
    std::strftime(at, sizeof at, "%Y-%m-%d 12:00:00", std::localtime(&then));
    return clock_at(at);
}

Launch launch_at(Clock clock) {
    return {.env = {{"COMSPEC", std::nullopt},
                    {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
            .prefix = clock_of(clock)};
}

struct Dir {
    TempDir dir;
    std::string file(const std::string& name) const {
        return dir.file(name);
    }
    void record_days_ago(int days) const {
        write_file(file("QUENDRAL.REC"), record_bytes(local_today_day_number() - days, 7, 5, 0));
    }
    void events(const std::string& text) const {
        write_file(file("QUENDRAL.DAT"), text);
    }
    std::string ran() const {
        return read_file(file("ran.txt"));
    }
    // Starts the program, waits until a command marks that it runs, and
    // sends `signal` to the program's whole group, as a logout does.
    ProgramResult cut(int signal, Clock clock = {}, std::vector<std::string> args = {}) const {
        std::filesystem::remove(file("started"));
        std::filesystem::remove(file("go"));
        StartedProgram started = start_program(quendral_command(args), dir.path, launch_at(clock));
        for (int i = 0; i < 2000 && !file_exists(file("started")); ++i) usleep(5000);
        EXPECT_TRUE(file_exists(file("started")));
        kill(-started.pid, signal);
        ProgramResult r = wait_program(started);
        write_file(file("go"), "");
        return r;
    }
    ProgramResult start(Clock clock = {}, std::vector<std::string> args = {"-q"}) const {
        write_file(file("go"), "");
        return run_program(quendral_command(args), dir.path, launch_at(clock));
    }
};

#define REQUIRE_FAKETIME()                                               \
    if (!faketime_works())                                               \
    GTEST_SKIP() << "needs libfaketime, to start the program on chosen " \
                    "days"

int32_t weekday_of(int days_before) {
    return day_of_week(local_today_day_number() - days_before);
}

int32_t month_day_of(int days_before) {
    return date_from_day_number(local_today_day_number() - days_before).day;
}

// Cut off at its second daily command by each signal a user's session
// ends with, then started again the same day or the next: the entries it
// had started do not run again that day, the one it was cut off in is
// named, and what it had not started runs, the weekly and monthly entries
// made up, a fixed-day entry only on the cut-off run's own day.
TEST(Finish, ACutOffRunIsFinishedByTheNextStart) {
    REQUIRE_FAKETIME();
    struct Case {
        int signal;
        int cut_days_before;  // the cut-off run's day; the next start is today
        std::string ran;      // by both starts
    };
    const Case cases[] = {
        {SIGTERM, 0, "one\ntwo\nthree\nweekly\nmonthly\nfixed\n"},
        {SIGHUP, 0, "one\ntwo\nthree\nweekly\nmonthly\nfixed\n"},
        {SIGKILL, 0, "one\ntwo\nthree\nweekly\nmonthly\nfixed\n"},
        {SIGTERM, 1, "one\ntwo\none\ntwo\nthree\nweekly\nmonthly\n"},
        {SIGKILL, 1, "one\ntwo\none\ntwo\nthree\nweekly\nmonthly\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.cut_days_before ? ", next day" : ""));
        Dir d;
        d.record_days_ago(40);
        const int cut_day = c.cut_days_before;
        // Due from the record, not again since the cut-off run.
        const std::string weekly = std::to_string(weekday_of(cut_day + 3));
        const std::string monthly = std::to_string(month_day_of(cut_day + 5));
        d.events(
            "PERD,echo one >> ran.txt\n"
            "PERD," +
            held("two") +
            "\n"
            "PERD,echo three >> ran.txt\n"
            "PERW" +
            weekly + ",echo weekly >> ran.txt\nPERM" + monthly + ",echo monthly >> ran.txt\nDOPW" +
            std::to_string(weekday_of(cut_day)) + ",echo fixed >> ran.txt\n");
        const std::string record = read_file(d.file("QUENDRAL.REC"));
        ProgramResult cut = d.cut(c.signal, {cut_day}, {"-q"});
        EXPECT_EQ(cut.exit_code, 128 + c.signal);
        EXPECT_EQ(read_file(d.file("QUENDRAL.REC")), record);
        ProgramResult next = d.start({}, {});
        EXPECT_EQ(next.exit_code, 0) << next.err;
        const std::size_t status =
            next.err.find(c.cut_days_before ? "which was yesterday.\n" : "already run 1 time(s)");
        ASSERT_NE(status, std::string::npos) << next.err;
        EXPECT_EQ(next.err.substr(next.err.find('\n', status) + 1, FINISHING.size()), FINISHING);
        // Due again on a later day, the command cut off runs again: it is not named.
        if (c.cut_days_before == 0) {
            EXPECT_NE(next.err.find("Working, please wait...\n\n" + CUT_OFF + held("two") + "\n"),
                      std::string::npos)
                << next.err;
        } else {
            EXPECT_EQ(next.err.find("Cut off while it ran"), std::string::npos) << next.err;
        }
        EXPECT_EQ(d.ran(), c.ran);
        // Finished, the run is over: a third start runs nothing again.
        ProgramResult third = d.start();
        EXPECT_EQ(third.exit_code, 0);
        EXPECT_EQ(third.err, "");
        EXPECT_EQ(d.ran(), c.ran);
    }
}

// A start cut off while it finishes a cut-off run carries what both had
// started: the third start runs only what neither had.
TEST(Finish, TwoCutsInARow) {
    Dir d;
    d.record_days_ago(1);
    d.events("PERD,echo one >> ran.txt\nPERD," + held("two") + "\nPERD," + held("three") +
             "\nPERD,echo four >> ran.txt\n");
    ProgramResult first = d.cut(SIGTERM);
    EXPECT_EQ(first.exit_code, 128 + SIGTERM);
    ProgramResult second = d.cut(SIGTERM);
    EXPECT_EQ(second.exit_code, 128 + SIGTERM);
    EXPECT_EQ(second.err.find(CUT_OFF + "echo one"), std::string::npos);
    EXPECT_NE(second.err.find(CUT_OFF + held("two") + "\n"), std::string::npos) << second.err;
    ProgramResult third = d.start();
    EXPECT_EQ(third.exit_code, 0) << third.err;
    EXPECT_EQ(third.err, CUT_OFF + held("three") + "\n");
    EXPECT_EQ(d.ran(), "one\ntwo\nthree\nfour\n");
}

// An entry the cut-off run had started is owed anew on a later day: when
// the start of that day is cut off before it, the next start runs it.
TEST(Finish, EntriesDueAgainOnALaterDayAreOwedAnew) {
    REQUIRE_FAKETIME();
    Dir d;
    d.record_days_ago(3);
    write_file(d.file("step.sh"),
               "echo $1 >> ran.txt\n[ ! -e hold-$1 ] || { rm hold-$1; " + held("held") + "; }\n");
    d.events("PERD,sh step.sh first\nPERD,sh step.sh second\n");
    write_file(d.file("hold-second"), "");
    EXPECT_EQ(d.cut(SIGTERM, {1}).exit_code, 128 + SIGTERM);
    write_file(d.file("hold-first"), "");
    ProgramResult today = d.cut(SIGTERM);
    EXPECT_EQ(today.exit_code, 128 + SIGTERM);
    // The second command is due again today: this start would run it, so
    // it is not named.
    EXPECT_EQ(today.err.find("Cut off while it ran"), std::string::npos) << today.err;
    ProgramResult next = d.start();
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.err, CUT_OFF + "sh step.sh first\n");
    EXPECT_EQ(d.ran(), "first\nsecond\nheld\nfirst\nheld\nsecond\n");
}

// What a cut-off run that finished another owed comes from its own last
// run: after a last run on 31 January 2023, the 31st of a month is due on
// 3 March, but after a (cut-off) run on 1 February it is due on the 28th.
// The start that finishes a second cut on that day runs it.
TEST(Finish, WhatTheFinishingRunOwedFromItsLastRunIsMadeUp) {
    REQUIRE_FAKETIME();
    Dir d;
    write_file(d.file("QUENDRAL.REC"), record_bytes(day_number(2023, 1, 31), 7, 5, 0));
    d.events("PERD," + held("daily") + "\nPERM31,echo monthly >> ran.txt\n");
    EXPECT_EQ(d.cut(SIGTERM, {0, "2023-02-01"}).exit_code, 128 + SIGTERM);
    EXPECT_EQ(d.cut(SIGTERM, {0, "2023-02-28"}).exit_code, 128 + SIGTERM);
    ProgramResult next = d.start({0, "2023-02-28"});
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(d.ran(), "daily\ndaily\nmonthly\n");
}

// The entries of the cut-off run are known by their lines: a line added or
// changed since is an entry it never started, and identical lines are
// told apart by their order.
TEST(Finish, EditsBetweenTheStarts) {
    // The second line that runs it holds.
    const std::string same = "PERD,sh same.sh\n";
    struct Case {
        const char* name;
        std::string before;
        std::string after;  // the file the next start reads
        std::string ran;
    };
    const std::string one = "PERD,echo one >> ran.txt\n";
    const std::string two = "PERD," + held("two") + "\n";
    const std::string three = "PERD,echo three >> ran.txt\n";
    const Case cases[] = {
        {"unchanged", one + two + three, one + two + three, "one\ntwo\nthree\n"},
        {"a line added", one + two + three, "PERD,echo new >> ran.txt\n" + one + two + three,
         "one\ntwo\nnew\nthree\n"},
        {"a line changed", one + two + three,
         "PERD,echo ONE >> ran.txt\n" + two + "PERD,echo three >> ran.txt \n",
         "one\ntwo\nONE\nthree\n"},
        {"a line removed", one + two + three, two + three, "one\ntwo\nthree\n"},
        {"identical lines", same + same + same, same + same + same, "same\nsame\nheld\nsame\n"},
        {"one more identical line", same + same + same, same + same + same + same,
         "same\nsame\nheld\nsame\nsame\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        d.record_days_ago(1);
        write_file(d.file("same.sh"), "echo same >> ran.txt\n[ $(wc -l < ran.txt) -ne 2 ] || { " +
                                          held("held") + "; }\n");
        d.events(c.before);
        ProgramResult cut = d.cut(SIGKILL);
        EXPECT_EQ(cut.exit_code, 128 + SIGKILL);
        d.events(c.after);
        ProgramResult next = d.start();
        EXPECT_EQ(next.exit_code, 0);
        EXPECT_EQ(next.err.rfind(CUT_OFF, 0), 0u) << next.err;
        EXPECT_EQ(d.ran(), c.ran);
    }
}

// A clock set back after the cut runs nothing and keeps the progress: the
// start with the clock right finishes the run.
TEST(Finish, AClockSetBackKeepsTheProgress) {
    REQUIRE_FAKETIME();
    Dir d;
    d.record_days_ago(2);
    d.events("PERD,echo one >> ran.txt\nPERD," + held("two") + "\nPERD,echo three >> ran.txt\n");
    EXPECT_EQ(d.cut(SIGTERM).exit_code, 128 + SIGTERM);
    ProgramResult back = d.start({1});
    EXPECT_EQ(back.exit_code, 1);
    EXPECT_EQ(back.err,
              "\n\aThe clock is set before the last run; nothing was run.\n"
              "That last run was cut off; its date is noted in .QUENDRAL.LCK, not in "
              "QUENDRAL.REC.\n");
    // The plan names where that last run is.
    ProgramResult plan = run_plan(d.dir.path, {}, launch_at({1}));
    EXPECT_EQ(plan.exit_code, 1);
    EXPECT_NE(plan.err.find(".QUENDRAL.LCK:1: error: The clock is set before the last run; "
                            "nothing was run.\n"),
              std::string::npos)
        << plan.err;
    ProgramResult right = d.start();
    EXPECT_EQ(right.exit_code, 0);
    EXPECT_EQ(right.err, CUT_OFF + held("two") + "\n");
    EXPECT_EQ(d.ran(), "one\ntwo\nthree\n");
}

// A save that fails after the commands ran (a command took away the right
// to write the record and the directory) is finished by the next start:
// nothing that ran runs again.
TEST(Finish, ASaveThatFailsLateRunsNothingAgain) {
    if (!running_as_root())
        GTEST_SKIP()
            << "needs root, to run the program as a user whom a command takes the write right from";
    OpenDir d;
    write_file(d.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
    write_file(d.file("QUENDRAL.DAT"),
               "PERD,echo one >> ran.txt\nPERD,chmod a-w QUENDRAL.REC .\n"
               "AWS,echo always >> ran.txt\n");
    for (const std::string& name : {d.path, d.file("QUENDRAL.REC"), d.file("QUENDRAL.DAT")})
        ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
    const Launch nobody{.env = {{"COMSPEC", std::nullopt}}, .as_nobody = true};
    ProgramResult failed = run_program(quendral_command({"-q"}, true), d.path, nobody);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "\n\aUnable to save today's date.\n");
    chmod(d.path.c_str(), 0777);
    chmod(d.file("QUENDRAL.REC").c_str(), 0644);
    ProgramResult next = run_program(quendral_command({"-q"}, true), d.path, nobody);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(read_file(d.file("ran.txt")), "one\nalways\nalways\n");
    EXPECT_EQ(read_file(d.file("QUENDRAL.REC")).substr(0, 4),
              record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
}

// Where the lock file is not the user's and cannot be made so (another
// user's, in a shared sticky directory), there is no guard and no note:
// a cut-off run is repeated as before.
TEST(Finish, WithoutALockFileOfTheUsersNothingIsNoted) {
    if (!running_as_root())
        GTEST_SKIP()
            << "needs root, to plant another user's lock file in a shared sticky directory";
    OpenDir d;
    chmod(d.path.c_str(), 01777);
    write_file(d.file(".QUENDRAL.LCK"), "");
    write_file(d.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
    write_file(d.file("QUENDRAL.DAT"), "PERD,echo one >> ran.txt\nPERD," + held("two") + "\n");
    for (const char* name : {"QUENDRAL.REC", "QUENDRAL.DAT"})
        ASSERT_EQ(chown(d.file(name).c_str(), 65534, 65534), 0);
    const Launch nobody{.env = {{"COMSPEC", std::nullopt}}, .as_nobody = true};
    StartedProgram started = start_program(quendral_command({"-q"}, true), d.path, nobody);
    for (int i = 0; i < 2000 && !file_exists(d.file("started")); ++i) usleep(5000);
    kill(-started.pid, SIGTERM);
    EXPECT_EQ(wait_program(started).exit_code, 128 + SIGTERM);
    write_file(d.file("go"), "");
    ProgramResult next = run_program(quendral_command({"-q"}, true), d.path, nobody);
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.err, "Starting without a guard: .QUENDRAL.LCK is another user's file.\n");
    EXPECT_EQ(read_file(d.file("ran.txt")), "one\ntwo\none\ntwo\n");
    EXPECT_EQ(read_file(d.file(".QUENDRAL.LCK")), "");
}

// quendral-plan tells what the start that finishes a cut-off run does:
// "now" only for what it runs, from the last run the cut-off run saved.
TEST(Finish, ThePlanReadsTheProgress) {
    Dir d;
    d.record_days_ago(1);
    // The last entry's command is too long to run.
    d.events("PERD,echo one >> ran.txt\nPERD," + held("two") +
             "\nPERD,echo three >> ran.txt\nAWS,true\nPERD,true " + std::string(130, 'x') + "\n");
    EXPECT_EQ(d.cut(SIGTERM).exit_code, 128 + SIGTERM);
    const std::string lock = read_file(d.file(".QUENDRAL.LCK"));
    ProgramResult plan = run_plan(d.dir.path, {"3"});
    EXPECT_EQ(plan.exit_code, 1) << plan.err;
    EXPECT_EQ(plan.out.rfind("QUENDRAL has already run 1 time(s) today.\n"
                             "The last run was cut off; what it had not started runs now.\n"
                             "Cut off while it ran, not run again:\n" +
                                 held("two") + "\n\n",
                             0),
              0u)
        << plan.out;
    const auto next_run = [&](const std::string& entry) {
        std::size_t at = plan.out.find(entry);
        if (at == std::string::npos) return std::string("missing");
        std::string row = plan.out.substr(at, plan.out.find('\n', at) - at);
        return row.substr(row.rfind("  ") + 2);
    };
    EXPECT_NE(next_run("PERD,echo one"), "now") << plan.out;
    EXPECT_NE(next_run("PERD,echo two"), "now") << plan.out;
    EXPECT_EQ(next_run("PERD,echo three"), "now") << plan.out;
    EXPECT_EQ(next_run("AWS,true"), "now") << plan.out;
    EXPECT_NE(next_run("PERD,true xx"), "now") << plan.out;
    EXPECT_EQ(read_file(d.file(".QUENDRAL.LCK")), lock);
    ProgramResult next = d.start();
    EXPECT_EQ(d.ran(), "one\ntwo\nthree\n");
}

// The command a cut-off run was cut off in is named only when this start
// does not run it: an AWS entry is due again at once and runs, unnamed. In
// the journal the name comes at the entry's line. Nor does a finishing
// start make up an entry its rule refuses (a day of month out of range).
TEST(Finish, TheCutOffCommandIsNamedOnlyWhenItDoesNotRunAgain) {
    struct Case {
        const char* name;
        std::string events;
        std::vector<std::string> prefix;  // of the finishing start
        std::string err;
        std::string ran;
    };
    const std::string two = held("two");
    const Case cases[] = {
        {"an AWS entry",
         "PERD,echo one >> ran.txt\nAWS," + two + "\nPERD,echo three >> ran.txt\n",
         {},
         "",
         "one\ntwo\ntwo\nthree\n"},
        {"a daily entry",
         "PERD,echo one >> ran.txt\nPERD," + two + "\nPERD,echo three >> ran.txt\n",
         {},
         CUT_OFF + two + "\n",
         "one\ntwo\nthree\n"},
        {"a daily entry, in the journal",
         "PERD,echo one >> ran.txt\n;\nPERD," + two + "\nPERD,echo three >> ran.txt\n",
         started_with("/proc/self/fd/2"),
         "<3>QUENDRAL.DAT:3: Cut off while it ran, not run again:\n<3>" + two +
             "\n<6>QUENDRAL.DAT:4: running: echo three >> ran.txt\n",
         "one\ntwo\nthree\n"},
        {"a day of month out of range",
         "PERD," + two + "\nDOPM40,echo bad >> ran.txt\n",
         {},
         CUT_OFF + two + "\n\n\aInvalid day of month.\n--> 40\n",
         "two\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        d.record_days_ago(1);
        d.events(c.events);
        EXPECT_EQ(d.cut(SIGTERM).exit_code, 128 + SIGTERM);
        write_file(d.file("go"), "");
        Launch launch = launch_at({});
        launch.prefix = c.prefix;
        ProgramResult next = run_program(quendral_command({"-q"}), d.dir.path, launch);
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_EQ(next.err, c.err);
        EXPECT_EQ(d.ran(), c.ran);
    }
}

// Eight daily entries of long lines that write to `ran`, then four daily
// `held` ones, each of which holds the start that reaches it.
std::string twelve_entries(const std::string& ran, std::string (*held)(int)) {
    std::string events;
    for (int i = 1; i <= 8; ++i)
        events +=
            "PERD,echo " + std::to_string(i) + " >> " + ran + "; : " + std::string(90, 'x') + "\n";
    for (int i = 9; i <= 12; ++i) events += "PERD," + held(i) + "\n";
    return events;
}

// A run cut off again and again (a job killed at every logout) keeps its
// note in the room the first start reserved: the lock file does not grow.
TEST(Finish, RepeatedCutRunsDoNotGrowTheLockFile) {
    Dir d;
    d.record_days_ago(1);
    d.events(twelve_entries("ran.txt", [](int i) { return held(std::to_string(i)); }));
    struct stat first {};
    for (int cut = 0; cut < 3; ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut + 1));
        EXPECT_EQ(d.cut(SIGTERM).exit_code, 128 + SIGTERM);
        struct stat now {};
        ASSERT_EQ(stat(d.file(".QUENDRAL.LCK").c_str(), &now), 0);
        if (cut == 0) first = now;
        EXPECT_EQ(now.st_size, first.st_size);
        EXPECT_EQ(now.st_blocks, first.st_blocks);
    }
    ProgramResult last = d.start();
    EXPECT_EQ(last.exit_code, 0);
    EXPECT_EQ(last.err, CUT_OFF + held("11") + "\n");
    EXPECT_EQ(d.ran(), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
}

// On a disk that filled up after the program had run in the directory,
// cut-off runs, again and again, are still noted and finished: the notes
// take the room the lock file keeps, and the record is rewritten in place.
TEST(Finish, AFullDiskStillTakesTheNotesOfCutOffRuns) {
    if (!running_as_root()) GTEST_SKIP() << "needs root, to mount a tiny file system that fills up";
    TempDir dir, out;
    const std::string tiny = dir.file("tiny");
    std::filesystem::create_directory(tiny);
    if (mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "needs a tmpfs mount, to fill a tiny file system, and mount failed: "
                     << strerror(errno);
    struct Unmount {
        const std::string& at;
        ~Unmount() {
            EXPECT_EQ(umount(at.c_str()), 0);
        }
    } unmount{tiny};
    // The commands write and wait outside the full disk.
    std::filesystem::create_directory_symlink(out.path, tiny + "/out");
    write_file(out.file("hold.sh"),
               "echo $1 >> out/ran.txt; touch out/started; i=0; while [ ! -e out/go ] && [ $i -lt "
               "600 ]; do sleep 0.05; i=$((i+1)); done\n");
    write_file(tiny + "/QUENDRAL.DAT", twelve_entries("out/ran.txt", [](int i) {
                   return "sh out/hold.sh " + std::to_string(i);
               }));
    const std::string record = tiny + "/QUENDRAL.REC";
    write_file(record, record_bytes(local_today_day_number() - 2, 7, 5, 0));
    write_file(out.file("go"), "");
    ASSERT_EQ(run_quendral(tiny, {"-q"}).exit_code, 0);
    std::filesystem::remove(out.file("ran.txt"));
    write_file(record, record_bytes(local_today_day_number() - 1, 7, 5, 0));
    fill_file_system(tiny);
    for (int cut = 0; cut < 3; ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut + 1));
        std::filesystem::remove(out.file("started"));
        std::filesystem::remove(out.file("go"));
        StartedProgram started = start_program(quendral_command({"-q"}), tiny, launch_at({}));
        for (int i = 0; i < 2000 && !file_exists(out.file("started")); ++i) usleep(5000);
        ASSERT_TRUE(file_exists(out.file("started")));
        kill(-started.pid, SIGTERM);
        ProgramResult r = wait_program(started);
        write_file(out.file("go"), "");
        EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.err;
    }
    ProgramResult last = run_quendral(tiny, {"-q"});
    EXPECT_EQ(last.exit_code, 0) << last.err;
    EXPECT_EQ(last.err, CUT_OFF + "sh out/hold.sh 11\n");
    EXPECT_EQ(read_file(out.file("ran.txt")), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
    EXPECT_EQ(read_file(record).substr(0, 4),
              record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
}

// A lock file that others could open (after a chmod -R go+rX) is kept and
// made the user's alone again, its note with it: the run is finished.
TEST(Finish, AnOpenedUpLockFileKeepsTheNote) {
    Dir d;
    d.record_days_ago(1);
    chmod(d.dir.path.c_str(), 0755);
    d.events("PERD,echo one >> ran.txt\nPERD," + held("two") + "\nPERD,echo three >> ran.txt\n");
    EXPECT_EQ(d.cut(SIGTERM).exit_code, 128 + SIGTERM);
    const std::string lock = d.file(".QUENDRAL.LCK");
    struct stat before {};
    ASSERT_EQ(stat(lock.c_str(), &before), 0);
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    ProgramResult next = d.start();
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.err, CUT_OFF + held("two") + "\n");
    EXPECT_EQ(d.ran(), "one\ntwo\nthree\n");
    struct stat after {};
    ASSERT_EQ(stat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
}

}  // namespace
