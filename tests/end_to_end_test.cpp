// End-to-end tests: the built program started in temporary directories with
// run records relative to today's date.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support.h"

namespace {

// Ends with the four spaces that indent the second banner line. The rest of that line is compared
// only in the journal test.
const std::string BANNER_START = "QUENDRAL 2.21 - Executes daily & periodic events.\n    ";
const std::string WORKING = "Working, please wait...\n";

// Splits off the banner and checks its three writes.
std::string after_banner(const std::string& err) {
    // rfind with start position 0 can match only at the very beginning, so this tests for a prefix
    // without searching the rest of the text.
    EXPECT_EQ(err.rfind(BANNER_START, 0), 0u) << err;
    std::size_t end = err.find("\n\n");
    EXPECT_NE(end, std::string::npos) << err;
    // Without an empty line there is nothing to split off; the whole text goes back, and the
    // caller's comparison then shows it in full.
    return end == std::string::npos ? err : err.substr(end + 2);
}

// One start directory with the paths of its record and event file. Neither file exists until a
// test writes it, so a fresh Scenario is a program that has never been run.
struct Scenario {
    TempDir dir;
    std::string record() const {
        return dir.file("QUENDRAL.REC");
    }
    std::string events() const {
        return dir.file("QUENDRAL.DAT");
    }
    // Days are counted backwards from today: 1 is yesterday, 0 is today and -1 is tomorrow. The
    // default time of 7:05 is the one last_run_text expects.
    void set_record(int32_t days_before_today, int32_t hour = 7, int32_t minute = 5,
                    int32_t count = 0) const {
        write_file(record(),
                   record_bytes(local_today_day_number() - days_before_today, hour, minute, count));
    }
};

// Fits only records made with the default hour and minute, since "07:05" is fixed text here. Month
// and day are written without leading zeros.
std::string last_run_text(int32_t days_before_today) {
    Date date = date_from_day_number(local_today_day_number() - days_before_today);
    return "Last execution was on " + std::to_string(date.month) + "/" + std::to_string(date.day) +
           "/" + std::to_string(date.year) + " at 07:05 which was ";
}

TEST(EndToEnd, FirstRunRecordsTodayWithoutAnEventFile) {
    Scenario s;
    ProgramResult r = run_quendral(s.dir.path);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(after_banner(r.err),
              "QUENDRAL has never been run...\n" + WORKING +
                  "\nSince QUENDRAL has never been run, QUENDRAL will merely record today's "
                  "date.\n");
    // The record is 16 bytes: the day number is in the first four and the count in the last four.
    // The bytes between are not compared, because the time of the run differs from one test run to
    // the next.
    std::string record = read_file(s.record());
    ASSERT_EQ(record.size(), 16u);
    EXPECT_EQ(record.substr(0, 4), record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
    EXPECT_EQ(record.substr(12), std::string(4, '\0'));
}

// A run on a later day starts the count again, so a stored 5 from yesterday becomes 0, while a
// stored 6 from today becomes 7. The status line and the saved record must agree on the new count.
TEST(EndToEnd, StatusLinesForRecordsBeforeAtAndAfterToday) {
    struct Case {
        int32_t days_before;
        int32_t count;
        std::string status;
        int32_t stored_count;
    };
    const Case cases[] = {
        {1, 5, last_run_text(1) + "yesterday.\n", 0},
        {30, 0, last_run_text(30) + "30 days ago.\n", 0},
        {0, 0, "QUENDRAL has already run 1 time(s) today.\n", 1},
        {0, 6, "QUENDRAL has already run 7 time(s) today.\n", 7},
        {0, INT32_MAX - 1, "QUENDRAL has already run 2147483647 time(s) today.\n", INT32_MAX},
        // The count stops at its largest value instead of turning negative.
        {0, INT32_MAX, "QUENDRAL has already run 2147483647 time(s) today.\n", INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Scenario s;
        s.set_record(c.days_before, 7, 5, c.count);
        // After a recorded run a missing event file is fatal, so there has to be one. A lone
        // comment line satisfies that and starts no command, which leaves only the status on the
        // error stream.
        write_file(s.events(), "; nothing to run\n");
        ProgramResult r = run_quendral(s.dir.path);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
        // With nothing to run, the output still ends in one empty line after the "Working" line.
        EXPECT_EQ(after_banner(r.err), c.status + WORKING + "\n");
        std::string record = read_file(s.record());
        ASSERT_EQ(record.size(), 16u);
        EXPECT_EQ(record.substr(0, 4),
                  record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
        EXPECT_EQ(record.substr(12), record_bytes(0, 0, 0, c.stored_count).substr(12));
    }
}

// A clock that reads a day before the last run (no clock battery before
// the network time comes, a clock kept in local time by another system)
// runs nothing and keeps the record, so the entries run on their days once
// the clock is right. An earlier time on the same day is a run like any.
TEST(EndToEnd, ClockBeforeTheLastRunRunsNothing) {
    const std::string fatal = "\n\aThe clock is set before the last run; nothing was run.\n";
    struct Case {
        int32_t days_before;
        std::vector<std::string> args;
        std::string err;  // after the banner when not quiet
    };
    const Case cases[] = {
        {-1, {}, last_run_text(-1) + "1 day after today.\n" + WORKING + fatal},
        {-18262, {}, last_run_text(-18262) + "18262 days after today.\n" + WORKING + fatal},
        {-1, {"-q"}, fatal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days_before);
        Scenario s;
        s.set_record(c.days_before);
        write_file(s.events(), "AWS,touch ran\nPERD,touch ran\n");
        const std::string before = read_file(s.record());
        ProgramResult r = run_quendral(s.dir.path, c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(c.args.empty() ? after_banner(r.err) : r.err, c.err);
        EXPECT_EQ(read_file(s.record()), before);
        EXPECT_FALSE(file_exists(s.dir.file("ran")));
    }
    Scenario s;
    s.set_record(0, 23, 59, 0);
    write_file(s.events(), "AWS,touch ran\n");
    ProgramResult r = run_quendral(s.dir.path, {"-q"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(file_exists(s.dir.file("ran")));
}

// Every file of a directory with its contents.
std::vector<std::pair<std::string, std::string>> snapshot(const std::string& directory) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& name : listing(directory))
        files.emplace_back(name, read_file(directory + "/" + name));
    return files;
}

// The quiet switch alone runs; any other argument, in any place, is named
// and nothing is looked for, run or written: not even an interpreter is
// needed for that.
TEST(EndToEnd, ArgumentsAreChecked) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-q"}, {"-QX"}, {"-quiet"}, {"--quiet"}}) {
        Scenario s;
        ProgramResult r = run_quendral(s.dir.path, args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_TRUE(file_exists(s.record()));
    }
    const std::pair<std::vector<std::string>, std::string> unknown[] = {
        {{"--dry-run"}, "--dry-run"},
        {{"-n"}, "-n"},
        {{"--quiet", "-q"}, "-q"},
        {{"--Quiet"}, "--Quiet"},
        {{"help"}, "help"},
        {{"-V"}, "-V"},
        {{"q"}, "q"},
        {{"/Q"}, "/Q"},
        {{""}, ""},
        {{"-Q", "x"}, "x"},
        {{"x", "-Q"}, "x"},
        {{"-q", "--help"}, "--help"},
        {{"--help", "-q"}, "-q"},
        {{"--version", "--version"}, "--version"},
    };
    for (const auto& [args, named] : unknown) {
        SCOPED_TRACE(testing::PrintToString(args));
        Scenario s;
        s.set_record(3);
        write_file(s.events(), "AWS,touch ran\nPERD,touch ran-daily\n");
        const auto before = snapshot(s.dir.path);
        ProgramResult r = run_quendral(s.dir.path, args, {.env = {{"PATH", "/nonexistent"}}});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quendral: unknown argument \"" + named +
                             "\"; quendral --help lists the options.\n");
        EXPECT_EQ(snapshot(s.dir.path), before);
    }
}

TEST(EndToEnd, NoInterpreterIsFatalAndLeavesTheRecord) {
    Scenario s;
    s.set_record(1);
    const std::string before = read_file(s.record());
    ProgramResult r = run_quendral(s.dir.path, {"-q"}, {.env = {{"PATH", "/nonexistent"}}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\n\aCOMMAND.COM not available.\nno sh in PATH (/nonexistent)\n");
    EXPECT_EQ(read_file(s.record()), before);
}

TEST(EndToEnd, ShInTheWorkingDirectoryIsNotTakenAsTheInterpreter) {
    Scenario s;
    write_file(s.dir.file("sh"), "#!/bin/sh\nexit 0\n");
    chmod(s.dir.file("sh").c_str(), 0755);
    ProgramResult r =
        run_quendral(s.dir.path, {"-q"}, {.env = {{"PATH", ".:" + s.dir.path + "x"}}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\n\aCOMMAND.COM not available.\nno sh in PATH (.:" + s.dir.path + "x)\n");
}

// An interpreter that cannot be started would fail every command while
// the run is recorded as done: COMSPEC must name a file that can be run,
// found where the program looks for it, or nothing runs.
TEST(EndToEnd, InterpreterThatCannotStartRunsNothing) {
    struct Case {
        const char* name;
        std::string comspec;  // "@" stands for the test's directory
        std::string path;
        bool as_nobody;
        std::string why_not;  // what the second line of the error says, "" when it runs
    };
    const std::string relative = ": a relative path is not taken, only a full one";
    const Case cases[] = {
        {"empty, as if unset", "", "/usr/bin:/bin", false, ""},
        {"empty, nothing on PATH", "", "/nonexistent", false, "no sh in PATH (/nonexistent)"},
        {"an absolute path", "/bin/sh", "/usr/bin:/bin", false, ""},
        {"a bare name found in PATH", "sh", "/nonexistent:/usr/bin:/bin", false, ""},
        {"a missing file", "@/missing", "/usr/bin:/bin", false,
         "COMSPEC names @/missing: No such file or directory"},
        {"a directory", "@/tools", "/usr/bin:/bin", false, "COMSPEC names @/tools: Is a directory"},
        {"a file that is not executable", "@/tools/plain", "/usr/bin:/bin", false,
         "COMSPEC names @/tools/plain: Permission denied"},
        {"a file only its owner may run", "@/tools/owners", "/usr/bin:/bin", true,
         "COMSPEC names @/tools/owners: Permission denied"},
        {"a bare name found nowhere", "sh", "/nonexistent", false,
         "COMSPEC names sh: no sh in PATH (/nonexistent)"},
        {"a bare name in a relative entry only", "run", "tools:.", false,
         "COMSPEC names run: no run in PATH (tools:.)"},
        {"a relative path", "tools/run", "/usr/bin:/bin:@", false,
         "COMSPEC names tools/run" + relative},
        {"a relative path upwards", "../x/tools/run", "/usr/bin:/bin", false,
         "COMSPEC names ../x/tools/run" + relative},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.as_nobody && !running_as_root()) {
            skip_row("needs root, to run the program as a user who may not run its owner's file");
            continue;
        }
        TempDir base;
        const std::string dir = base.file("x");
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/tools").c_str(), 0755);
        for (const char* tool : {"plain", "owners", "run", "../run"}) {
            const std::string file = dir + "/tools/" + tool;
            write_file(file, "#!/bin/sh\ntouch planted-ran\n");
            chmod(file.c_str(), std::string(tool) == "plain" ? 0644 : tool[0] == 'o' ? 0700 : 0755);
        }
        if (c.as_nobody) {
            chmod(base.path.c_str(), 0755);
            chmod(dir.c_str(), 0777);
        }
        const auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find('@')) != std::string::npos;)
                text.replace(at, 1, dir);
            return text;
        };
        const std::string record = record_bytes(local_today_day_number() - 1, 7, 5, 0);
        write_file(dir + "/QUENDRAL.REC", record);
        write_file(dir + "/QUENDRAL.DAT", "PERD,touch ran\n");
        if (c.as_nobody) {
            chown((dir + "/QUENDRAL.REC").c_str(), 65534, 65534);
            chown((dir + "/QUENDRAL.DAT").c_str(), 65534, 65534);
        }
        ProgramResult r =
            run_quendral(dir, {"-q"},
                         {.env = {{"COMSPEC", expand(c.comspec)}, {"PATH", expand(c.path)}},
                          .as_nobody = c.as_nobody});
        EXPECT_FALSE(file_exists(dir + "/planted-ran"));
        if (c.why_not.empty()) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(file_exists(dir + "/ran"));
            EXPECT_NE(read_file(dir + "/QUENDRAL.REC"), record);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "\n\aCOMMAND.COM not available.\n" + expand(c.why_not) + "\n");
            EXPECT_FALSE(file_exists(dir + "/ran"));
            EXPECT_EQ(read_file(dir + "/QUENDRAL.REC"), record);
        }
    }
}

// Variables that fill the environment with `bytes` characters.
EnvChanges padding(std::size_t bytes) {
    EnvChanges env;
    for (int i = 0; bytes > 0; ++i) {
        std::size_t piece = std::min<std::size_t>(bytes, 100000);
        env.emplace_back("QUENDRAL_TEST_PAD" + std::to_string(i), std::string(piece, 'x'));
        bytes -= piece;
    }
    return env;
}

// The largest environment beside `env` with which the program itself still
// starts (asked for its version, a longer argument than -q): a command's
// interpreter, given a longer argument list, then does not.
std::size_t largest_environment(const EnvChanges& env) {
    // The trial starts get a directory of their own and leave the caller's files alone.
    TempDir elsewhere;
    std::size_t works = 0, fails = std::size_t{64} << 20;
    while (fails - works > 16) {
        std::size_t middle = (works + fails) / 2;
        Launch setup{.env = env};
        EnvChanges more = padding(middle);
        setup.env.insert(setup.env.end(), more.begin(), more.end());
        bool started =
            run_program(quendral_command({"--version"}), elsewhere.path, setup).exit_code == 0;
        (started ? works : fails) = middle;
    }
    return works;
}

// An interpreter that passes the check at the start but cannot start a
// command, for a reason that will not pass by itself, ends the run at its
// first command: nothing is saved, the command counts as not started, and
// the next start with a working interpreter runs the day's entries.
TEST(EndToEnd, AnInterpreterThatCannotStartEndsTheRunBeforeTheSave) {
    struct Case {
        const char* name;
        std::string interpreter;  // under the test's directory, made below
        std::string reason;
        bool full_environment;
    };
    const Case cases[] = {
        {"a script whose interpreter is missing", "missing.sh",
         "its #! line names /nonexistent/interpreter: No such file or directory", false},
        {"an executable without #!", "plain", "Exec format error", false},
        {"an environment too large for the command", "/bin/sh", "Argument list too long", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        write_file(s.dir.file("missing.sh"), "#!/nonexistent/interpreter\ntouch ran-anyway\n");
        write_file(s.dir.file("plain"), "touch ran-anyway\n");
        chmod(s.dir.file("missing.sh").c_str(), 0755);
        chmod(s.dir.file("plain").c_str(), 0755);
        s.set_record(1);
        const std::string before = read_file(s.record());
        // Command lines as long as may be: the interpreter's argument list is
        // then longer than the program's own.
        const auto padded = [](std::string command) {
            command += "; : ";
            return command + std::string(MAX_COMMAND_LENGTH - command.size(), 'x');
        };
        write_file(s.events(),
                   "PERD," + padded("touch ran") + "\nAWS," + padded("touch always") + "\n");
        const std::string interpreter =
            c.interpreter[0] == '/' ? c.interpreter : s.dir.file(c.interpreter);
        Launch setup{.env = {{"COMSPEC", interpreter}}};
        if (c.full_environment) {
            EnvChanges env = padding(largest_environment(setup.env));
            setup.env.insert(setup.env.end(), env.begin(), env.end());
        }
        ProgramResult r = run_program(quendral_command({"-q"}), s.dir.path, setup);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "\n\aCOMMAND.COM not available.\n" + interpreter + ": " + c.reason + "\n");
        EXPECT_EQ(read_file(s.record()), before);
        EXPECT_FALSE(file_exists(s.dir.file("ran")));
        ProgramResult next = run_quendral(s.dir.path);
        EXPECT_EQ(next.exit_code, 0);
        EXPECT_EQ(after_banner(next.err), last_run_text(1) + "yesterday.\n" + WORKING + "\n");
        EXPECT_TRUE(file_exists(s.dir.file("ran")));
        EXPECT_TRUE(file_exists(s.dir.file("always")));
        EXPECT_FALSE(file_exists(s.dir.file("ran-anyway")));
    }
}

// An interpreter that a command took away ends the run at the next command:
// the next start finishes the run, the command that ran is not run again.
TEST(EndToEnd, AnInterpreterRemovedByACommandEndsTheRunAtTheNext) {
    Scenario s;
    const std::string shell = s.dir.file("shell");
    // The wrapper replaces itself with /bin/sh and hands on its arguments. The first command can
    // therefore delete the wrapper's file and still run to its end.
    write_file(shell, "#!/bin/sh\nexec /bin/sh \"$@\"\n");
    chmod(shell.c_str(), 0755);
    s.set_record(1);
    // Both entries are daily and due. The first removes the interpreter that the second would
    // need.
    write_file(s.events(), "PERD,echo first >> ran.txt; rm shell\nPERD,echo second >> ran.txt\n");
    ProgramResult r =
        run_program(quendral_command({"-q"}), s.dir.path, {.env = {{"COMSPEC", shell}}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\n\aCOMMAND.COM not available.\n" + shell + ": No such file or directory\n");
    // This start uses the usual interpreter. "first" must appear just once although its entry is a
    // daily one and the run it belonged to did not finish.
    ProgramResult next = run_quendral(s.dir.path, {"-q"});
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(read_file(s.dir.file("ran.txt")), "first\nsecond\n");
}

// The limit applies to the path without a separator at its end: 127 characters still work and 128
// do not. Each directory is new, so a successful start is a first run and leaves a 16-byte record.
TEST(EndToEnd, DirectoryLongerThan127CharactersIsFatal) {
    TempDir base;
    for (std::size_t length : {127, 128, 200}) {
        SCOPED_TRACE(length);
        std::string dir = base.path + "/";
        // Fills up the name with d's so that the whole path has exactly the wanted length. The
        // temporary directory's own path must be shorter than that, or the subtraction would wrap
        // around.
        dir += std::string(length - dir.size(), 'd');
        ASSERT_EQ(dir.size(), length);
        std::filesystem::create_directory(dir);
        ProgramResult r = run_quendral(dir, {"-q"});
        if (length <= 127) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(read_file(dir + "/QUENDRAL.REC").size(), 16u);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "\n\aUnable to determine current directory.\n");
            EXPECT_FALSE(file_exists(dir + "/QUENDRAL.REC"));
        }
    }
}

TEST(EndToEnd, MissingEventFileAfterARecordedRunLeavesTheRecord) {
    Scenario s;
    s.set_record(2);
    const std::string before = read_file(s.record());
    // The second attempt must look just like the first: the failure may leave nothing behind that
    // changes the status line or the record.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ProgramResult r = run_quendral(s.dir.path);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(after_banner(r.err), last_run_text(2) + "2 days ago.\n" + WORKING + "\n" +
                                           "\n\aUnable to open " + s.events() + " for input.\n");
        EXPECT_EQ(read_file(s.record()), before);
    }
}

