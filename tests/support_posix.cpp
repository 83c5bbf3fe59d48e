// The test kit's POSIX half: starting the built programs in processes of
// their own, with the streams, signals, limits and rights a test asks for.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "support.h"

OpenDir::OpenDir() {
    // The base constructor has already made the directory and set `path`. A chmod is not narrowed
    // by the umask, so the mode holds whatever mask the tests run with.
    chmod(path.c_str(), 0777);
}

bool running_as_root() {
    return geteuid() == 0;
}

bool take_guard_lock(int fd, bool reading) {
    struct flock range {};
    // The zeroed l_start and l_len cover the file from its first byte to its end, however far it
    // grows; the open file description commands also require l_pid to be 0. A write lock needs
    // `fd` open for writing, a read lock for reading. F_OFD_SETLK returns at once instead of
    // waiting.
    range.l_type = reading ? F_RDLCK : F_WRLCK;
    range.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

std::string held_command() {
    // The bound is 600 sleeps of 0.1 s, about a minute. Both file names are relative, so they land
    // in the directory the command runs in.
    return "touch started; i=0; while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.1; "
           "i=$((i+1)); done";
}

void wait_until_busy(const std::vector<StartedProgram>& started, int count) {
    auto met_the_guard = [](const StartedProgram& s) {
        return read_file(s.capture->file("err")).find(BUSY) != std::string::npos;
    };
    // At most 2000 rounds of 5 ms, some ten seconds plus the reading time. Running out of rounds
    // is not reported here; the caller's own checks have to show it.
    for (int i = 0;
         i < 2000 && std::count_if(started.begin(), started.end(), met_the_guard) < count; ++i)
        usleep(5000);
}

int busy_of_copies_as_nobody(const TempDir& dir, int copies) {
    std::vector<StartedProgram> started;
    for (int i = 0; i < copies; ++i)
        started.push_back(start_program(quendral_command({}, true), dir.path,
                                        {.env = {{"COMSPEC", std::nullopt}}, .as_nobody = true}));
    for (int i = 0; i < 2000 && !file_exists(dir.file("started")); ++i) usleep(5000);
    // One copy holds the guard, so the others make `copies - 1`: with three copies, two messages
    // are awaited. Writing "go" earlier could free the guard while a slow copy is still starting,
    // and that copy would then run instead of being turned away.
    wait_until_busy(started, copies - 1);
    write_file(dir.file("go"), "");
    int busy = 0;
    for (const auto& s : started) {
        ProgramResult r = wait_program(s);
        // A copy that is turned away is expected to exit with 0 too, so only its message tells it
        // from the one that ran.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        busy += r.err.find(BUSY) != std::string::npos;
    }
    return busy;
}

void expect_plan_of_a_run_in_progress(const ProgramResult& plan) {
    EXPECT_EQ(plan.exit_code, 0) << plan.err;
    // rfind with position 0 can match only at the very start, so this checks a prefix and leaves
    // the rest of the report open.
    EXPECT_EQ(plan.out.rfind("A run is in progress; shown is what a start after it would run.\n"
                             "QUENDRAL has already run 1 time(s) today.\n",
                             0),
              0u)
        << plan.out;
}

static bool take_held_lock(int fd, Held kind) {
    struct flock range {};
    // fcntl grants a write lock only on a descriptor open for writing, and the holder opens the
    // file for reading. flock has no such rule, which is why LOCK_EX is possible below.
    range.l_type = F_RDLCK;
    range.l_whence = SEEK_SET;
    switch (kind) {
    case Held::flock: return flock(fd, LOCK_EX | LOCK_NB) == 0;
    case Held::shared_flock: return flock(fd, LOCK_SH | LOCK_NB) == 0;
    case Held::read_lock: return fcntl(fd, F_OFD_SETLK, &range) == 0;
    case Held::process_read_lock: return fcntl(fd, F_SETLK, &range) == 0;
    }
    return false;
}

// The child reports over the pipe whether it got the lock, so the caller goes on only once the
// lock is really held. It then sleeps in pause(), because the lock lasts only as long as the
// process and its open descriptor.
pid_t hold_lock_as(uid_t user, const std::string& path, Held kind) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user id is no longer root's, the process may not change
        // its group.
        if (setgid(user) != 0 || setuid(user) != 0) _exit(99);
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        char ok = fd >= 0 && take_held_lock(fd, kind) ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies before answering gives end of file
    // here, which counts as 'n', instead of a read that never returns.
    close(ready[1]);
    char ok = 'n';
    if (read(ready[0], &ok, 1) != 1) ok = 'n';
    close(ready[0]);
    if (ok == 'y') return child;
    end_holder(child);
    return -1;
}

