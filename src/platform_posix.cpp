// POSIX platform layer: local clock, getcwd, "sh" as the interpreter,
// posix_spawn and waitpid, a lock file, and file operations through the
// directory opened at the start.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform.h"

const char PLATFORM_SEPARATOR = '/';
const char* const PLATFORM_SEPARATORS = "/";
const char* const PLATFORM_MANUALS =
    "The manual pages quendral(1) and quendral.dat(5) tell more.\n";
const char* const PLATFORM_PLAN_MANUAL = "The manual page quendral-plan(1) tells more.\n";
const char* const PLATFORM_USAGE_OWNER_CHECK =
    "  Unable to open <file> for input: other users can change it.\n"
    "                                the event file is another user's or\n"
    "                                writable by others: make it your own and\n"
    "                                take away the others' write right\n";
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

// systemd sets JOURNAL_STREAM to "device:inode" in decimal; a descriptor 2
// redirected elsewhere since then no longer matches it.
bool platform_error_stream_is_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char end = '\0';
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
    struct stat info {};
    return fstat(2, &info) == 0 && static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
}

// Every signal a command could find ignored, by this process or by what
// started it: a command starts with each at its default. Naming them all
// costs the spawned child a few calls, where asking which are ignored would
// cost this process one call for each signal at every start.
static sigset_t every_signal() {
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    return all;
}

static std::string signal_words(int signal) {
    const char* name = strsignal(signal);
    return "terminated by signal " + std::to_string(signal) + " (" +
           (name != nullptr ? name : "unknown") + ")";
}

// Waits for the command; its exit code, 128 and the signal that ended it,
// or -1 when it cannot be waited for.
static CommandEnd wait_for(pid_t pid) {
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

// Ctrl-C or Ctrl-\ at the terminal reaches the whole process group: while
// a command runs they end the command, which starts with them at their
// defaults, and not this program, which would lose the run's record.
CommandEnd platform_run_command(const std::string& interpreter, const std::string& command_line) {
    char* argv[] = {const_cast<char*>(interpreter.c_str()), const_cast<char*>("-c"),
                    const_cast<char*>(command_line.c_str()), nullptr};
    sigset_t defaults = every_signal();  // SIGINT and SIGQUIT among them
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction interrupt {
    }, quit{};
    sigaction(SIGINT, &ignore, &interrupt);
    sigaction(SIGQUIT, &ignore, &quit);
    pid_t pid = 0;
    int error = posix_spawn(&pid, interpreter.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    CommandEnd end = error != 0 ? CommandEnd{-1, std::strerror(error)} : wait_for(pid);
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGQUIT, &quit, nullptr);
    return end;
}

static FileHandle handle(int fd) {
    return fd < 0 ? NO_FILE : static_cast<FileHandle>(fd);
}

static int descriptor(FileHandle file) {
    return static_cast<int>(file);
}

// A directory that cannot be read (d-wx) can still be held for reaching
// its files by name.
DirHandle platform_open_directory(const std::string& directory) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0) fd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd < 0 ? NO_DIRECTORY : static_cast<DirHandle>(fd);
}

// The directory descriptor and name for the *at calls.
static int at_fd(const FilePlace& file) {
    return file.directory == NO_DIRECTORY ? AT_FDCWD : static_cast<int>(file.directory);
}

static const char* at_name(const FilePlace& file) {
    return file.directory == NO_DIRECTORY ? file.path.c_str() : file.name.c_str();
}

