// Tests that stop or fail the program at chosen system calls with strace's
// fault injection, which needs no hook in the program: a kill at every
// system call of a run, failing saves, read errors, and what the save and
// the run's progress do on the way (the names made, the flushes).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support.h"

namespace {

#define REQUIRE_STRACE()                                                                         \
    if (!strace_works())                                                                         \
    GTEST_SKIP() << "needs strace, to stop or fail the program at a chosen system call, and it " \
                    "is missing or may not trace here"

struct Start {
    TempDir dir;
    // No field of the old record is one that today's record could hold, so
    // that a record of old and new fields shows.
    const std::string before = record_bytes(local_today_day_number() - 1, 99, 99, 3);
    std::vector<std::string> clock;  // a command that sets the program's clock, if any
    Start() {
        write_file(dir.file("QUENDRAL.REC"), before);
        write_file(dir.file("QUENDRAL.DAT"), "PERD,echo a >> ran.txt\nPERD,echo b >> ran.txt\n");
    }
    std::string record() const {
        return read_file(dir.file("QUENDRAL.REC"));
    }
    // The start of the program under strace with these options.
    Launch tracing(const std::vector<std::string>& options,
                   const std::string& log = "/dev/null") const {
        // A leak check cannot run in a traced process (sanitizer builds).
        // A clock set by a preloaded library does not come before the sanitizer.
        Launch setup{.env = {{"COMSPEC", std::nullopt},
                             {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}}};
        setup.prefix = clock;
        setup.prefix.insert(setup.prefix.end(), {"strace", "-o", log});
        setup.prefix.insert(setup.prefix.end(), options.begin(), options.end());
        return setup;
    }
    ProgramResult traced(const std::vector<std::string>& options,
                         const std::string& log = "/dev/null",
                         const std::vector<std::string>& args = {"-q"}) const {
        return run_program(quendral_command(args), dir.path, tracing(options, log));
    }
    bool saved_today() const {
        std::string now = record();
        const std::string today = record_bytes(local_today_day_number(), 0, 0, 0);
        return now.size() == 16 && now.substr(0, 4) == today.substr(0, 4) &&
               static_cast<unsigned char>(now[4]) < 24 && now.substr(5, 3) == today.substr(5, 3) &&
               static_cast<unsigned char>(now[8]) < 60 && now.substr(9, 3) == today.substr(9, 3) &&
               now.substr(12) == today.substr(12);
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& name : listing(dir.path))
            if (name.rfind(".QUENDRAL.REC.", 0) == 0) names.push_back(name);
        return names;
    }
};

// A way the record is saved: the record as the path needs it, and the
// faults injected into every run of it ("@" stands for the number of the
// save's first write, see save_write_number).
struct SavePath {
    const char* name;
    void (*prepare)(const Start& start);
    std::vector<std::string> injected;
};

// The number of a call among the run's calls of its name: the first that
// `is_it` picks, shown every line of the trace (with -y, which names each
// descriptor's file) of a run of a start made ready by `prepare`, tracing
// the calls `traced`.
int call_number(const std::function<void(const Start&)>& prepare, const std::string& traced,
                const std::string& call, const std::function<bool(const std::string&)>& is_it) {
    Start start;
    prepare(start);
    TempDir logs;
    start.traced({"-y", "-e", "trace=" + traced}, logs.file("log"));
    std::istringstream log(read_file(logs.file("log")));
    int n = 0;
    for (std::string line; std::getline(log, line);) {
        const bool counted = line.rfind(call + "(", 0) == 0;
        n += counted ? 1 : 0;
        if (is_it(line) && counted) return n;
    }
    ADD_FAILURE() << "no such " << call << " in the run";
    return 1;
}

// The number of the save's first write among the run's writes at an offset:
// the writes of the run's progress to the lock file come before it.
int save_write_number(const SavePath& path) {
    return call_number(path.prepare, "pwrite64", "pwrite64", [](const std::string& line) {
        return line.find(".QUENDRAL.LCK>") == std::string::npos;
    });
}

// The faults of the path with the number of the save's first write in place.
std::vector<std::string> injected_into(const SavePath& path) {
    std::vector<std::string> options = path.injected;
    for (std::string& option : options)
        if (std::size_t at = option.find('@'); at != std::string::npos)
            option.replace(at, 1, std::to_string(save_write_number(path)));
    return options;
}

void plain_record(const Start&) {}

// A second name: the record is rewritten where it is, both names see it.
void hard_linked_record(const Start& start) {
    ASSERT_EQ(link(start.dir.file("QUENDRAL.REC").c_str(), start.dir.file("other.REC").c_str()), 0);
}

void symbolic_link_to_the_record(const Start& start) {
    ASSERT_EQ(rename(start.dir.file("QUENDRAL.REC").c_str(), start.dir.file("real.REC").c_str()),
              0);
    ASSERT_EQ(symlink("real.REC", start.dir.file("QUENDRAL.REC").c_str()), 0);
}

// A rename would drop the access list; the save may keep it in place.
void record_with_an_access_list(const Start& start) {
    ASSERT_EQ(
        system(("setfacl -m u:nobody:r " + shell_quoted(start.dir.file("QUENDRAL.REC"))).c_str()),
        0);
}

bool access_lists_work() {
    static int works = -1;
    if (works < 0) {
        TempDir dir;
        write_file(dir.file("f"), "");
        works = system(("setfacl -m u:nobody:r " + shell_quoted(dir.file("f")) + " 2>/dev/null")
                           .c_str()) == 0;
    }
    return works == 1;
}

