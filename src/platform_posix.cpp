// POSIX platform layer: local clock, getcwd, "sh" as the interpreter,
// posix_spawn and waitpid, flock on the directory, and file operations.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>

#include "platform.h"

const char PLATFORM_SEPARATOR = '/';
const char PLATFORM_PATH_LIST_SEPARATOR = ':';
const char* const PLATFORM_INTERPRETER_NAME = "sh";

bool platform_is_absolute_path(std::string_view path) {
    return !path.empty() && path[0] == '/';
}

bool platform_is_runnable_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::string platform_default_search_path() {
    char path[256];
    std::size_t n = confstr(_CS_PATH, path, sizeof path);
    return n > 0 && n <= sizeof path ? path : "/bin:/usr/bin";
}

std::string platform_not_found_text() {
    return std::strerror(ENOENT);
}

void platform_prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the closed one, so the null device
        // takes its place and no file of the program's own can.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);  // a reader that went away loses messages, not the save
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit fails the write instead
    std::signal(SIGCHLD, SIG_DFL);  // else the commands' exit codes are lost
}

std::tm platform_local_time(std::time_t clock) {
    std::tm local{};
    localtime_r(&clock, &local);
    return local;
}

bool platform_working_directory(std::string* directory, std::size_t max_length) {
    std::string buffer(max_length + 1, '\0');
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return false;
    buffer.resize(std::strlen(buffer.c_str()));
    *directory = buffer;
    return true;
}

static bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void platform_write_error(std::string_view text) {
    write_all(2, text);
}

bool platform_write_output(std::string_view text) {
    return write_all(1, text);
}

// The signals that this process ignores, its own and those it inherited:
// a command starts with none of them ignored.
static const sigset_t& ignored_signals() {
    static sigset_t ignored;
    static bool known = false;
    if (!known) {
        sigemptyset(&ignored);
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction action {};
            if (signal != SIGKILL && signal != SIGSTOP &&
                sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
                sigaddset(&ignored, signal);
        }
        known = true;
    }
    return ignored;
}

static std::string signal_words(int signal) {
    const char* name = strsignal(signal);
    return "terminated by signal " + std::to_string(signal) + " (" +
           (name != nullptr ? name : "unknown") + ")";
}

CommandEnd platform_run_command(const std::string& interpreter, const std::string& command_line) {
    char* argv[] = {const_cast<char*>(interpreter.c_str()), const_cast<char*>("-c"),
                    const_cast<char*>(command_line.c_str()), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &ignored_signals());
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int error = posix_spawn(&pid, interpreter.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return CommandEnd{-1, std::strerror(error)};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return CommandEnd{-1, std::strerror(errno)};
    }
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        return CommandEnd{128 + signal, signal_words(signal)};
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return CommandEnd{code, code != 0 ? "exited with status " + std::to_string(code) : ""};
}

// The lock lives on a descriptor of the directory itself, so no file is
// left behind; it ends with the process, and commands never inherit it.
Guard platform_guard_directory(const std::string& directory) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Guard::unavailable;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? Guard::busy : Guard::unavailable;
    }
    return Guard::held;
}

static FileHandle handle(int fd) {
    return fd < 0 ? NO_FILE : static_cast<FileHandle>(fd);
}

static int descriptor(FileHandle file) {
    return static_cast<int>(file);
}

FileHandle platform_open_for_reading(const std::string& path, bool regular_only) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return NO_FILE;
    struct stat info {};
    if (regular_only && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        return NO_FILE;
    }
    return handle(fd);
}

long long platform_read(FileHandle file, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = read(descriptor(file), buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

std::size_t platform_file_size(FileHandle file) {
    struct stat facts {};
    if (fstat(descriptor(file), &facts) != 0 || facts.st_size < 0) return 0;
    return static_cast<std::size_t>(facts.st_size);
}

bool platform_close(FileHandle file) {
    return close(descriptor(file)) == 0;
}

FileFacts platform_file_facts(const std::string& path) {
    FileFacts facts;
    struct stat name {};
    if (lstat(path.c_str(), &name) != 0) return facts;
    facts.is_link = S_ISLNK(name.st_mode);
    struct stat target {};
    if (stat(path.c_str(), &target) != 0) return facts;  // a dangling link or a loop
    facts.exists = true;
    facts.is_regular = S_ISREG(target.st_mode);
    uid_t me = geteuid();
    facts.replaceable = !facts.is_link && facts.is_regular && target.st_nlink == 1 &&
                        (target.st_uid == me || me == 0);
    return facts;
}

FileHandle platform_open_for_writing(const std::string& path, bool create) {
    int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
    return handle(open(path.c_str(), flags, 0666));
}

FileHandle platform_create_new_file(const std::string& path, const std::string& like, bool* taken) {
    struct stat old {};
    bool has_old = stat(like.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    mode_t mode = has_old ? (old.st_mode & 07777) : 0666;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    *taken = fd < 0 && errno == EEXIST;
    if (fd < 0 || !has_old) return handle(fd);
    // The new file replaces the old one as the same file: its permissions,
    // its owner and its group, or it does not replace it at all.
    struct stat mine {};
    bool same = fchmod(fd, mode) == 0 && fstat(fd, &mine) == 0 &&
                ((mine.st_uid == old.st_uid && mine.st_gid == old.st_gid) ||
                 fchown(fd, old.st_uid, old.st_gid) == 0);
    if (same) return handle(fd);
    close(fd);
    unlink(path.c_str());
    return NO_FILE;
}

bool platform_write_at(FileHandle file, std::size_t offset, const unsigned char* bytes,
                       std::size_t length) {
    int fd = descriptor(file);
    while (length > 0) {
        ssize_t n = pwrite(fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == ESPIPE) n = write(fd, bytes, length);  // a FIFO has no offsets
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        offset += static_cast<std::size_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

static bool is_regular(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Only a regular file has a size to set and contents to flush.
bool platform_set_size(FileHandle file, std::size_t size) {
    int fd = descriptor(file);
    return !is_regular(fd) || ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool platform_sync_to_disk(FileHandle file) {
    int fd = descriptor(file);
    return !is_regular(fd) || fsync(fd) == 0;
}

// A rename is durable only once the directory that holds it is flushed:
// before that, a crash can bring back the old name's file.
bool platform_replace_file(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) return false;
    std::size_t slash = to.rfind('/');
    std::string directory = slash == std::string::npos ? "." : to.substr(0, slash + 1);
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}

void platform_remove_file(const std::string& path) {
    unlink(path.c_str());
}

std::vector<std::string> platform_directory_names(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
    closedir(listing);
    return names;
}

std::uint64_t platform_random() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    static std::uint64_t counter = 0;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
           static_cast<std::uint64_t>(now.tv_sec) ^ static_cast<std::uint64_t>(getpid()) << 40 ^
           ++counter;
}
