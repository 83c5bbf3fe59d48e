// Tests that stop or fail the program at chosen system calls with strace's
// fault injection, which needs no hook in the program: a kill at every
// system call of a run, failing saves, read errors, and what the save does
// on the way (the names it makes, the flushes).
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support.h"

namespace {

bool strace_works() {
    static int works = -1;
    if (works < 0) {
        TempDir dir;
        works = run_program({"strace", "-o", "/dev/null", "/bin/true"}, dir.path).exit_code == 0;
    }
    return works == 1;
}

#define REQUIRE_STRACE() \
    if (!strace_works()) GTEST_SKIP() << "strace is missing or may not trace here"

struct Start {
    TempDir dir;
    const std::string before = record_bytes(local_today_day_number() - 1, 7, 5, 0);
    Start() {
        write_file(dir.file("QUENDRAL.REC"), before);
        write_file(dir.file("QUENDRAL.DAT"), "PERD,echo daily >> ran.txt\nAWS,true\n");
    }
    std::string record() const {
        return read_file(dir.file("QUENDRAL.REC"));
    }
    // The program under strace with these options.
    ProgramResult traced(const std::vector<std::string>& options,
                         const std::string& log = "/dev/null",
                         const std::vector<std::string>& args = {"-q"}) const {
        // A leak check cannot run in a traced process (sanitizer builds).
        Launch setup{.env = {{"COMSPEC", std::nullopt}, {"ASAN_OPTIONS", "detect_leaks=0"}}};
        setup.prefix = {"strace", "-o", log};
        setup.prefix.insert(setup.prefix.end(), options.begin(), options.end());
        return run_program(quendral_command(args), dir.path, setup);
    }
    bool saved_today() const {
        std::string now = record();
        return now.size() == 16 &&
               now.substr(0, 4) == record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4) &&
               now.substr(12) == record_bytes(0, 0, 0, 0).substr(12);
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& name : listing(dir.path))
            if (name.rfind(".QUENDRAL.REC.", 0) == 0) names.push_back(name);
        return names;
    }
};

// The system calls of one run, in order, as strace names them.
std::vector<std::string> system_calls_of_a_run() {
    Start start;
    TempDir logs;
    start.traced({}, logs.file("log"));
    std::vector<std::string> names;
    std::istringstream log(read_file(logs.file("log")));
    static const std::regex call("^([a-z0-9_]+)\\(");
    std::smatch match;
    for (std::string line; std::getline(log, line);)
        if (std::regex_search(line, match, call)) names.push_back(match[1]);
    return names;
}