const SavePath SAVE_PATHS[] = {
    {"the normal save", plain_record, {}},
    {"a record with two names", hard_linked_record, {}},
    {"a symbolic link to the record", symbolic_link_to_the_record, {}},
    // The new file's write finds the disk full, the record is then
    // rewritten in place.
    {"a full disk", plain_record, {"-e", "inject=pwrite64:error=ENOSPC:when=@"}},
    {"a record with an access list", record_with_an_access_list, {}},
};

// The system calls of a traced start, in order, as strace names them.
std::vector<std::string> system_calls_of(const Start& start,
                                         const std::vector<std::string>& options) {
    TempDir logs;
    start.traced(options, logs.file("log"));
    std::vector<std::string> names;
    std::istringstream log(read_file(logs.file("log")));
    static const std::regex call("^([a-z0-9_]+)\\(");
    std::smatch match;
    for (std::string line; std::getline(log, line);)
        if (std::regex_search(line, match, call)) names.push_back(match[1]);
    return names;
}

// The system calls of one run on the path, in order.
std::vector<std::string> system_calls_of_a_run(const SavePath& path) {
    Start start;
    path.prepare(start);
    return system_calls_of(start, injected_into(path));
}

// The command line a start names as the one a cut-off run was cut off in.
std::string named_as_cut_off(const std::string& err) {
    const std::string heading = "Cut off while it ran, not run again:\n";
    std::size_t at = err.find(heading);
    if (at == std::string::npos) return "";
    at += heading.size();
    return err.substr(at, err.find('\n', at) - at);
}

// Each entry "echo <letter> >> ran.txt" ran once, or not at all when a
// start named it as the command a run was cut off in; never twice. A named
// command may also have run whole before the kill.
void expect_once_unless_named(const std::string& ran, const std::string& letters,
                              const std::set<std::string>& named, const std::string& context) {
    for (char letter : letters) {
        const auto times = static_cast<std::size_t>(std::count(ran.begin(), ran.end(), letter));
        const std::string command = std::string("echo ") + letter + " >> ran.txt";
        EXPECT_TRUE(times == 1 || (times == 0 && named.count(command) == 1))
            << command << " ran " << times << " times; ran: " << testing::PrintToString(ran) << "\n"
            << context;
    }
}

