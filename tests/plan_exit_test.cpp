// quendral-plan started as a user starts it: every exit status its manual
// gives, each case's messages and report compared with a golden transcript.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "support.h"

namespace {

const std::string TRANSCRIPT = "plan/exit_status.txt";

// A Tuesday, two days after the record's last run.
const std::string NOW = "2026-12-22 10:00:00";
// Sunday 20 December 2026, so the days after the last run up to NOW are Monday the 21st and
// Tuesday the 22nd.
const int32_t LAST_RUN = day_number(2026, 12, 20);

// One case: the files it starts from, the arguments, how the program is
// started, and why it cannot run here ("" when it can).
struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const std::string& dir)> prepare;
    // An empty function means there is nothing to set up for the launch. The test checks this and
    // cannot_run before calling them, since calling an empty std::function throws.
    std::function<void(const std::string& dir, Launch& setup)> launch = nullptr;
    std::function<std::string()> cannot_run = nullptr;
};

void write_events(const std::string& dir, const std::string& text) {
    write_file(dir + "/QUENDRAL.DAT", text);
}

void write_record(const std::string& dir, int32_t day) {
    write_file(dir + "/QUENDRAL.REC", record_bytes(day, 8, 15, 0));
}

const std::string CLEAN = "AWS,echo always\nPERW1,echo weekly\nPERW9,echo sunday\n";

// Has the signature of ExitCase::prepare, so a case can name it directly. Cases that need a
// variation call it first and then overwrite or alter one of the two files.
void clean_files(const std::string& dir) {
    write_record(dir, LAST_RUN);
    write_events(dir, CLEAN);
}

// Under strace, every read of `file` fails.
void reads_of_fail(const std::string& file, Launch& setup) {
    // Appended, so that the clock prefix the test has already put there stays in front. The trace
    // goes to /dev/null because strace would otherwise write it to the standard error stream,
    // which the transcript compares.
    setup.prefix.insert(setup.prefix.end(),
                        {"strace", "-o", "/dev/null", "-P", file, "-e", "inject=read:error=EIO"});
}

std::string needs_strace() {
    return strace_works() ? ""
                          : "needs strace, to fail a read of the file, and it is missing or may "
                            "not trace here";
}

// Blocks of the transcript by their "## name" line.
std::map<std::string, std::string> transcript_blocks(const std::string& text) {
    // The text must start with "## ". A name that occurs twice keeps only its later block, so case
    // names have to be unique.
    std::map<std::string, std::string> blocks;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = text.find("\n## ", at);
        // The newline found stays with the block before it. In "## a\nx\n## b\n" the match is at
        // 6, so the first block is the 7 bytes "## a\nx\n", its name is "a", and the next block
        // starts at 7.
        next = next == std::string::npos ? text.size() : next + 1;
        const std::string block = text.substr(at, next - at);
        blocks[block.substr(3, block.find('\n') - 3)] = block;
        at = next;
    }
    return blocks;
}

std::string replaced(std::string text, const std::string& what, const std::string& by) {
    // The search resumes behind the inserted text, so a replacement that contains `what` is not
    // replaced again. `what` must not be empty, as an empty string is found at every position.
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + by.size()))
        text.replace(at, what.size(), by);
    return text;
}