void end_holder(pid_t holder) {
    kill(holder, SIGKILL);
    // Reaping the child leaves no zombie, and once it returns the process has ended and its locks
    // are released.
    waitpid(holder, nullptr, 0);
}

void drop_root_rights() {
    if (geteuid() != 0) return;
    // Group before user, since the right to change the group goes with the user id. _exit skips
    // the exit handlers and stream buffers that a forked child shares with the test process.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
}

static void close_descriptors_from(int first) {
    // The range runs to the highest possible descriptor. Where the kernel refuses the call, the
    // loop closes the numbers below 4096 one by one.
    if (close_range(static_cast<unsigned>(first), ~0u, 0) == 0) return;
    for (int fd = first; fd < 4096; ++fd) close(fd);
}

// Runs in the child: the process the test described, then the program.
[[noreturn]] static void become(const std::vector<std::string>& argv, const std::string& directory,
                                const Launch& setup, const std::string& out_path,
                                const std::string& err_path, int err_pipe) {
    setpgid(0, 0);  // its own group, so that a hung run can be ended whole
    // The capture files are opened before the directory changes and before root rights are
    // dropped, so the program needs no access to their paths, only the descriptors it inherits.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = err_pipe >= 0 ? err_pipe : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || chdir(directory.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int stream : {1, 2}) {
        if (!(stream == 1 ? setup.stdout_reader_gone : setup.stderr_reader_gone)) continue;
        int ends[2];
        if (pipe(ends) != 0) _exit(127);
        // With its only read end closed, a write to this pipe raises SIGPIPE or fails with EPIPE.
        // The pipe replaces the capture file on that stream, so the captured file stays empty.
        close(ends[0]);
        dup2(ends[1], stream);
    }
    close_descriptors_from(3);  // every descriptor the program has is then its own
    // The changes apply in order, so a later entry for the same name wins; run_quendral relies on
    // this for COMSPEC.
    for (const auto& [name, value] : setup.env) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // Closed only after the opens and pipes above, which would otherwise be given the freed
    // numbers 0 to 2.
    for (int fd : setup.closed_streams) close(fd);
    // An ignored signal and the signal mask both survive exec, so each is set explicitly either
    // way; otherwise the program would inherit whatever the test process happens to have.
    signal(SIGCHLD, setup.ignore_sigchld ? SIG_IGN : SIG_DFL);
    sigset_t mask;
    sigfillset(&mask);
    sigprocmask(setup.block_signals ? SIG_BLOCK : SIG_UNBLOCK, &mask, nullptr);
    const std::pair<int, long long> limits[] = {{RLIMIT_FSIZE, setup.file_size_limit},
                                                {RLIMIT_AS, setup.memory_limit}};
    for (const auto& [resource, bytes] : limits) {
        // Negative means leave the inherited limit alone; 0 is a real limit and is applied.
        if (bytes < 0) continue;
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
        setrlimit(resource, &limit);
    }
    if (setup.umask >= 0) ::umask(static_cast<mode_t>(setup.umask));
    if (setup.as_nobody) drop_root_rights();
    // The prefix comes first, so execvp starts that command and hands it the program and its
    // arguments. `all` owns the strings the pointers refer to and must live until the exec.
    std::vector<std::string> all = setup.prefix;
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char*> pointers;
    for (const auto& arg : all) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    execvp(pointers[0], pointers.data());
    _exit(127);
}

StartedProgram start_program(const std::vector<std::string>& args, const std::string& directory,
                             const Launch& setup) {
#ifdef __linux__
    // What a killed program leaves running comes back to the test process,
    // not to init: the kit reaps it itself and so knows when the group is
    // empty, whatever init does with orphans.
    prctl(PR_SET_CHILD_SUBREAPER, 1UL);
#endif
    StartedProgram started;
    // Made before the fork so that both processes know the paths. The shared pointer keeps the
    // files until the last copy of the StartedProgram is gone.
    started.capture = std::make_shared<TempDir>();
    // A file-size limit would cut a captured file short: the messages then
    // go through a pipe.
    int ends[2] = {-1, -1};
    // Only standard error moves to the pipe; standard output still goes to its file. Without a
    // pipe both ends stay -1, which makes become() open the "err" file instead.
    if (setup.file_size_limit >= 0 && pipe(ends) != 0) ends[0] = ends[1] = -1;
    started.pid = fork();
    if (started.pid == 0)
        become(args, directory, setup, started.capture->file("out"), started.capture->file("err"),
               ends[1]);
    // While the parent kept a write end, reading the pipe could never reach end of file. The read
    // end is kept in the result, and wait_for closes it.
    if (ends[1] >= 0) close(ends[1]);
    started.err_pipe = ends[0];
    return started;
}