// After a kill at any system call, the record is the old one or the whole
// new one, and a new file that the kill left is removed by the next save.
// Across the killed start and the next one, each of the two daily entries
// runs once, or not at all when the next start names it as the command the
// kill cut off; never twice, and a third start runs neither again. So for
// each way the record is saved.
TEST(Crash, AKillAtAnySystemCallRunsEachEntryAtMostOnce) {
    REQUIRE_STRACE();
    for (const SavePath& path : SAVE_PATHS) {
        SCOPED_TRACE(path.name);
        if (path.prepare == record_with_an_access_list && !access_lists_work()) continue;
        std::vector<std::string> calls = system_calls_of_a_run(path);
        const std::vector<std::string> injected = injected_into(path);
        ASSERT_GT(calls.size(), 10u);
        // Up to the last command's end, every path makes the same calls and
        // none touches the record: the normal save is killed at each of
        // them, the other paths only from there on, where they differ.
        const bool every_call = &path == &SAVE_PATHS[0];
        const auto save_begins = std::find(calls.rbegin(), calls.rend(), "wait4").base();
        ASSERT_NE(save_begins, calls.begin()) << "no command ran";
        std::map<std::string, int> seen;
        int saved = 0, finished = 0, named = 0;
        for (auto call = calls.begin(); call != calls.end(); ++call) {
            const std::string& name = *call;
            int nth = ++seen[name];
            if (!every_call && call < save_begins) continue;
            SCOPED_TRACE(name + " #" + std::to_string(nth));
            // strace keeps one fault per system call: a kill at a write
            // would replace the full disk's failed write.
            if (!injected.empty() && name == "pwrite64") continue;
            Start start;
            path.prepare(start);
            std::vector<std::string> options = injected;
            options.insert(options.end(),
                           {"-e", "trace=" + name, "-e",
                            "inject=" + name + ":signal=KILL:when=" + std::to_string(nth)});
            start.traced(options);
            bool new_record = start.record() != start.before;
            if (new_record) {
                ASSERT_TRUE(start.saved_today()) << testing::PrintToString(start.record());
            }
            if (path.prepare == hard_linked_record) {
                EXPECT_EQ(read_file(start.dir.file("other.REC")), start.record());
            }
            if (path.prepare == symbolic_link_to_the_record) {
                EXPECT_TRUE(std::filesystem::is_symlink(start.dir.file("QUENDRAL.REC")));
            }
            // The kit waits for what the kill left running: ran.txt is whole.
            ProgramResult next = run_quendral(start.dir.path);
            ASSERT_EQ(next.exit_code, 0) << next.err;
            // Once the record is saved, the run is over: its note is stale.
            if (new_record) {
                EXPECT_EQ(next.err.find("The last run was cut off"), std::string::npos) << next.err;
            }
            saved += new_record;
            finished += next.err.find("The last run was cut off") != std::string::npos;
            const std::string cut_off = named_as_cut_off(next.err);
            named += !cut_off.empty();
            const std::string ran = read_file(start.dir.file("ran.txt"));
            expect_once_unless_named(ran, "ab", {cut_off}, next.err);
            ProgramResult third = run_quendral(start.dir.path, {"-q"});
            EXPECT_EQ(third.exit_code, 0) << third.err;
            EXPECT_EQ(third.err, "");
            EXPECT_EQ(read_file(start.dir.file("ran.txt")), ran);
            EXPECT_EQ(start.record().substr(0, 4),
                      record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
            EXPECT_EQ(start.leftovers(), std::vector<std::string>{});
        }
        // Kills in the save keep the new record; on the normal path, kills
        // while the commands run leave a run the next start finishes.
        EXPECT_GT(saved, 0);
        if (every_call) {
            EXPECT_GT(finished, 0);
            EXPECT_GT(named, 0);
        }
    }
}

// Each failing step of the normal save leads to the record rewritten in
// place; only when that fails too does the save fail. No new file is left.
// A save that fails after the commands leaves the run's progress, and the
// next start runs none of them again; a disk that takes no write at all
// fails the first command's progress, before anything runs.
TEST(Crash, EveryFailingStepOfTheSaveFindsAnotherWay) {
    REQUIRE_STRACE();
    struct Case {
        const char* injected;  // "@": the number of the save's first write
        const char* message;   // of a failed start
    };
    const Case cases[] = {
        {"rename:error=EXDEV", nullptr},
        {"rename:error=EBUSY", nullptr},
        {"rename:error=EPERM", nullptr},
        {"pwrite64:error=ENOSPC:when=@", nullptr},
        {"pwrite64:error=EDQUOT:when=@", nullptr},
        {"fsync:error=EIO:when=1", nullptr},
        {"pwrite64:error=ENOSPC:when=@+", "\n\aUnable to save today's date.\n"},
        {"pwrite64:error=ENOSPC", "\n\aUnable to save the run's progress.\n"},
        {"fdatasync:error=EIO", "\n\aUnable to save the run's progress.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.injected);
        Start start;
        const SavePath path{"", plain_record, {"-e", std::string("inject=") + c.injected}};
        ProgramResult r = start.traced(injected_into(path));
        EXPECT_EQ(r.exit_code, c.message ? 1 : 0);
        if (c.message == nullptr) {
            EXPECT_TRUE(start.saved_today());
            EXPECT_EQ(read_file(start.dir.file("ran.txt")), "a\nb\n");
        } else {
            EXPECT_EQ(r.err, c.message);
            EXPECT_EQ(start.record(), start.before);
            ProgramResult next = run_quendral(start.dir.path, {"-q"});
            EXPECT_EQ(next.exit_code, 0) << next.err;
            EXPECT_EQ(next.err, "");
            EXPECT_EQ(read_file(start.dir.file("ran.txt")), "a\nb\n");
            EXPECT_EQ(start.record().substr(0, 4),
                      record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
        }
        EXPECT_EQ(start.leftovers(), std::vector<std::string>{});
    }
}

// Rewritten in place, the record is one write of 16 bytes at its start:
// no kill and no full disk can leave part of the new record. A failed
// write is reported as one of the date and leaves the old record.
TEST(Crash, TheRecordRewrittenInPlaceIsOneWrite) {
    REQUIRE_STRACE();
    // On the clock, and today at a minute 34, a byte that the trace shows as \".
    std::vector<std::vector<std::string>> clocks = {{}};
    if (faketime_works()) {
        std::time_t now = std::time(nullptr);
        char at[32];
        std::strftime(at, sizeof at, "%Y-%m-%d 10:34:10", std::localtime(&now));
        clocks.push_back(clock_at(at));
    }
    for (const auto& clock : clocks)
        for (const SavePath& path : {SAVE_PATHS[1], SAVE_PATHS[3]}) {
            SCOPED_TRACE(std::string(path.name) + (clock.empty() ? "" : ", at 10:34"));
            Start start;
            start.clock = clock;
            path.prepare(start);
            TempDir logs;
            std::vector<std::string> options = injected_into(path);
            options.insert(options.end(), {"-y", "-e", "trace=pwrite64"});
            ProgramResult r = start.traced(options, logs.file("log"));
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(start.saved_today());
            std::string log = read_file(logs.file("log"));
            // The bytes are shown as a C string, a quote among them as \".
            // The writes of the run's progress go to the lock file.
            static const std::regex write(
                "pwrite64\\([0-9]+(<[^\n]*?>)?, \"(?:[^\"\\\\]|\\\\.)*\", ([0-9]+), "
                "([0-9]+)\\) = ");
            std::vector<std::string> writes;
            for (std::sregex_iterator at(log.begin(), log.end(), write), end; at != end; ++at)
                if ((*at)[1].str().find(".QUENDRAL.LCK>") == std::string::npos)
                    writes.push_back((*at)[2].str() + " at " + (*at)[3].str());
            // With a full disk the new file's write failed first.
            std::vector<std::string> expected(path.injected.empty() ? 1 : 2, "16 at 0");
            EXPECT_EQ(writes, expected) << log;
        }
    Start start;
    hard_linked_record(start);
    const SavePath failing{"", hard_linked_record, {"-e", "inject=pwrite64:error=ENOSPC:when=@+"}};
    ProgramResult r = start.traced(injected_into(failing));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\n\aUnable to save today's date.\n");
    EXPECT_EQ(start.record(), start.before);
    EXPECT_EQ(read_file(start.dir.file("other.REC")), start.before);
}

// A command that cannot be started once the run is under way (no process
// left to make) is reported, and the run goes on to the next and the save.
TEST(Crash, ACommandThatCannotStartIsReportedAndTheRunGoesOn) {
    REQUIRE_STRACE();
    Start start;
    write_file(start.dir.file("QUENDRAL.DAT"),
               "AWS,echo first >> ran.txt\nPERD,echo daily >> ran.txt\n");
    ProgramResult r = start.traced({"-e", "inject=clone,clone3,fork,vfork:error=EAGAIN:when=1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.rfind("\n\a*** Error, Code: -1 ***\n: /", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": Resource temporarily unavailable\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(start.dir.file("ran.txt")), "daily\n");
    EXPECT_TRUE(start.saved_today());
}

// The number of the first `call` after the run's first command has ended,
// among the run's calls of that name, in a run of `events`.
int first_call_after_a_command(const std::string& events, const std::string& call) {
    return call_number(
        [&](const Start& start) { write_file(start.dir.file("QUENDRAL.DAT"), events); },
        call + ",wait4", call,
        [ended = false](const std::string& line) mutable {
            return ended = ended || line.rfind("wait4(", 0) == 0;
        });
}

// Whether the process ignores SIGINT now.
bool ignores_interrupt(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
    return false;
}

// Whether the process is in the system call `number` now (held there by
// strace, say).
bool in_system_call(pid_t pid, long number) {
    std::istringstream call(read_file("/proc/" + std::to_string(pid) + "/syscall"));
    long now = -1;
    return call >> now && now == number;
}

// Waits until the program that strace (`started`) traces is held in the
// system call `number`: still in it a moment later.
void wait_until_held_in(const StartedProgram& started, long number) {
    const std::string tracer = std::to_string(started.pid);
    for (int i = 0; i < 600; ++i) {
        std::istringstream children(read_file("/proc/" + tracer + "/task/" + tracer + "/children"));
        pid_t program = 0;
        if (children >> program && in_system_call(program, number)) {
            usleep(50000);
            if (in_system_call(program, number)) return;
        }
        usleep(5000);
    }
    ADD_FAILURE() << "the program was never held in system call " << number;
}

// Ctrl-C ends only a command while it runs; once it has ended, SIGINT is
// back at its default and ends the run, as at any moment outside a command
// (here while the run notes the command's end). The next start finishes
// that run: the command that ran is not run again, the next one runs.
TEST(Crash, CtrlCAfterACommandEndsTheRunAndTheNextStartFinishesIt) {
    REQUIRE_STRACE();
    const std::string events = "PERD,echo $PPID >> pid.txt\nPERD,echo b >> ran.txt\n";
    const int end_noted = first_call_after_a_command(events, "pwrite64");
    Start start;
    write_file(start.dir.file("QUENDRAL.DAT"), events);
    StartedProgram started = start_program(
        quendral_command({"-q"}), start.dir.path,
        start.tracing({"-e", "trace=pwrite64", "-e",
                       "inject=pwrite64:delay_enter=3000000:when=" + std::to_string(end_noted)}));
    // The first command names the program, its parent; SIGINT is ignored
    // until that command has ended.
    std::string pid;
    for (int i = 0; i < 2000 && !(pid = read_file(start.dir.file("pid.txt"))).ends_with('\n'); ++i)
        usleep(5000);
    ASSERT_TRUE(pid.ends_with('\n'));
    const pid_t program = std::stoi(pid);
    // Sent while the end is being noted, so that the end is noted.
    for (int i = 0;
         i < 400 && (ignores_interrupt(program) || !in_system_call(program, SYS_pwrite64)); ++i)
        usleep(5000);
    kill(program, SIGINT);
    ProgramResult r = wait_program(started);
    EXPECT_EQ(r.exit_code, 128 + SIGINT);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(start.dir.file("ran.txt")));
    EXPECT_EQ(start.record(), start.before);
    ProgramResult next = run_quendral(start.dir.path);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_NE(next.err.find("The last run was cut off; what it had not started runs now.\n"),
              std::string::npos)
        << next.err;
    EXPECT_EQ(next.err.find("Cut off while it ran"), std::string::npos) << next.err;
    EXPECT_EQ(read_file(start.dir.file("pid.txt")), pid);
    EXPECT_EQ(read_file(start.dir.file("ran.txt")), "b\n");
    EXPECT_EQ(start.record().substr(0, 4),
              record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
}

// The text as a pattern that matches only itself: a temporary directory
// taken from TMPDIR may hold any character.
std::string regex_escaped(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern += '\\';
        pattern += c;
    }
    return pattern;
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
        const std::regex held("openat\\(AT_FDCWD, \"" + regex_escaped(start.dir.path) +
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

// A lock file that a start makes holds the notes of its run: its name is
// on the disk (the directory flushed) before the first note is flushed,
// else a power cut could take the file and the note away and the run's
// commands would run again.
TEST(Crash, AMadeLockFileIsOnTheDiskBeforeTheFirstNote) {
    REQUIRE_STRACE();
    Start start;
    ASSERT_FALSE(file_exists(start.dir.file(".QUENDRAL.LCK")));
    TempDir logs;
    ProgramResult r = start.traced({"-e", "trace=openat,fsync,fdatasync"}, logs.file("log"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string log = read_file(logs.file("log"));
    std::smatch match;
    const std::regex made("openat\\(([0-9]+), \"\\.QUENDRAL\\.LCK\", O_RDWR\\|O_CREAT");
    ASSERT_TRUE(std::regex_search(log, match, made)) << log;
    const std::string dir = match[1];
    const std::string after = log.substr(static_cast<std::size_t>(match.position(0)));
    const std::size_t first_note = after.find("fdatasync(");
    ASSERT_NE(first_note, std::string::npos) << log;
    const std::regex flushed("openat\\(" + dir +
                             ", \"\\.\", O_RDONLY\\|O_CLOEXEC\\|O_DIRECTORY\\) = ([0-9]+)\n"
                             "fsync\\(([0-9]+)\\) += 0");
    const std::string before_note = after.substr(0, first_note);
    ASSERT_TRUE(std::regex_search(before_note, match, flushed)) << log;
    EXPECT_EQ(match[1], match[2]);
}

// Each command starts only once the note of its start is on the disk: the
// write to the lock file and its flush come before the command's process,
// and the end is noted after it, without a flush.
TEST(Crash, TheProgressIsOnTheDiskBeforeTheCommandStarts) {
    REQUIRE_STRACE();
    Start start;
    TempDir logs;
    ProgramResult r =
        start.traced({"-y", "-e", "trace=pwrite64,fdatasync,fsync,clone,clone3,fork,vfork,wait4"},
                     logs.file("log"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream log(read_file(logs.file("log")));
    // One letter a call: w a write to the lock file, f its flush, s a
    // process started, e a command waited for.
    std::string calls;
    for (std::string line; std::getline(log, line);) {
        const bool lock = line.find(".QUENDRAL.LCK>") != std::string::npos;
        if (line.rfind("pwrite64(", 0) == 0 && lock) calls += 'w';
        if (line.rfind("fdatasync(", 0) == 0 && lock) calls += 'f';
        if (line.rfind("clone", 0) == 0 || line.rfind("fork", 0) == 0 ||
            line.rfind("vfork", 0) == 0)
            calls += 's';
        if (line.rfind("wait4(", 0) == 0) calls += 'e';
    }
    // Room for the note, then for each of the two commands its entry (the
    // first time with the header), the flush, the command, its end noted;
    // after the save the note cleared.
    EXPECT_EQ(calls,
              "w"
              "wwfsew"
              "wfsew"
              "w")
        << read_file(logs.file("log"));
}

// A lock file of the user's, mode 0600, where the start's look finds it.
void users_lock_file(const Start& start) {
    const std::string lock = start.dir.file(".QUENDRAL.LCK");
    write_file(lock, "");
    chmod(lock.c_str(), 0600);
}

// Whether the line of the trace names the lock file.
bool names_the_lock(const std::string& line) {
    return line.find("\".QUENDRAL.LCK\"") != std::string::npos;
}

// Whether the line of the trace is the start's attempt at the guard's lock.
bool takes_the_guard(const std::string& line) {
    return line.find("F_OFD_SETLK") != std::string::npos;
}

// A lock file replaced by another copy mending it, at two moments of a
// start: after the start looked at the old file and before it opened it,
// and after it opened the old one and before it locked it. Either way the
// start finds that the name no longer leads to the file it looked at,
// looks again, and meets the copy that holds the new one: it runs nothing
// and does not start without a guard.
TEST(Crash, ALockFileReplacedAfterTheLookIsLookedAtAgain) {
    REQUIRE_STRACE();
    struct Window {
        const char* name;
        std::vector<std::string> held_at;  // strace's options that hold the start there
        long call;
    };
    const int opening = call_number(users_lock_file, "openat", "openat", names_the_lock);
    const int locking = call_number(users_lock_file, "fcntl", "fcntl", takes_the_guard);
    const Window windows[] = {
        {"before it is opened",
         {"-e", "trace=openat", "-e",
          "inject=openat:delay_enter=1000000:when=" + std::to_string(opening)},
         SYS_openat},
        {"before it is locked",
         {"-e", "trace=fcntl", "-e",
          "inject=fcntl:delay_enter=1000000:when=" + std::to_string(locking)},
         SYS_fcntl},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        Start start;
        users_lock_file(start);
        const std::string lock = start.dir.file(".QUENDRAL.LCK");
        StartedProgram started =
            start_program(quendral_command(), start.dir.path, start.tracing(w.held_at));
        wait_until_held_in(started, w.call);
        const std::string fresh = start.dir.file("fresh");
        write_file(fresh, "");
        chmod(fresh.c_str(), 0600);
        int held = open(fresh.c_str(), O_RDWR);
        ASSERT_TRUE(take_guard_lock(held));
        ASSERT_EQ(rename(fresh.c_str(), lock.c_str()), 0);
        ProgramResult r = wait_program(started);
        close(held);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.err.ends_with(BUSY)) << r.err;
        EXPECT_EQ(r.err.find("without a guard"), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(start.dir.file("ran.txt")));
        EXPECT_EQ(start.record(), start.before);
    }
}

// The descriptors of the read locks the tests hold on lock files, as a
// reader of another user's would; closed when the test ends.
std::vector<int> readers;

void let_the_readers_go() {
    for (int fd : readers) close(fd);
    readers.clear();
}

// The user's lock file readable by all, as `chmod -R go+rX` leaves it, and
// read-locked by a reader.
void read_locked_lock_file(const Start& start) {
    users_lock_file(start);
    const std::string lock = start.dir.file(".QUENDRAL.LCK");
    ASSERT_EQ(chmod(start.dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    int fd = open(lock.c_str(), O_RDONLY);
    ASSERT_TRUE(take_guard_lock(fd, true));
    readers.push_back(fd);
}

// A start that has found the lock file held by a reader is held as it asks
// whose lock that is, while another copy replaces the file and runs. Once
// it goes on, it finds that the name no longer leads to the file it judged
// and meets the copy that holds the new one: the entries run once.
TEST(Crash, AReplacementLooksAgainAtTheFileItReplaces) {
    REQUIRE_STRACE();
    const int asking = call_number(
        read_locked_lock_file, "fcntl", "fcntl",
        [](const std::string& line) { return line.find("F_OFD_GETLK") != std::string::npos; });
    Start start;
    read_locked_lock_file(start);
    write_file(start.dir.file("QUENDRAL.DAT"),
               "PERD,echo a >> ran.txt; " + held_command() + "\nPERD,echo b >> ran.txt\n");
    StartedProgram judging = start_program(
        quendral_command(), start.dir.path,
        start.tracing({"-e", "trace=fcntl", "-e",
                       "inject=fcntl:delay_enter=4000000:when=" + std::to_string(asking)}));
    wait_until_held_in(judging, SYS_fcntl);
    StartedProgram replacing = start_program(quendral_command({"-q"}), start.dir.path,
                                             {.env = {{"COMSPEC", std::nullopt}}});
    for (int i = 0; i < 2000 && !file_exists(start.dir.file("started")); ++i) usleep(5000);
    ProgramResult held_off = wait_program(judging);
    write_file(start.dir.file("go"), "");
    ProgramResult ran = wait_program(replacing);
    let_the_readers_go();
    EXPECT_EQ(held_off.exit_code, 0) << held_off.err;
    EXPECT_TRUE(held_off.err.ends_with(BUSY)) << held_off.err;
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(read_file(start.dir.file("ran.txt")), "a\nb\n");
    EXPECT_TRUE(start.saved_today());
}

// Copies that replace the same lock file meet at the new file's name: one
// held by strace as it swaps its new file in, a second start finds that
// new file locked by it and is held off at once, running nothing; the
// first then runs the entries once.
TEST(Crash, CopiesReplacingTheSameLockFileMeetAtOneName) {
    REQUIRE_STRACE();
    Start start;
    read_locked_lock_file(start);
    StartedProgram swapping =
        start_program(quendral_command({"-q"}), start.dir.path,
                      start.tracing({"-e", "trace=renameat2", "-e",
                                     "inject=renameat2:delay_enter=2000000:when=1"}));
    wait_until_held_in(swapping, SYS_renameat2);
    ProgramResult second = run_quendral(start.dir.path);
    EXPECT_FALSE(file_exists(start.dir.file("ran.txt")));
    ProgramResult first = wait_program(swapping);
    let_the_readers_go();
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(second.err.ends_with(BUSY)) << second.err;
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(read_file(start.dir.file("ran.txt")), "a\nb\n");
}

// quendral-plan started while a start holds the guard, here before that
// start has noted anything (held by strace at its first write): it says
// that a run is in progress and plans from the run that start records, so
// the daily entries are not due now.
TEST(Crash, ThePlanDuringAStartPlansFromTheRunItRecords) {
    REQUIRE_STRACE();
    Start start;
    StartedProgram running =
        start_program(quendral_command({"-q"}), start.dir.path,
                      start.tracing({"-e", "trace=pwrite64", "-e",
                                     "inject=pwrite64:delay_enter=2000000:when=1"}));
    wait_until_held_in(running, SYS_pwrite64);
    ProgramResult plan = run_plan(start.dir.path);
    ProgramResult ran = wait_program(running);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    expect_plan_of_a_run_in_progress(plan);
    EXPECT_EQ(plan.out.find("now\n"), std::string::npos) << plan.out;
    EXPECT_EQ(read_file(start.dir.file("ran.txt")), "a\nb\n");
}

// A start that replaces a lock file a reader holds a lock on, killed at each
// system call of its run: the next start is guarded (it takes the new file,
// or takes over the replacement the kill left), runs each entry once, or
// not the one the kill's note names, and leaves no new file behind.
TEST(Crash, AKillWhileTheLockFileIsReplacedLeavesAGuard) {
    REQUIRE_STRACE();
    const SavePath path{"a replacement", read_locked_lock_file, {}};
    const std::vector<std::string> calls = system_calls_of_a_run(path);
    std::map<std::string, int> seen;
    int replaced = 0;
    for (const std::string& name : calls) {
        const int nth = ++seen[name];
        SCOPED_TRACE(name + " #" + std::to_string(nth));
        Start start;
        read_locked_lock_file(start);
        const std::string lock = start.dir.file(".QUENDRAL.LCK");
        struct stat before {};
        ASSERT_EQ(lstat(lock.c_str(), &before), 0);
        start.traced({"-e", "trace=" + name, "-e",
                      "inject=" + name + ":signal=KILL:when=" + std::to_string(nth)});
        ProgramResult next = run_quendral(start.dir.path, {"-q"});
        EXPECT_EQ(next.exit_code, 0) << next.err;
        // Killed once a command's start is noted, that command is named and
        // not run again; it may have run whole before the kill.
        EXPECT_EQ(next.err.find("without a guard"), std::string::npos) << next.err;
        expect_once_unless_named(read_file(start.dir.file("ran.txt")), "ab",
                                 {named_as_cut_off(next.err)}, next.err);
        struct stat after {};
        ASSERT_EQ(lstat(lock.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        replaced += after.st_ino != before.st_ino;
        EXPECT_EQ(
            listing(start.dir.path),
            (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.DAT", "QUENDRAL.REC", "ran.txt"}));
    }
    let_the_readers_go();
    EXPECT_GT(replaced, 0);
}

// A copy started at the same moment can make the lock file between this
// start's look at the name and its creation of the file, as if the look,
// injected here, found nothing: the creation then finds the name taken and
// the start looks again. The user's lock file is used as it is; a FIFO
// planted there is not opened, and the start goes on without a guard.
TEST(Crash, ALockFileMadeBetweenTheLookAndTheCreationIsLookedAtAgain) {
    REQUIRE_STRACE();
    struct Case {
        const char* name;
        void (*prepare)(const Start& start);
        std::string without_guard;  // what the start says, if anything
    };
    const Case cases[] = {
        {"the user's lock file", users_lock_file, ""},
        {"a FIFO",
         [](const Start& start) {
             const std::string lock = start.dir.file(".QUENDRAL.LCK");
             ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
             chmod(lock.c_str(), 0644);  // whatever the umask
         },
         "Starting without a guard: .QUENDRAL.LCK is not a regular file.\n"},
    };
    const int look = call_number(plain_record, "newfstatat", "newfstatat", names_the_lock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start start;
        c.prepare(start);
        const std::string lock = start.dir.file(".QUENDRAL.LCK");
        struct stat before {};
        ASSERT_EQ(lstat(lock.c_str(), &before), 0);
        ProgramResult r =
            start.traced({"-e", "trace=newfstatat", "-e",
                          "inject=newfstatat:error=ENOENT:when=" + std::to_string(look)},
                         "/dev/null", {});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(start.dir.file("ran.txt")), "a\nb\n");
        if (c.without_guard.empty()) {
            EXPECT_EQ(r.err.find("Starting without a guard"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(c.without_guard), std::string::npos) << r.err;
        }
        struct stat after {};
        ASSERT_EQ(lstat(lock.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

// The lock file is opened only when it is the file the look found: one
// swapped for a FIFO between the look and the open (here while the open
// waits) is not used; the start looks again, finds no regular file and
// goes on without a guard.
TEST(Crash, ALockFileSwappedBeforeItIsOpenedIsNotUsed) {
    REQUIRE_STRACE();
    const int open = call_number(users_lock_file, "openat", "openat", names_the_lock);
    Start start;
    users_lock_file(start);
    StartedProgram started = start_program(
        quendral_command(), start.dir.path,
        start.tracing({"-e", "trace=openat", "-e",
                       "inject=openat:delay_enter=2000000:when=" + std::to_string(open)}));
    wait_until_held_in(started, SYS_openat);
    const std::string lock = start.dir.file(".QUENDRAL.LCK"), fifo = start.dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    chmod(fifo.c_str(), 0644);
    ASSERT_EQ(rename(fifo.c_str(), lock.c_str()), 0);
    ProgramResult r = wait_program(started);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Starting without a guard: .QUENDRAL.LCK is not a regular file.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(start.dir.file("ran.txt")), "a\nb\n");
    struct stat info {};
    ASSERT_EQ(lstat(lock.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A failed flush of the directory after the rename is reported: the
// record may not be on the disk. (The first flush is the directory's once
// the lock file is made, the second the new record's.)
TEST(Crash, AFailedFlushOfTheDirectoryIsReported) {
    REQUIRE_STRACE();
    Start start;
    ProgramResult r = start.traced({"-e", "inject=fsync:error=EIO:when=3"});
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

// ---- power cuts and the finishing start -------------------------------------

const std::string THREE_DAILY =
    "PERD,echo a >> ran.txt\nPERD,echo b >> ran.txt\nPERD,echo c >> ran.txt\n";

// The starts the walks below take, each after what `prepare` leaves.
struct Before {
    const char* name;
    void (*prepare)(const Start& start);
};

// A first start in the directory: no lock file yet.
void first_start(const Start& start) {
    write_file(start.dir.file("QUENDRAL.DAT"), THREE_DAILY);
}

// A complete run yesterday left its cleared note in the lock file, with
// entries of its own where today's go.
void after_a_complete_run(const Start& start) {
    first_start(start);
    ASSERT_EQ(run_quendral(start.dir.path, {"-q"}).exit_code, 0);
    std::filesystem::remove(start.dir.file("ran.txt"));
    write_file(start.dir.file("QUENDRAL.REC"), start.before);
}

// A run killed while its second command ran: the start after it finishes it.
void after_a_cut_off_run(const Start& start) {
    first_start(start);
    start.traced({"-e", "trace=wait4", "-e", "inject=wait4:signal=KILL:when=2"});
    ASSERT_EQ(read_file(start.dir.file("ran.txt")), "a\nb\n");
    ASSERT_EQ(start.record(), start.before);
}

const Before BEFORE[] = {
    {"a first start", first_start},
    {"a start after a complete run", after_a_complete_run},
    {"a start that finishes a cut-off run", after_a_cut_off_run},
};

// After the start was stopped, two more starts: across all of them each
// daily entry ran at most once, and once unless a later start named it as
// the command a run was cut off in; the last start runs nothing.
void expect_each_entry_once_or_named(const Start& start) {
    std::set<std::string> named;
    for (int later = 0; later < 2; ++later) {
        ProgramResult r = run_quendral(start.dir.path, {"-q"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (later == 1) {
            EXPECT_EQ(r.err, "");
        }
        if (const std::string cut_off = named_as_cut_off(r.err); !cut_off.empty())
            named.insert(cut_off);
    }
    expect_once_unless_named(read_file(start.dir.file("ran.txt")), "abc", named, "");
    EXPECT_EQ(start.record().substr(0, 4),
              record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
}

// A write of a run, as the trace shows it: its number among the run's
// writes, its length, and the flush after it (its name and number), if any.
struct Write {
    int number = 0;
    std::string length;
    std::string flush;
    int flush_number = 0;
};

std::vector<Write> writes_of_a_run(const Before& before) {
    Start start;
    before.prepare(start);
    TempDir logs;
    start.traced({"-e", "trace=pwrite64,fdatasync,fsync"}, logs.file("log"));
    std::istringstream log(read_file(logs.file("log")));
    std::vector<Write> writes;
    std::map<std::string, int> flushes;
    for (std::string line; std::getline(log, line);) {
        const std::size_t result = line.rfind(" = ");
        if (result == std::string::npos) continue;
        if (line.rfind("pwrite64(", 0) == 0) {
            Write write;
            write.number = static_cast<int>(writes.size()) + 1;
            write.length = line.substr(result + 3);
            writes.push_back(write);
            continue;
        }
        const std::string name = line.substr(0, line.find('('));
        const int n = ++flushes[name];
        for (Write& write : writes)
            if (write.flush.empty()) write = {write.number, write.length, name, n};
    }
    return writes;
}

// A power cut: one write of the start is lost (the system says it was
// made), the later ones reach the disk, and the power fails at the flush
// after it. Whatever the write, no entry runs twice, and each runs or is
// named; so for a first start, a start after a complete run and one that
// finishes a cut-off run.
TEST(Crash, APowerCutAfterAnyLostWriteRunsEachEntryAtMostOnce) {
    REQUIRE_STRACE();
    for (const Before& before : BEFORE) {
        const std::vector<Write> writes = writes_of_a_run(before);
        ASSERT_GT(writes.size(), 4u) << before.name;
        for (const Write& write : writes) {
            SCOPED_TRACE(std::string(before.name) + ", write #" + std::to_string(write.number) +
                         " lost");
            Start start;
            before.prepare(start);
            std::vector<std::string> options = {
                "-e", "trace=pwrite64,fdatasync,fsync", "-e",
                "inject=pwrite64:retval=" + write.length + ":when=" + std::to_string(write.number)};
            if (!write.flush.empty())
                options.insert(options.end(),
                               {"-e", "inject=" + write.flush + ":signal=KILL:when=" +
                                          std::to_string(write.flush_number)});
            start.traced(options);
            expect_each_entry_once_or_named(start);
        }
    }
}

// The start that finishes a cut-off run, killed at any of its system
// calls: nothing runs twice, and what neither start ran is named.
TEST(Crash, AKillAtAnySystemCallOfAFinishingStartRunsEachEntryAtMostOnce) {
    REQUIRE_STRACE();
    std::vector<std::string> calls;
    {
        Start start;
        after_a_cut_off_run(start);
        calls = system_calls_of(start, {});
    }
    ASSERT_GT(calls.size(), 10u);
    std::map<std::string, int> seen;
    for (const std::string& name : calls) {
        const int nth = ++seen[name];
        SCOPED_TRACE(name + " #" + std::to_string(nth));
        Start start;
        after_a_cut_off_run(start);
        start.traced({"-e", "trace=" + name, "-e",
                      "inject=" + name + ":signal=KILL:when=" + std::to_string(nth)});
        expect_each_entry_once_or_named(start);
    }
}

// A save cut off leaves its new file beside the record. The directory is
// read for such files only where a note was kept: a start that runs
// nothing and finds no note leaves them, the next start that notes a
// command removes them.
TEST(Crash, LeftoversAreLookedForWhereANoteWasKept) {
    REQUIRE_STRACE();
    Start start;
    const std::string left = ".QUENDRAL.REC.0123456789abcdef.new";
    write_file(start.dir.file(left), "left");
    write_file(start.dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number(), 7, 5, 0));
    const std::string log = start.dir.file("trace.txt");
    ProgramResult idle = start.traced({"-e", "trace=getdents64"}, log);
    ASSERT_EQ(idle.exit_code, 0) << idle.err;
    EXPECT_EQ(read_file(log).find("getdents64"), std::string::npos) << read_file(log);
    EXPECT_EQ(start.leftovers(), std::vector<std::string>{left});
    write_file(start.dir.file("QUENDRAL.REC"), start.before);
    ProgramResult due = start.traced({"-e", "trace=getdents64"}, log);
    ASSERT_EQ(due.exit_code, 0) << due.err;
    EXPECT_NE(read_file(log).find("getdents64"), std::string::npos);
    EXPECT_EQ(read_file(start.dir.file("ran.txt")), "a\nb\n");
    EXPECT_EQ(start.leftovers(), std::vector<std::string>{});
}

}  // namespace