// After a kill at any system call, the record is the old one or the whole
// new one, and the next start behaves accordingly; a new file that the kill
// left is removed by the next save.
TEST(Crash, AKillAtAnySystemCallLosesNothing) {
    REQUIRE_STRACE();
    std::vector<std::string> calls = system_calls_of_a_run();
    ASSERT_GT(calls.size(), 10u);
    std::map<std::string, int> seen;
    int saved = 0, kept = 0;
    for (const std::string& name : calls) {
        int nth = ++seen[name];
        SCOPED_TRACE(name + " #" + std::to_string(nth));
        Start start;
        start.traced({"-e", "trace=" + name, "-e",
                      "inject=" + name + ":signal=KILL:when=" + std::to_string(nth)});
        bool new_record = start.record() != start.before;
        if (new_record) {
            ASSERT_TRUE(start.saved_today()) << testing::PrintToString(start.record());
        }
        std::string ran = read_file(start.dir.file("ran.txt"));
        ProgramResult next = run_quendral(start.dir.path);
        ASSERT_EQ(next.exit_code, 0) << next.err;
        if (new_record) {
            ++saved;
            EXPECT_NE(next.err.find("has already run 1 time(s) today."), std::string::npos);
            EXPECT_EQ(read_file(start.dir.file("ran.txt")), ran);
        } else {
            ++kept;
            EXPECT_NE(next.err.find("which was yesterday."), std::string::npos) << next.err;
            EXPECT_EQ(read_file(start.dir.file("ran.txt")), ran + "daily\n");
        }
        EXPECT_EQ(start.record().substr(0, 4),
                  record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
        EXPECT_EQ(start.leftovers(), std::vector<std::string>{});
    }
    // Kills before the rename keep the old record, kills after it the new one.
    EXPECT_GT(saved, 0);
    EXPECT_GT(kept, 0);
}

// Each failing step of the normal save leads to the record rewritten in
// place; only when that fails too does the save fail. No new file is left.
TEST(Crash, EveryFailingStepOfTheSaveFindsAnotherWay) {
    REQUIRE_STRACE();
    struct Case {
        const char* injected;
        int exit_code;
    };
    const Case cases[] = {
        {"rename:error=EXDEV", 0},           {"rename:error=EBUSY", 0},
        {"rename:error=EPERM", 0},           {"pwrite64:error=ENOSPC:when=1", 0},
        {"pwrite64:error=EDQUOT:when=1", 0}, {"fsync:error=EIO:when=1", 0},
        {"pwrite64:error=ENOSPC", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.injected);
        Start start;
        ProgramResult r = start.traced({"-e", std::string("inject=") + c.injected});
        EXPECT_EQ(r.exit_code, c.exit_code);
        if (c.exit_code == 0) {
            EXPECT_TRUE(start.saved_today());
        } else {
            EXPECT_EQ(r.err, "\n\aUnable to save today's date.\n");
            EXPECT_EQ(start.record(), start.before);
        }
        EXPECT_EQ(start.leftovers(), std::vector<std::string>{});
    }
}

// The new file's name cannot be guessed, the files are reached through the
// directory opened at the start, and the rename is flushed to disk with
// the directory that holds it.
TEST(Crash, TheSaveUsesUnguessableNamesAndFlushesTheDirectory) {
    REQUIRE_STRACE();
    std::set<std::string> names;
    for (int round = 0; round < 2; ++round) {
        Start start;
        TempDir logs;
        ProgramResult r =
            start.traced({"-e", "trace=openat,rename,renameat,renameat2,fsync"}, logs.file("log"));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string log = read_file(logs.file("log"));
        std::smatch match;
        const std::regex held("openat\\(AT_FDCWD, \"" + start.dir.path +
                              "/?\", O_RDONLY\\|O_CLOEXEC\\|O_DIRECTORY\\) = ([0-9]+)\n");
        ASSERT_TRUE(std::regex_search(log, match, held)) << log;
        const std::string dir = match[1];
        const std::regex created("openat\\(" + dir +
                                 ", \"(\\.QUENDRAL\\.REC\\.[0-9a-f]{16}\\.new)\", "
                                 "O_WRONLY\\|O_CREAT\\|O_EXCL\\|O_NOFOLLOW\\|O_CLOEXEC");
        ASSERT_TRUE(std::regex_search(log, match, created)) << log;
        const std::string name = match[1];
        names.insert(name);
        EXPECT_EQ(log.find("AT_FDCWD, \"" + start.dir.path + "/QUENDRAL"), std::string::npos)
            << log;
        std::size_t rename_at =
            log.find("renameat(" + dir + ", \"" + name + "\", " + dir + ", \"QUENDRAL.REC\")");
        ASSERT_NE(rename_at, std::string::npos) << log;
        const std::regex flushed("openat\\(" + dir +
                                 ", \"\\.\", O_RDONLY\\|O_CLOEXEC\\|O_DIRECTORY\\) = ([0-9]+)\n"
                                 "fsync\\(([0-9]+)\\) += 0");
        std::string after = log.substr(rename_at);
        ASSERT_TRUE(std::regex_search(after, match, flushed)) << after;
        EXPECT_EQ(match[1], match[2]);
    }
    EXPECT_EQ(names.size(), 2u);
}

// A failed flush of the directory after the rename is reported: the
// record may not be on the disk.
TEST(Crash, AFailedFlushOfTheDirectoryIsReported) {
    REQUIRE_STRACE();
    Start start;
    ProgramResult r = start.traced({"-e", "inject=fsync:error=EIO:when=2"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\n\aUnable to save today's execution count.\n");
    EXPECT_TRUE(start.saved_today());
    EXPECT_EQ(start.leftovers(), std::vector<std::string>{});
}

// A read error is not the end of a file. In the record it is not taken for
// a program that never ran: the start ends before anything runs. In the
// event file the run ends before its save, so the entries not yet read
// fall due again.
TEST(Crash, AReadErrorEndsTheRunBeforeTheSave) {
    REQUIRE_STRACE();
    for (const char* name : {"QUENDRAL.REC", "QUENDRAL.DAT"}) {
        SCOPED_TRACE(name);
        Start start;
        const std::string file = start.dir.file(name);
        ProgramResult r = start.traced({"-P", file, "-e", "inject=read:error=EIO"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "\n\aUnable to read " + file + ".\n");
        EXPECT_EQ(start.record(), start.before);
        EXPECT_FALSE(file_exists(start.dir.file("ran.txt")));
    }
}

}  // namespace