// Polls until `done` holds; false if `timeout_ms` passed first.
template <typename Done>
static bool poll_until(Done done, int timeout_ms) {
    // The steady clock is unaffected by changes to the system time. `done` is tried before the
    // deadline is looked at, so it runs at least once even with a timeout of 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(5000);
    }
    return true;
}

// Whether a process of the program's group is left, once those that came
// back to the test process are reaped (a zombie still counts).
static bool group_left(const StartedProgram& started) {
    int status = 0;
    while (waitpid(-started.pid, &status, WNOHANG) > 0) {
    }
    // Signal 0 sends nothing and only tests whether the group has members. EPERM means that it
    // has, but under a user this process may not signal.
    return kill(-started.pid, 0) == 0 || errno == EPERM;
}

bool end_group(const StartedProgram& started, int timeout_ms) {
    kill(-started.pid, SIGKILL);
    bool ended = poll_until([&] { return !group_left(started); }, timeout_ms);
    if (!ended) ADD_FAILURE() << "process group " << started.pid << " outlived SIGKILL";
    return ended;
}

static ProgramResult wait_for(const StartedProgram& started, int timeout_ms, bool whole_group) {
    int status = 0;
    ProgramResult result;
    // The program is reaped by its own pid before group_left first runs, because group_left
    // discards the statuses it collects and the exit code would be lost. The timeout applies to
    // the program and then afresh to its group.
    if (!poll_until([&] { return waitpid(started.pid, &status, WNOHANG) == started.pid; },
                    timeout_ms)) {
        kill(-started.pid, SIGKILL);
        waitpid(started.pid, &status, 0);
        result.hung = true;
    }
    // A command the program left behind (a kill orphans it) may still be
    // writing the files and streams the test is about to read.
    if (whole_group && !poll_until([&] { return !group_left(started); }, timeout_ms)) {
        ADD_FAILURE() << "what the program started was still running " << timeout_ms
                      << " ms after the program ended";
        end_group(started);
        result.hung = true;
    }
    // A program ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(started.capture->file("out"));
    if (started.err_pipe >= 0) {
        // A process left running may still hold the write end, as wait_program_only allows; a
        // blocking read would then wait for it. Non-blocking, the loop stops once the pipe is
        // drained.
        fcntl(started.err_pipe, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(started.err_pipe, buffer, sizeof buffer)) > 0)
            result.err.append(buffer, static_cast<std::size_t>(n));
        close(started.err_pipe);
    } else {
        result.err = read_file(started.capture->file("err"));
    }
    return result;
}

ProgramResult wait_program(const StartedProgram& started, int timeout_ms) {
    return wait_for(started, timeout_ms, true);
}

ProgramResult wait_program_only(const StartedProgram& started, int timeout_ms) {
    return wait_for(started, timeout_ms, false);
}

ProgramResult run_program(const std::vector<std::string>& args, const std::string& directory,
                          const Launch& setup) {
    return wait_program(start_program(args, directory, setup));
}

// A copy of the program in a directory that every user can reach.
static std::string reachable_copy(const std::string& binary) {
    // One directory serves the whole test process and is removed when it exits. Copies are keyed
    // by file name alone, so each binary passed here needs a name of its own.
    static TempDir shared;
    static bool opened = false;
    if (!opened) {
        chmod(shared.path.c_str(), 0755);
        opened = true;
    }
    std::string copy = shared.file(std::filesystem::path(binary).filename().string());
    if (!file_exists(copy)) {
        std::filesystem::copy_file(binary, copy);
        chmod(copy.c_str(), 0755);
    }
    return copy;
}

std::string quendral_binary(bool for_nobody) {
    return for_nobody ? reachable_copy(QUENDRAL_BINARY) : QUENDRAL_BINARY;
}

std::string plan_binary() {
    return QUENDRAL_PLAN_BINARY;
}