// Started in the root directory, the files are looked for as /QUENDRAL.DAT,
// not //QUENDRAL.DAT. quendral-plan shows it and writes nothing there.
TEST(EndToEnd, RootDirectoryGetsNoSecondSeparator) {
    if (file_exists("/QUENDRAL.DAT"))
        GTEST_SKIP() << "needs no /QUENDRAL.DAT, whose report would not name the path";
    ProgramResult r = run_plan("/");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "quendral-plan: Unable to open /QUENDRAL.DAT for input.\n");
    EXPECT_EQ(r.out, "");
}

std::string recording_interpreter(const Scenario& s) {
    return recording_interpreter(s.dir, s.dir.file("commands.txt"));
}

// The expected text shows what is kept: blanks after the comma, further commas, quotes and an
// unexpanded $HOME all arrive as written. A code in small letters is accepted, and the entry for
// 30 February stays silent. 128 characters are the longest command; the one with 129 is reported
// and skipped. The Ctrl-Z ends the file in the middle of a line.
TEST(EndToEnd, DueCommandsRunInFileOrderExactlyAsWritten) {
    Scenario s;
    s.set_record(1);
    write_file(s.events(),
               "AWS,first\r\n"
               "; comment\n"
               "PERD,  second, with commas ,\n"
               "DOPY2/30,never\n"
               "PERQ,bad entry\n"
               "aws,Third \"quoted\" $HOME\n"
               "AWS," +
                   std::string(128, 'x') + "\n" + "AWS," + std::string(129, 'y') + "\n" +
                   "AWS,last\x1a" + "AWS,after the end\n");
    ProgramResult r =
        run_quendral(s.dir.path, {"-q"}, {.env = {{"COMSPEC", recording_interpreter(s)}}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(s.dir.file("commands.txt")),
              "[first]\n[  second, with commas ,]\n[Third \"quoted\" $HOME]\n[" +
                  std::string(128, 'x') + "]\n[last]\n");
    // Errors in entries do not stop the run or change its exit code: entries after the bad ones
    // are still carried out, and each error is printed even with the quiet switch.
    EXPECT_EQ(r.err,
              "\n\aUnknown sub-code given with PER code.\n--> Q\n"
              "\n\aCommand line is too long:\n" +
                  std::string(129, 'y') + "\n");
}

// The entries run although the record is from today, because AWS is due at every start. A signal
// is reported as 128 plus its number, so signal 9 gives 137. The last entry shows that the run
// went on, and the count in the record rises from 0 to 1 despite the failures.
TEST(EndToEnd, FailedCommandsAreReportedAndTheRunGoesOn) {
    Scenario s;
    s.set_record(0);
    write_file(s.events(),
               "AWS,exit 0\n"
               "AWS,exit 3\n"
               "AWS,kill -9 $$\n"
               "AWS,echo done\n");
    ProgramResult r = run_quendral(s.dir.path, {"-q"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_EQ(r.err,
              "\n\a*** Error, Code: 3 ***\n: exit 3: exited with status 3\n"
              "\n\a*** Error, Code: 137 ***\n: kill -9 $$: terminated by signal 9 (Killed)\n");
    EXPECT_EQ(read_file(s.record()).substr(12), record_bytes(0, 0, 0, 1).substr(12));
}

TEST(EndToEnd, ExampleEventFileRunsItsAlwaysEntryOnLaterStarts) {
    Scenario s;
    std::filesystem::copy_file(std::string(QUENDRAL_TEST_DATA) + "/../../example/QUENDRAL.DAT",
                               s.events());
    // The first start has no record, so it only notes today's date and prints nothing on the
    // output stream.
    ProgramResult first = run_quendral(s.dir.path);
    EXPECT_EQ(first.out, "");
    // By now the record says today. The entry for every start runs, while the daily one is held
    // back until tomorrow.
    ProgramResult second = run_quendral(s.dir.path);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_NE(second.out.find("Every start"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("Once a day"), std::string::npos) << second.out;
}

// ---- asking for help, byte-order marks ---------------------------------------

// Commands are found through PATH and run in the event file's directory: a
// script beside it runs as ./backup.sh, and as a bare name only from PATH.
TEST(EndToEnd, ScriptBesideTheEventFileRunsByItsPath) {
    Scenario s;
    // The archive appears in the directory where the command runs, so its presence shows both that
    // the script was found and where it worked.
    write_file(s.dir.file("backup.sh"), "#!/bin/sh\ntar czf backup.tgz QUENDRAL.DAT\n");
    ASSERT_EQ(chmod(s.dir.file("backup.sh").c_str(), 0755), 0);
    const struct {
        const char* entry;
        bool runs;
    } cases[] = {{"PERD,./backup.sh\n", true}, {"PERD,backup.sh\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Clears the archive of the row before, which would otherwise pass for a result of this
        // one. Removing a file that does not exist is no error here.
        std::filesystem::remove(s.dir.file("backup.tgz"));
        // The earlier row recorded today, so without yesterday's date the daily entry would not be
        // due again.
        s.set_record(1);
        write_file(s.events(), c.entry);
        ProgramResult r = run_quendral(s.dir.path, {"-q"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(file_exists(s.dir.file("backup.tgz")), c.runs);
        if (c.runs)
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find("\n\a*** Error, Code: 127 ***\n: backup.sh: "), std::string::npos)
                << r.err;
    }
}

// The texts in the form of the system's other programs: a usage line that
// names every form, where to report faults, and the version with its
// copyright and licence.
TEST(EndToEnd, HelpAndVersionRunNothingAndTouchNothing) {
    struct Case {
        std::string program;
        std::string argument;
        std::string output_start;
    };
    const std::string quendral = quendral_binary(), plan = plan_binary();
    const std::string usage =
        "Usage: quendral [-Q | --quiet]\n       quendral --help | --version\n";
    const std::string plan_usage =
        "Usage: quendral-plan [DAYS] [--] [EVENT-FILE]\n       quendral-plan --help | --version\n";
    const std::string notice =
        " 2.21\nCopyright (C) 2026 QUENDRAL developers\n"
        "License MIT <https://opensource.org/licenses/MIT>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n";
    const Case cases[] = {
        {quendral, "--help", usage},  {quendral, "-h", usage},
        {quendral, "/?", usage},      {quendral, "--version", "quendral" + notice},
        {plan, "--help", plan_usage}, {plan, "-h", plan_usage},
        {plan, "/?", plan_usage},     {plan, "--version", "quendral-plan" + notice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.argument);
        Scenario s;
        s.set_record(3);
        write_file(s.events(), "AWS,touch ran\nPERD,touch ran-daily\nPERQ,bad\n");
        const std::string interpreter = recording_interpreter(s);
        const auto before = snapshot(s.dir.path);
        // No interpreter on PATH: asking for help must not look for one.
        ProgramResult r =
            run_program({c.program, c.argument}, s.dir.path,
                        {.env = {{"COMSPEC", std::nullopt}, {"PATH", "/nonexistent"}}});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(c.output_start, 0), 0u) << r.out;
        if (c.argument == "--version") {
            EXPECT_EQ(r.out, c.output_start);
        } else {
            // The help lists every form that asks for it, and ends with
            // where to report faults.
            for (const char* form : {"--help", "-h", "/?", "--version"})
                EXPECT_NE(r.out.find(form), std::string::npos) << form;
            EXPECT_TRUE(
                r.out.ends_with("Report faults in the issue tracker of the project's "
                                "repository, with what\n--version prints and the "
                                "messages.\n"))
                << r.out;
        }
        EXPECT_EQ(snapshot(s.dir.path), before);
    }
}

// Comment lines of `size` bytes in all.
std::string comment_lines(std::size_t size) {
    std::string text;
    while (size - text.size() > 200) text += ";" + std::string(98, 'f') + "\n";
    return text + ";" + std::string(size - text.size() - 2, 'f') + "\n";
}

// What a command writes to the event file changes the next start, not the
// run that started it: the file is read whole before its first entry runs.
TEST(EndToEnd, ACommandThatRewritesTheEventFileChangesTheNextStart) {
    struct Rewrite {
        std::string command;
        std::size_t comments;  // bytes of comment lines after it
        std::string next_start;
    };
    // The first command leaves a file with one new entry. The second adds an entry at the end, so
    // the next start runs "after" and then "appended". The third cuts the file inside the
    // comments, which drops the "after" entry, and puts its own there.
    const Rewrite rewrites[] = {
        {"AWS,printf 'AWS,echo again >> ran\\n' > QUENDRAL.DAT", 50, "again\n"},
        {"AWS,echo 'AWS,echo appended >> ran' >> QUENDRAL.DAT", 50, "after\nappended\n"},
        // Rewritten in place past 64 KiB: an entry where a comment's tail stood.
        {"AWS,head -c 70000 QUENDRAL.DAT > copy; printf '\\nAWS,echo tail >> ran\\n' >> copy; "
         "cat copy > QUENDRAL.DAT",
         70100, "tail\n"},
    };
    for (const auto& c : rewrites) {
        SCOPED_TRACE(c.command);
        Scenario s;
        s.set_record(1);
        write_file(s.events(),
                   c.command + "\n" + comment_lines(c.comments) + "AWS,echo after >> ran\n");
        ProgramResult r = run_quendral(s.dir.path, {"-q"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        // Whatever the command did to the file, this start must still run the entry that was there
        // when it began.
        EXPECT_EQ(read_file(s.dir.file("ran")), "after\n");
        // The commands append to this file, so it is removed to see the second start's output
        // alone. No new record is needed, since AWS entries run again on the same day.
        std::remove(s.dir.file("ran").c_str());
        r = run_quendral(s.dir.path, {"-q"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(s.dir.file("ran")), c.next_start);
    }
}

// A Ctrl-Z ends the file wherever it stands, with no line feed before it:
// the line it ends runs as written, and nothing after it.
TEST(EndToEnd, ACtrlZWithoutALineFeedEndsTheFile) {
    const std::string first = "AWS,first\n", last = "AWS,last one";
    // Each pair holds the bytes of the file and the commands that must be recorded. A Ctrl-Z alone
    // on its line is neither an entry nor an error. In the larger files the comment lines are
    // sized from the lengths of the two entries, so that the Ctrl-Z falls on a chosen byte.
    const std::pair<std::string, std::string> cases[] = {
        {first + last + "\x1a", "[first]\n[last one]\n"},
        {first + last + "\r\n\x1a", "[first]\n[last one]\n"},
        {first + last + "\r\n\x1a" + "AWS,after\r\n", "[first]\n[last one]\n"},
        // The Ctrl-Z as byte 65,535 and as byte 65,536 of a larger file.
        {first + comment_lines(65534 - 1 - first.size() - last.size()) + last + "\x1a" +
             "AWS,after\n",
         "[first]\n[last one]\n"},
        {first + comment_lines(65535 - 1 - first.size() - last.size()) + last + "\x1a" +
             "AWS,after\n",
         "[first]\n[last one]\n"},
        {first + comment_lines(65534 - 1 - first.size() - last.size()) + last + "\x1a",
         "[first]\n[last one]\n"},
    };
    for (const auto& [bytes, commands] : cases) {
        SCOPED_TRACE(testing::Message()
                     << bytes.size() << " bytes, Ctrl-Z at " << bytes.find('\x1a') + 1);
        Scenario s;
        s.set_record(1);
        write_file(s.events(), bytes);
        ProgramResult r =
            run_quendral(s.dir.path, {"-q"}, {.env = {{"COMSPEC", recording_interpreter(s)}}});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(s.dir.file("commands.txt")), commands);
    }
}

// Help is asked for by the exact words alone.
TEST(EndToEnd, ArgumentsThatOnlyLookLikeHelpAreNotHelp) {
    for (const std::string& program : {quendral_binary(), plan_binary()}) {
        // Each of these differs from a real form by one detail: an added letter or sign, a
        // capital, or a single dash before the whole word. The quiet switch works differently, as
        // "-QX" still counts as -Q.
        for (const char* argument : {"-hx", "--helpx", "-H", "-help", "/??"}) {
            SCOPED_TRACE(program + " " + argument);
            Scenario s;
            ProgramResult r =
                run_program({program, argument}, s.dir.path, {.env = {{"COMSPEC", std::nullopt}}});
            // Only the output stream is examined, where help and version would appear. How the
            // programs end with such arguments is not compared here.
            EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("2.21"), std::string::npos) << r.out;
        }
    }
}

// The program on the clock's days at the calendar's edges: 1900 and 2100
// are not leap years, 2000 is, and 15 October 1582 follows 4 October.
TEST(EndToEnd, CalendarEdgesOnTheClock) {
    if (!faketime_works())
        GTEST_SKIP() << "needs libfaketime, to start the program on the calendar's edge days";
    struct Edge {
        Date last, today;
        const char* ran;
        const char* when;
    };
    const Edge cases[] = {
        {{1900, 2, 27}, {1900, 2, 28}, "daily\nmonth end\n", "yesterday."},
        {{1900, 2, 28}, {1900, 3, 1}, "daily\n", "yesterday."},
        {{2100, 2, 27}, {2100, 2, 28}, "daily\nmonth end\n", "yesterday."},
        {{2100, 2, 28}, {2100, 3, 1}, "daily\n", "yesterday."},
        {{2000, 2, 27}, {2000, 2, 28}, "daily\n", "yesterday."},
        {{2000, 2, 28}, {2000, 2, 29}, "daily\nmonth end\nleap day\n", "yesterday."},
        {{2000, 2, 28}, {2000, 3, 1}, "daily\n", "2 days ago."},
        {{1582, 10, 4}, {1582, 10, 15}, "daily\nreform\n", "yesterday."},
    };
    for (const auto& c : cases) {
        char clock[40];
        std::snprintf(clock, sizeof clock, "%04d-%02d-%02d 12:00:00", c.today.year, c.today.month,
                      c.today.day);
        SCOPED_TRACE(clock);
        Scenario s;
        const int32_t today = day_number(c.today.year, c.today.month, c.today.day);
        write_file(s.record(),
                   record_bytes(day_number(c.last.year, c.last.month, c.last.day), 7, 5, 0));
        write_file(s.events(),
                   "PERD,echo daily\nDOPM31,echo month end\nDOPY2/29,echo leap day\n"
                   "DOPY10/15,echo reform\n");
        ProgramResult r =
            run_quendral(s.dir.path, {},
                         {.env = {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
                          .prefix = clock_at(clock)});
        EXPECT_EQ(r.exit_code, 0);
        const std::string status = "Last execution was on " + std::to_string(c.last.month) + "/" +
                                   std::to_string(c.last.day) + "/" + std::to_string(c.last.year) +
                                   " at 07:05 which was " + c.when;
        EXPECT_NE(r.err.find(status + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, c.ran);
        EXPECT_EQ(read_file(s.record()).substr(0, 4), record_bytes(today, 0, 0, 0).substr(0, 4));
    }
}

TEST(EndToEnd, ByteOrderMarks) {
    Scenario utf8;
    utf8.set_record(1);
    write_file(utf8.events(),
               "\xEF\xBB\xBF"
               "AWS,echo first\r\nPERD,echo second\r\n");
    ProgramResult r = run_quendral(utf8.dir.path, {"-q"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "first\nsecond\n");

    for (const std::string& mark : {std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
        Scenario s;
        s.set_record(1);
        const std::string before = read_file(s.record());
        std::string text = mark;
        for (char c : std::string("AWS,echo ran\r\n"))
            text += mark[0] == '\xFF' ? std::string{c, '\0'} : std::string{'\0', c};
        write_file(s.events(), text);
        ProgramResult run = run_quendral(s.dir.path, {"-q"});
        ProgramResult plan = run_plan(s.dir.path);
        expect_refused_and_found(run, plan,
                                 "Unable to read " + s.events() + ": UTF-16 text is not supported.",
                                 "QUENDRAL.DAT", 2);
        EXPECT_EQ(read_file(s.record()), before);
    }
}

}  // namespace

namespace {

// In the journal every line carries its priority, without bells and empty
// lines, each command that starts is named with its place in the event
// file, and so is the first line of an entry's or a command's error; a
// JOURNAL_STREAM that names another stream changes nothing.
TEST(EndToEnd, JournalLinesCarryTheirPriority) {
    Scenario s;
    s.set_record(1);
    write_file(s.events(), "PERQ,bad\n; a comment\nAWS,exit 3\nPERD,echo ran\nAWS," +
                               std::string(129, 'y') + "\n");
    const std::string banner =
        "QUENDRAL 2.21 - Executes daily & periodic events.\n"
        "    Runs the due entries of QUENDRAL.DAT in this directory, then records the run.\n";
    const std::string journal =
        "<6>" + std::string("QUENDRAL 2.21 - Executes daily & periodic events.\n") +
        "<6>    Runs the due entries of QUENDRAL.DAT in this directory, then "
        "records the run.\n<6>" +
        last_run_text(1) +
        "yesterday.\n<6>Working, please wait...\n"
        "<3>QUENDRAL.DAT:1: Unknown sub-code given with PER code.\n<3>--> Q\n"
        "<6>QUENDRAL.DAT:3: running: exit 3\n"
        "<3>QUENDRAL.DAT:3: *** Error, Code: 3 ***\n<3>: exit 3: exited with status 3\n"
        "<6>QUENDRAL.DAT:4: running: echo ran\n"
        "<3>QUENDRAL.DAT:5: Command line is too long:\n<3>" +
        std::string(129, 'y') + "\n";
    const std::string plain = banner + "\n" + last_run_text(1) + "yesterday.\n" + WORKING +
                              "\n\n\aUnknown sub-code given with PER code.\n--> Q\n"
                              "\n\a*** Error, Code: 3 ***\n: exit 3: exited with status 3\n"
                              "\n\aCommand line is too long:\n" +
                              std::string(129, 'y') + "\n";
    write_file(s.dir.file("other"), "");
    struct Case {
        const char* what;
        Launch setup;
        std::string expected;
    };
    const Case cases[] = {
        {"the journal", {.prefix = started_with("/proc/self/fd/2")}, journal},
        {"another stream", {.prefix = started_with(s.dir.file("other"))}, plain},
        {"not device:inode", {.env = {{"JOURNAL_STREAM", "journal"}}}, plain},
        {"no JOURNAL_STREAM", {.env = {{"JOURNAL_STREAM", std::nullopt}}}, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.set_record(1);
        ProgramResult r = run_quendral(s.dir.path, {}, c.setup);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, c.expected);
    }
    // A fatal error is one error line.
    std::filesystem::remove(s.events());
    ProgramResult r = run_quendral(s.dir.path, {"-q"}, {.prefix = started_with("/proc/self/fd/2")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "<3>Unable to open " + s.events() + " for input.\n");
    // One that says what was looked for is two, both errors.
    ProgramResult none =
        run_quendral(s.dir.path, {"-q"},
                     {.env = {{"COMSPEC", "/nope"}}, .prefix = started_with("/proc/self/fd/2")});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err,
              "<3>COMMAND.COM not available.\n<3>COMSPEC names /nope: No such file or directory\n");
    // quendral-plan's findings carry their kind: an error, a warning.
    write_file(s.events(), "PERQ,bad\nPERW9,sunday\n");
    ProgramResult plan = run_plan(s.dir.path, {}, {.prefix = started_with("/proc/self/fd/2")});
    EXPECT_EQ(plan.exit_code, 1);
    EXPECT_EQ(plan.err,
              "<3>QUENDRAL.DAT:1: error: Unknown sub-code given with PER code. (--> Q)\n"
              "<4>QUENDRAL.DAT:2: warning: No weekday 0-6 follows the W: read as weekly on Sunday "
              "(--> W9)\n");
    // A start without a guard is a warning, said when quiet too.
    std::filesystem::remove(s.dir.file(".QUENDRAL.LCK"));
    std::filesystem::create_directory(s.dir.file(".QUENDRAL.LCK"));
    write_file(s.events(), "AWS,true\n");
    ProgramResult unguarded =
        run_quendral(s.dir.path, {"-q"}, {.prefix = started_with("/proc/self/fd/2")});
    EXPECT_EQ(unguarded.exit_code, 0);
    EXPECT_EQ(unguarded.err,
              "<4>Starting without a guard: .QUENDRAL.LCK is not a regular file.\n"
              "<6>QUENDRAL.DAT:1: running: true\n");
}

// An event file is read up to 64 MiB. A larger one, however sparse, is
// refused by its size before anything runs, by both programs, without
// being read into memory; one of exactly that size runs.
TEST(EndToEnd, AnEventFileLargerThan64MiBIsRefused) {
    struct Case {
        const char* name;
        long long size;
        bool refused;
    };
    const Case cases[] = {
        {"exactly 64 MiB", 64LL << 20, false},
        {"a byte more", (64LL << 20) + 1, true},
        {"50 GiB", 50LL << 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.set_record(3);
        const std::string record = read_file(s.record());
        write_file(s.events(), "AWS,echo ran\n");
        if (truncate(s.events().c_str(), c.size) != 0)
            GTEST_SKIP() << "needs sparse files of " << c.size
                         << " bytes, which this file system refused: " << strerror(errno);
        ProgramResult r = run_quendral(s.dir.path, {"-q"});
        ProgramResult plan = run_plan(s.dir.path);
        if (c.refused) {
            expect_refused_and_found(r, plan,
                                     "Unable to read " + s.events() + ": larger than 64 MiB.",
                                     "QUENDRAL.DAT", 2);
            EXPECT_EQ(read_file(s.record()), record);
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, "ran\n");
            EXPECT_EQ(plan.exit_code, 0) << plan.err;
        }
    }
}

// Memory that runs out (here under an address-space limit smaller than
// the event file) ends either program as a fatal error, in the journal as
// one error line, and never with an abort.
TEST(EndToEnd, MemoryThatRunsOutIsAFatalError) {
    if (under_address_sanitizer())
        GTEST_SKIP() << "needs a build without AddressSanitizer, which cannot start under an "
                        "address-space limit";
    Scenario s;
    s.set_record(3);
    const std::string record = read_file(s.record());
    write_file(s.events(), "AWS,echo ran\n");
    if (truncate(s.events().c_str(), 60LL << 20) != 0)
        GTEST_SKIP() << "needs a sparse file of 60 MiB, which this file system refused: "
                     << strerror(errno);
    const long long limit = 40LL << 20;
    struct Case {
        const char* name;
        Launch setup;
        std::string err;
    };
    const Case cases[] = {
        {"a console", {.memory_limit = limit}, "\n\aNot enough memory.\n"},
        {"the journal",
         {.memory_limit = limit, .prefix = started_with("/proc/self/fd/2")},
         "<3>Not enough memory.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramResult r = run_quendral(s.dir.path, {"-q"}, c.setup);
        ProgramResult plan = run_plan(s.dir.path, {}, c.setup);
        expect_both_refused(r, plan, c.err);
        EXPECT_EQ(read_file(s.record()), record);
    }
}

TEST(PlanProgram, ReportsWithoutRunningOrWritingAnything) {
    Scenario s;
    s.set_record(1);
    const std::string record = read_file(s.record());
    write_file(s.events(), "; backups\nAWS,touch ran-always\nPERD,touch ran-daily\n");
    // Made before the snapshot so that its own file is in it. If the checker ran a command, the
    // recorded commands would show up as a difference.
    const std::string interpreter = recording_interpreter(s);
    const auto before = snapshot(s.dir.path);
    ProgramResult r = run_plan(s.dir.path, {}, {.env = {{"COMSPEC", interpreter}}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(last_run_text(1) + "yesterday.\n\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("   2  AWS,touch ran-always  every start"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The next 28 days"), std::string::npos);
    EXPECT_EQ(snapshot(s.dir.path), before);
}

TEST(PlanProgram, ExitCodesAndMessages) {
    Scenario s;
    ProgramResult missing = run_plan(s.dir.path);
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err, "quendral-plan: Unable to open " + s.events() + " for input.\n");
    EXPECT_FALSE(file_exists(s.record()));

    write_file(s.events(), "AWS,ok\nPERM0,bad\nPERW9,sunday\n");
    ProgramResult invalid = run_plan(s.dir.path, {"366"});
    EXPECT_EQ(invalid.exit_code, 1);
    EXPECT_EQ(invalid.err,
              "QUENDRAL.DAT:2: error: Invalid day of month value. (--> M0)\n"
              "QUENDRAL.DAT:3: warning: No weekday 0-6 follows the W: read as weekly on Sunday "
              "(--> W9)\n");
    EXPECT_NE(invalid.out.find("The next 366 days"), std::string::npos);

    for (const char* days : {"0", "367", "7x", "", "-5", "+7"}) {
        ProgramResult bad = run_plan(s.dir.path, {days});
        EXPECT_EQ(bad.exit_code, 2) << days;
        EXPECT_EQ(bad.out, "") << days;
        EXPECT_EQ(bad.err,
                  std::string("quendral-plan: the number of days must be from 1 to 366, "
                              "not \"") +
                      days +
                      "\".\nUsage: quendral-plan [DAYS] [--] [EVENT-FILE]   (see quendral-plan "
                      "--help)\n")
            << days;
    }
    // An option is named as quendral names one, before anything is read;
    // after "--" it is a file's name.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"-x"}, {"7", "--quiet"}, {"--bogus", "7.DAT"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const std::string& named = args[0][0] == '-' ? args[0] : args[1];
        ProgramResult option = run_plan(s.dir.path, args);
        EXPECT_EQ(option.exit_code, 2);
        EXPECT_EQ(option.out, "");
        EXPECT_EQ(option.err, "quendral-plan: unknown argument \"" + named +
                                  "\"; quendral-plan --help lists the options.\n");
    }
    // Anything else is an event file, named in the messages as given; "--"
    // ends the options, so that a name that starts like a number is a file.
    write_file(s.dir.file("7.DAT"), "PERQ,bad\nAWS,ok\n");
    const std::string seven = "7.DAT:1: error: Unknown sub-code given with PER code. (--> Q)\n";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
        int days;  // of the report, 0 for none
    };
    const Case cases[] = {
        {{"x"}, 2, "quendral-plan: Unable to open x for input.\n", 0},
        {{" 7"}, 2, "quendral-plan: Unable to open  7 for input.\n", 0},
        {{"drafts/none.DAT"}, 2, "quendral-plan: Unable to open drafts/none.DAT for input.\n", 0},
        {{"--", "7.DAT"}, 1, seven, 28},
        {{"5", "--", "7.DAT"}, 1, seven, 5},
        {{"--", "-5"}, 2, "quendral-plan: Unable to open -5 for input.\n", 0},
        {{"--", "--bogus"}, 2, "quendral-plan: Unable to open --bogus for input.\n", 0},
        {{"--"}, 1, invalid.err, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProgramResult r = run_plan(s.dir.path, c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        if (c.days > 0)
            EXPECT_NE(r.out.find("The next " + std::to_string(c.days) + " days"), std::string::npos)
                << r.out;
        else
            EXPECT_EQ(r.out, "");
    }
    // Only one is read.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"7", "QUENDRAL.DAT", "QUENDRAL.DAT"},
          std::vector<std::string>{"--", "7.DAT", "QUENDRAL.DAT"}}) {
        ProgramResult two = run_plan(s.dir.path, args);
        EXPECT_EQ(two.exit_code, 2);
        EXPECT_EQ(
            two.err.rfind("quendral-plan: one event file at most, not also \"QUENDRAL.DAT\".\n", 0),
            0u)
            << two.err;
    }
}

// A finding as an editor reads it with vim's error format "%f:%l:".
struct EditorFinding {
    std::string file;
    long line = 0;
    std::string shown;  // the text after the arrow
};

std::vector<EditorFinding> editor_findings(const std::string& err) {
    std::vector<EditorFinding> findings;
    std::size_t pos = 0;
    while (pos < err.size()) {
        std::size_t end = err.find('\n', pos);
        std::string line = err.substr(pos, end - pos);
        pos = end == std::string::npos ? err.size() : end + 1;
        std::size_t colon = line.find(':');
        std::size_t second = line.find(':', colon + 1);
        EXPECT_NE(second, std::string::npos) << line;
        // A line without two colons has already failed the test; skipping it lets the remaining
        // lines still be read.
        if (second == std::string::npos) continue;
        EditorFinding f;
        f.file = line.substr(0, colon);
        f.line = std::stol(line.substr(colon + 1, second - colon - 1));
        std::size_t arrow = line.rfind("(--> ");
        // The arrow with its bracket takes up 5 characters and the closing bracket one more, hence
        // the 6. Without an arrow the text stays empty.
        if (arrow != std::string::npos) f.shown = line.substr(arrow + 5, line.size() - arrow - 6);
        findings.push_back(f);
    }
    return findings;
}

// Lines are counted from 1 and the line must exist. It is returned without its line feed, but a
// carriage return before that stays on.
std::string line_of_file(const std::string& path, long number) {
    std::string text = read_file(path);
    std::size_t pos = 0;
    for (long n = 1; n < number && pos != std::string::npos; ++n) pos = text.find('\n', pos) + 1;
    return text.substr(pos, text.find('\n', pos) - pos);
}

// A draft is checked where it is, from another directory, with the record
// beside it; its findings lead an editor to the lines at fault.
TEST(PlanProgram, ChecksADraftGivenByPathFromAnotherDirectory) {
    TempDir top;
    std::filesystem::create_directories(top.file("drafts"));
    std::filesystem::create_directories(top.file("elsewhere"));
    const std::string draft = top.file("drafts/draft.DAT");
    write_file(draft, "; a draft\nAWS,ok\nPERQ,bad\n\nPERW9,sunday\nDOPM1 40,monthly\n");
    // The working directory's own files are not the draft's.
    write_file(top.file("elsewhere/QUENDRAL.DAT"), "PERZ,not this one\n");
    // This record is nine days old and the draft's is one day old, so the status line tells which
    // of the two was read.
    write_file(top.file("elsewhere/QUENDRAL.REC"),
               record_bytes(local_today_day_number() - 9, 7, 5, 0));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool with_record;
        std::string status;
    };
    const Case cases[] = {
        {"relative, with its record",
         {"../drafts/draft.DAT"},
         true,
         last_run_text(1) + "yesterday."},
        {"with days", {"5", "../drafts/draft.DAT"}, true, last_run_text(1) + "yesterday."},
        {"absolute", {draft}, true, last_run_text(1) + "yesterday."},
        {"without a record", {"../drafts/draft.DAT"}, false, "QUENDRAL has never been run..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one draft directory, so each has to set up or take away the record itself
        // and not rely on the row before.
        if (c.with_record)
            write_file(top.file("drafts/QUENDRAL.REC"),
                       record_bytes(local_today_day_number() - 1, 7, 5, 0));
        else
            std::filesystem::remove(top.file("drafts/QUENDRAL.REC"));
        ProgramResult r = run_plan(top.file("elsewhere"), c.args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out.rfind(c.status + "\n", 0), 0u) << r.out;
        std::vector<EditorFinding> findings = editor_findings(r.err);
        ASSERT_EQ(findings.size(), 3u) << r.err;
        const long lines[] = {3, 5, 6};
        for (std::size_t i = 0; i < findings.size(); ++i) {
            const EditorFinding& f = findings[i];
            // The name in a finding must be the path just as it was given on the command line,
            // which may come after the number of days.
            EXPECT_EQ(f.file, c.args.back());
            // Resolves the name from the directory the checker was started in. An absolute name
            // replaces the directory when joined this way, so the same line serves both forms.
            const std::string from_run =
                (std::filesystem::path(top.file("elsewhere")) / f.file).string();
            EXPECT_TRUE(std::filesystem::equivalent(from_run, draft)) << f.file;
            EXPECT_EQ(f.line, lines[i]);
            // The text after the arrow must occur in the line that the finding points to, so the
            // number and the text belong to the same entry.
            EXPECT_NE(line_of_file(draft, f.line).find(f.shown), std::string::npos)
                << f.line << ": " << f.shown;
        }
        EXPECT_EQ(r.out.find("not this one"), std::string::npos);
    }
}

// The plan tells what a start would do: with the clock before the last run
// a start runs nothing, so the plan has an error and nothing runs "now".
TEST(PlanProgram, AClockBeforeTheLastRunIsAnErrorAndNothingRunsNow) {
    Scenario s;
    s.set_record(-2);
    write_file(s.events(), "AWS,echo always\nPERD,echo daily\n");
    // The real start is made first, to show that it refuses this record. It leaves the record
    // unchanged, so the checker sees the same state.
    ProgramResult start = run_quendral(s.dir.path, {"-q"});
    EXPECT_EQ(start.exit_code, 1);
    ProgramResult plan = run_plan(s.dir.path, {"3"});
    EXPECT_EQ(plan.exit_code, 1);
    EXPECT_EQ(plan.err,
              "QUENDRAL.REC:1: error: The clock is set before the last run; nothing was run.\n");
    EXPECT_EQ(plan.out.find("now"), std::string::npos) << plan.out;
    // On the last run's day a start runs again: what runs at every start.
    EXPECT_NE(plan.out.find("   1  . . *\n   2  . . .\n"), std::string::npos) << plan.out;
}

// A report that cannot be written is a failure, not a clean check: its
// reader went away before the first byte.
TEST(PlanProgram, ReportThatCannotBeWrittenEndsWithExitCode1) {
    Scenario s;
    s.set_record(1);
    write_file(s.events(), "AWS,ok\n");
    ProgramResult r = run_plan(s.dir.path, {}, {.stdout_reader_gone = true});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "quendral-plan: the report could not be written.\n");
}

// Splits quendral's entry and command messages into (message, text) pairs.
std::vector<std::pair<std::string, std::string>> quendral_errors(const std::string& err) {
    std::vector<std::pair<std::string, std::string>> errors;
    std::size_t pos = 0;
    while ((pos = err.find("\n\a", pos)) != std::string::npos) {
        std::size_t message_end = err.find('\n', pos + 2);
        std::size_t text_end = err.find('\n', message_end + 1);
        std::string message = err.substr(pos + 2, message_end - pos - 2);
        std::string text = err.substr(message_end + 1, text_end - message_end - 1);
        if (text.rfind("--> ", 0) == 0) text = text.substr(4);
        errors.emplace_back(message, text);
        pos = text_end;
    }
    return errors;
}

// The same from the checker's "QUENDRAL.DAT:N: error: MESSAGE (--> TEXT)",
// with the line numbers N.
std::vector<std::pair<std::string, std::string>> plan_errors(const std::string& err,
                                                             std::vector<long>* lines) {
    std::vector<std::pair<std::string, std::string>> errors;
    std::size_t pos = 0;
    while (pos < err.size()) {
        std::size_t end = err.find('\n', pos);
        std::string line = err.substr(pos, end - pos);
        pos = end + 1;
        std::size_t kind = line.find(": error: ");
        if (kind == std::string::npos) continue;
        lines->push_back(std::stol(line.substr(line.find(':') + 1)));
        // ": error: " has 9 characters and " (--> " has 6; the closing bracket makes it 7. The
        // message and its text come out in the form that quendral_errors returns.
        std::string finding = line.substr(kind + 9);
        std::size_t arrow = finding.find(" (--> ");
        errors.emplace_back(finding.substr(0, arrow),
                            finding.substr(arrow + 6, finding.size() - arrow - 7));
    }
    return errors;
}

// The checker's errors are exactly what a start reports for the same file,
// but where nothing follows the start's arrow: the checker shows the line.
TEST(PlanProgram, ErrorsAreWhatAStartReports) {
    Scenario s;
    s.set_record(1);
    std::filesystem::copy_file(std::string(QUENDRAL_TEST_DATA) + "/plan/findings.DAT", s.events());
    // The checker goes first because it leaves the record alone. The start records today, and a
    // check after it would see another state.
    ProgramResult plan = run_plan(s.dir.path);
    // The entries of the prepared file are only written down by the recording interpreter and not
    // carried out.
    ProgramResult start =
        run_quendral(s.dir.path, {"-q"}, {.env = {{"COMSPEC", recording_interpreter(s)}}});
    EXPECT_EQ(plan.exit_code, 1);
    EXPECT_EQ(start.exit_code, 0);
    auto reported = quendral_errors(start.err);
    EXPECT_FALSE(reported.empty());
    std::vector<long> lines;
    auto checked = plan_errors(plan.err, &lines);
    // The sizes must match before the loop, which uses the index of a start's error to find the
    // checker's line number.
    ASSERT_EQ(checked.size(), reported.size()) << plan.err << "\n----\n" << start.err;
    long empty = 0;
    for (std::size_t i = 0; i < reported.size(); ++i) {
        if (!reported[i].second.empty()) continue;
        // A start prints nothing after the arrow for these errors. The whole line is filled in
        // from the file, so that the two lists can be compared as they are.
        reported[i].second = line_of_file(s.events(), lines[i]);
        if (reported[i].second.ends_with('\r')) reported[i].second.pop_back();  // CR LF reads as LF
        ++empty;
    }
    // Makes sure that the prepared file really contains such errors; without them the replacement
    // above would go untested.
    EXPECT_GE(empty, 3);  // XYZ,cmd  PER,cmd  DOP,cmd
    EXPECT_EQ(checked, reported) << plan.err << "\n----\n" << start.err;
}

}  // namespace