// Each row of the manual's EXIT STATUS, started on a fixed day: the exit
// status, what goes to the standard error stream and what to the standard
// output, with the case's directory shown as DIR.
TEST(PlanProgram, EveryExitStatusOfItsManual) {
    if (!faketime_works())
        GTEST_SKIP() << "needs libfaketime, to start the program on the transcript's fixed day";
    const ExitCase cases[] = {
        {"0: a warning, no error", {"7"}, clean_files},
        {"1: an error",
         {"7"},
         [](const std::string& dir) {
             clean_files(dir);
             write_events(dir, CLEAN + "PERQ,echo bad\n");
         }},
        {"1: the clock before the last run",
         {"7"},
         [](const std::string& dir) {
             clean_files(dir);
             // 25 December, three days after NOW.
             write_record(dir, LAST_RUN + 5);
         }},
        {"1: the report cannot be written",
         {"7"},
         clean_files,
         [](const std::string&, Launch& setup) { setup.stdout_reader_gone = true; }},
        {"2: no event file", {}, [](const std::string& dir) { write_record(dir, LAST_RUN); }},
        {"2: no event file of the name given", {"drafts/none.DAT"}, clean_files},
        {"2: the event file is a directory",
         {},
         [](const std::string& dir) {
             write_record(dir, LAST_RUN);
             std::filesystem::create_directory(dir + "/QUENDRAL.DAT");
         }},
        {"2: the event file cannot be opened",
         {},
         [](const std::string& dir) {
             clean_files(dir);
             // Mode 0 does not keep root from opening a file, so the launch below also gives up
             // the user's own identity.
             chmod((dir + "/QUENDRAL.DAT").c_str(), 0);
         },
         [](const std::string&, Launch& setup) { setup.as_nobody = true; }},
        {"2: the event file is UTF-16 text",
         {},
         [](const std::string& dir) {
             write_record(dir, LAST_RUN);
             // The length is given because the text holds NUL bytes: 2 for the byte order mark and
             // 12 for six characters. The literal is in two pieces because the A would otherwise
             // be read as another hex digit of \xFE.
             write_events(dir, std::string("\xFF\xFE"
                                           "A\0W\0S\0,\0x\0\n\0",
                                           14));
         }},
        {"2: the event file is larger than 64 MiB",
         {},
         [](const std::string& dir) {
             clean_files(dir);
             // One byte over the limit, 67108865 in all. Growing the file with truncate writes no
             // data. A failed ASSERT here leaves only this lambda, and the case is still started.
             ASSERT_EQ(truncate((dir + "/QUENDRAL.DAT").c_str(), (64LL << 20) + 1), 0)
                 << strerror(errno);
         }},
        {"2: a read of the event file fails",
         {},
         clean_files,
         [](const std::string& dir, Launch& setup) { reads_of_fail(dir + "/QUENDRAL.DAT", setup); },
         needs_strace},
        {"2: other users can change the event file",
         {},
         [](const std::string& dir) {
             clean_files(dir);
             // Set with chmod, as the umask would take bits away from a mode given at creation.
             chmod((dir + "/QUENDRAL.DAT").c_str(), 0666);
         }},
        {"2: a read of the record fails",
         {},
         clean_files,
         [](const std::string& dir, Launch& setup) { reads_of_fail(dir + "/QUENDRAL.REC", setup); },
         needs_strace},
        {"2: other users can change the record",
         {},
         [](const std::string& dir) {
             clean_files(dir);
             chmod((dir + "/QUENDRAL.REC").c_str(), 0666);
         }},
        {"2: memory runs out",
         {},
         [](const std::string& dir) {
             clean_files(dir);
             // 60 MiB is below the 64 MiB size limit, so the file is not refused for its size, yet
             // above the 40 MiB the process may use.
             ASSERT_EQ(truncate((dir + "/QUENDRAL.DAT").c_str(), 60LL << 20), 0) << strerror(errno);
         },
         [](const std::string&, Launch& setup) { setup.memory_limit = 40LL << 20; },
         [] {
             return under_address_sanitizer()
                        ? "needs a build without AddressSanitizer, which cannot start under an "
                          "address-space limit"
                        : "";
         }},
        {"2: days out of range", {"367"}, clean_files},
        {"2: an unknown option", {"--bogus"}, clean_files},
        {"2: a second event file", {"QUENDRAL.DAT", "QUENDRAL.DAT"}, clean_files},
    };
    // Being set is enough, even to an empty value.
    const bool update = std::getenv("QUENDRAL_UPDATE_GOLDEN") != nullptr;
    const std::string golden_path = std::string(QUENDRAL_TEST_DATA) + "/" + TRANSCRIPT;
    std::map<std::string, std::string> golden = transcript_blocks(read_file(golden_path));
    std::string transcript;
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why_not = c.cannot_run ? c.cannot_run() : "";
        if (!why_not.empty()) {
            skip_row(why_not);
            // Keeps the old block, so an update on a machine that cannot run this case does not
            // drop it from the transcript.
            transcript += golden[c.name];
            continue;
        }
        OpenDir dir;
        c.prepare(dir.path);
        // Built before the case's launch function runs, which may add to it. Leak detection does
        // not work under ptrace, which strace uses, and the link order check would stop a program
        // that has another library preloaded ahead of the AddressSanitizer runtime.
        Launch setup{.env = {{"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}},
                     .prefix = clock_at(NOW)};
        if (c.launch) c.launch(dir.path, setup);
        ProgramResult r = run_plan(dir.path, c.args, setup);
        std::string command = "$ quendral-plan";
        for (const std::string& arg : c.args) command += " " + arg;
        // The directory differs from run to run, so it is replaced in both streams before
        // comparing. The command line is shown without the prefix.
        const std::string block = "## " + std::string(c.name) + "\n" + command + "\nexit status " +
                                  std::to_string(r.exit_code) + "\n-- standard error\n" +
                                  replaced(r.err, dir.path, "DIR") + "-- standard output\n" +
                                  replaced(r.out, dir.path, "DIR");
        transcript += block;
        if (!update) {
            // A case without a block in the transcript is compared with an empty string and fails
            // until the transcript is updated.
            EXPECT_EQ(block, golden[c.name]);
        }
    }
    // Written in the order of the cases, so blocks of cases no longer listed disappear. An update
    // run compares no block.
    if (update) write_file(golden_path, transcript);
}

}  // namespace