std::vector<std::string> quendral_command(const std::vector<std::string>& args, bool for_nobody) {
    std::vector<std::string> argv{quendral_binary(for_nobody)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ProgramResult run_quendral(const std::string& directory, const std::vector<std::string>& args,
                           Launch setup) {
    // Put at the front so that a COMSPEC entry in the caller's setup is applied later and wins.
    // `setup` is a copy, so the caller's own stays as it was.
    setup.env.insert(setup.env.begin(), {"COMSPEC", std::nullopt});
    return run_program(quendral_command(args, setup.as_nobody), directory, setup);
}

ProgramResult run_plan(const std::string& directory, const std::vector<std::string>& args,
                       Launch setup) {
    std::vector<std::string> argv{setup.as_nobody ? reachable_copy(QUENDRAL_PLAN_BINARY)
                                                  : plan_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, directory, setup);
}

std::string recording_interpreter(const TempDir& dir, const std::string& log) {
    std::string path = dir.file("record-commands.sh");
    // The script takes only the `-c COMMAND` form and exits with 90 otherwise. It runs nothing:
    // for the command `echo hi` it appends the line `[echo hi]` and reports success.
    write_file(path, "#!/bin/sh\n[ \"$1\" = -c ] || exit 90\nprintf '[%s]\\n' \"$2\" >> " +
                         shell_quoted(log) + "\nexit 0\n");
    chmod(path.c_str(), 0755);
    return path;
}

void expect_both_refused(const ProgramResult& start, const ProgramResult& plan,
                         const std::string& message) {
    EXPECT_EQ(start.exit_code, 1);
    EXPECT_EQ(start.err, message);
    EXPECT_EQ(start.out, "");
    EXPECT_EQ(plan.exit_code, 2);
    // The plan names itself, in the journal after the priority.
    const std::string journal = "<3>";
    // The priority is taken off first and put back in front, so "<3>" followed by a message
    // becomes "<3>" followed by the plan's form of that message.
    EXPECT_EQ(plan.err, message.rfind(journal, 0) == 0
                            ? journal + as_plan_message(message.substr(journal.size()))
                            : as_plan_message(message));
}

void expect_refused_and_found(const ProgramResult& start, const ProgramResult& plan,
                              const std::string& message, const std::string& shown,
                              int plan_exit_code) {
    EXPECT_EQ(start.exit_code, 1);
    // Here `message` is the bare text and the framing is added, whereas expect_both_refused takes
    // the message with its framing.
    EXPECT_EQ(start.err, "\n\a" + message + "\n");
    EXPECT_EQ(start.out, "");
    EXPECT_EQ(plan.exit_code, plan_exit_code);
    EXPECT_EQ(plan.err.rfind(shown + ":1: error: " + message + "\n", 0), 0u) << plan.err;
    // A file the plan cannot go by leaves it nothing to draw.
    if (plan_exit_code == 2) {
        EXPECT_EQ(plan.out, "");
    }
}

// The library that sets a program's clock, preloaded directly: the
// faketime command keeps a semaphore and shared memory named after its
// process, which a test that kills the program's group leaves behind, and
// a later process of the same number then fails to start.
static std::string faketime_library() {
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
          "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"})
        if (file_exists(path)) return path;
    return "";
}

std::vector<std::string> clock_at(const std::string& when) {
    return {"env", "LD_PRELOAD=" + faketime_library(), "FAKETIME=@" + when};
}

bool faketime_works() {
    // -1 means not tried yet, then 0 or 1, so the trial run happens once per test process. Without
    // a library the default result's exit code of -1 makes it 0. The ASAN_OPTIONS entry is needed
    // because AddressSanitizer otherwise refuses to start with another library preloaded ahead of
    // it.
    static int works = -1;
    if (works < 0) {
        TempDir dir;
        write_file(dir.file("QUENDRAL.DAT"), "AWS,x\n");
        std::vector<std::string> argv = clock_at("2000-02-29 12:00:00");
        argv.insert(argv.end(), {plan_binary(), "1"});
        ProgramResult r =
            faketime_library().empty()
                ? ProgramResult{}
                : run_program(argv, dir.path,
                              {.env = {{"ASAN_OPTIONS", "verify_asan_link_order=0"}}});
        // The strip's one day: February, a Tuesday, the 29th.
        works = r.exit_code == 0 &&
                r.out.find("      Feb\n      T\n      2\nLine  9\n") != std::string::npos;
    }
    return works == 1;
}

bool strace_works() {
    static int works = -1;
    if (works < 0) {
        TempDir dir;
        // A real trace is tried, since an installed strace can still be denied the right to trace,
        // and then exits with a failure.
        works = run_program({"strace", "-o", "/dev/null", "/bin/true"}, dir.path).exit_code == 0;
    }
    return works == 1;
}

bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

std::vector<std::string> started_with(const std::string& stream) {
    // The last "sh" becomes $0, so the command appended after it is exactly "$@". exec keeps the
    // process id, so waiting and killing still reach the program. stat -L follows the link to the
    // stream itself; inside $(...) only standard output is redirected, so /proc/self/fd/2 is still
    // the program's own.
    return std::vector<std::string>{
        "/bin/sh", "-c",
        "JOURNAL_STREAM=$(stat -L -c %d:%i " + shell_quoted(stream) + ") exec \"$@\"", "sh"};
}

void fill_file_system(const std::string& directory) {
    std::FILE* filler = std::fopen((directory + "/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(512, 'f');
    // Flushing after each 512 bytes brings a full disk to light at once, instead of leaving data
    // in the stream's buffer. The loop ends at the first write or flush that fails, and the file
    // stays to keep the space taken.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    std::fclose(filler);
}