static int open_at(const FilePlace& file, int flags, mode_t mode = 0) {
    int fd = -1;
    do fd = openat(at_fd(file), at_name(file), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

static bool is_own_regular_file(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

// Opens the lock file, only ever a regular file of the running user: a
// name that is anything else is looked at but never opened, so that no
// device or FIFO another user planted there is touched.
static int open_lock_file(const FilePlace& lock) {
    struct stat name {};
    // A copy started at the same moment may make the file between the look
    // and the creation: then it is looked at again.
    for (int look = 0; look < 2; ++look) {
        if (fstatat(at_fd(lock), at_name(lock), &name, AT_SYMLINK_NOFOLLOW) == 0) break;
        if (errno != ENOENT) return -1;
        int fd = open_at(lock, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            fchmod(fd, 0600);  // whatever the umask
            return fd;
        }
        if (errno != EEXIST || look == 1) return -1;
    }
    if (!is_own_regular_file(name)) return -1;
    int fd = open_at(lock, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat opened {};
    if (fd >= 0 &&
        (fstat(fd, &opened) != 0 || opened.st_ino != name.st_ino || opened.st_dev != name.st_dev)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The file is kept: removing it again would let a copy that opened the old
// one and a copy that made a new one both hold "the" lock. The lock ends
// with the process, and commands never inherit the descriptor.
Guard platform_lock_file(const FilePlace& lock) {
    int fd = open_lock_file(lock);
    if (fd < 0) return Guard::unavailable;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? Guard::busy : Guard::unavailable;
    }
    return Guard::held;
}

FileHandle platform_open_for_reading(const FilePlace& file, bool regular_only, bool* missing) {
    int fd = open_at(file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (missing != nullptr) *missing = fd < 0 && errno == ENOENT;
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

// A large file read whole faults in a fresh page every 4 KiB; huge pages
// take one fault per 2 MiB. Only the whole 2 MiB blocks inside the buffer
// are named, so a small buffer makes no call at all.
void platform_expect_filling(void* bytes, std::size_t size) {
#ifdef MADV_HUGEPAGE
    const std::size_t block = std::size_t{2} << 20;
    std::size_t skip = (block - reinterpret_cast<std::uintptr_t>(bytes) % block) % block;
    std::size_t length = size > skip ? (size - skip) / block * block : 0;
    if (length > 0) madvise(static_cast<char*>(bytes) + skip, length, MADV_HUGEPAGE);
#else
    (void)bytes;
    (void)size;
#endif
}

bool platform_close(FileHandle file) {
    return close(descriptor(file)) == 0;
}

bool platform_others_can_change(FileHandle file) {
    struct stat info {};
    if (fstat(descriptor(file), &info) != 0) return true;
    return (info.st_uid != geteuid() && info.st_uid != 0) || (info.st_mode & S_IWOTH) != 0;
}

// Attributes that a new file would not get: an access control list, or
// attributes of the user's own. The security modules' labels are given to
// every new file by the system's rules, so they do not count.
static bool has_own_attributes(int fd) {
    char names[1024];
    ssize_t length = flistxattr(fd, names, sizeof names);
    if (length < 0) return errno == ERANGE;  // too many to list: surely some
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        if (std::strncmp(names + at, "security.", 9) != 0) return true;
    }
    return false;
}

FileFacts platform_file_facts(const FilePlace& file) {
    FileFacts facts;
    struct stat name {};
    if (fstatat(at_fd(file), at_name(file), &name, AT_SYMLINK_NOFOLLOW) != 0) return facts;
    facts.is_link = S_ISLNK(name.st_mode);
    struct stat target {};
    if (fstatat(at_fd(file), at_name(file), &target, 0) != 0) return facts;  // dangling or a loop
    facts.exists = true;
    facts.is_regular = S_ISREG(target.st_mode);
    uid_t me = geteuid();
    facts.replaceable = !facts.is_link && facts.is_regular && target.st_nlink == 1 &&
                        (target.st_uid == me || me == 0);
    if (facts.replaceable) {
        int fd = open_at(file, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        facts.replaceable = fd >= 0 && !has_own_attributes(fd);
        if (fd >= 0) close(fd);
    }
    return facts;
}

static std::string directory_part(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Each link's text is read where it stands: a relative one is taken from
// the directory that holds the link.
FilePlace platform_link_end(const FilePlace& file) {
    FilePlace end = file;
    std::string& name = end.directory == NO_DIRECTORY ? end.path : end.name;
    for (int hop = 0; hop < 40; ++hop) {
        char text[4096];
        ssize_t length = readlinkat(at_fd(end), name.c_str(), text, sizeof text - 1);
        if (length < 0) break;
        std::string target(text, static_cast<std::size_t>(length));
        if (!target.starts_with('/')) target.insert(0, directory_part(name));
        name = target;
        if (end.directory == NO_DIRECTORY) continue;
        end.path = name;
        if (!name.starts_with('/')) end.path.insert(0, directory_part(file.path));
    }
    return end;
}

FileHandle platform_open_for_writing(const FilePlace& file) {
    return handle(open_at(file, O_WRONLY | O_NONBLOCK | O_NOCTTY));
}

FileHandle platform_create_new_file(const FilePlace& file, const FilePlace* like, bool* taken) {
    struct stat old {};
    bool has_old = like != nullptr && fstatat(at_fd(*like), at_name(*like), &old, 0) == 0 &&
                   S_ISREG(old.st_mode);
    mode_t mode = has_old ? (old.st_mode & 07777) : 0666;
    int fd = open_at(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode & 0777);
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
    platform_remove_file(file);
    return NO_FILE;
}

bool platform_can_create(const FilePlace& file) {
    int fd = open_at(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    close(fd);
    platform_remove_file(file);
    return true;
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
// before that, a crash can bring back the old name's file. A directory
// that cannot be read gives nothing to flush with; the system keeps the
// rename as it keeps any other.
Replaced platform_replace_file(const FilePlace& from, const FilePlace& to) {
    if (renameat(at_fd(from), at_name(from), at_fd(to), at_name(to)) != 0) return Replaced::failed;
    int fd = to.directory != NO_DIRECTORY
                 ? openat(static_cast<int>(to.directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                 : open(directory_part(to.path).empty() ? "." : directory_part(to.path).c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Replaced::done;
    bool flushed = fsync(fd) == 0;
    close(fd);
    return flushed ? Replaced::done : Replaced::not_durable;
}

void platform_remove_file(const FilePlace& file) {
    unlinkat(at_fd(file), at_name(file), 0);
}

void platform_remove_own_file(const FilePlace& file) {
    struct stat info {};
    if (fstatat(at_fd(file), at_name(file), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        is_own_regular_file(info))
        platform_remove_file(file);
}

std::vector<std::string> platform_directory_names(const FilePlace& directory) {
    std::vector<std::string> names;
    int fd = open_at(directory, O_RDONLY | O_DIRECTORY);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0) close(fd);
        return names;
    }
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
