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
    "  Unable to read <record>: other users can change it.\n"
    "                                the record or a link to it is another\n"
    "                                user's, or others can write it\n"
    "  Unable to open <file> for input: other users can change it.\n"
    "                                the event file is another user's or\n"
    "                                writable by others: make it your own and\n"
    "                                take away the others' write right\n";
const char PLATFORM_PATH_LIST_SEPARATOR = ':';
const char* const PLATFORM_INTERPRETER_NAME = "sh";

bool platform_is_absolute_path(std::string_view path) {
    return !path.empty() && path[0] == '/';
}

bool platform_is_runnable(const std::string& path, std::string* why) {
    struct stat info {};
    int error = -1;  // no regular file
    if (stat(path.c_str(), &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (S_ISREG(info.st_mode))
        error = access(path.c_str(), X_OK) == 0 ? 0 : errno;
    if (error == 0) return true;
    if (why != nullptr) *why = error < 0 ? "not a regular file" : std::strerror(error);
    return false;
}

// The program that a script's "#!" line names; empty for a file without one.
static std::string script_interpreter(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "";
    char start[256];
    ssize_t n = read(fd, start, sizeof start);
    close(fd);
    if (n < 3 || start[0] != '#' || start[1] != '!') return "";
    std::string_view line(start + 2, static_cast<std::size_t>(n) - 2);
    line = line.substr(0, line.find('\n'));
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    line.remove_prefix(first);
    return std::string(line.substr(0, line.find_first_of(" \t")));
}

std::string platform_default_search_path() {
    char path[256];
    std::size_t n = confstr(_CS_PATH, path, sizeof path);
    return n > 0 && n <= sizeof path ? path : "/bin:/usr/bin";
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
        return CommandEnd{128 + signal, signal_words(signal), true};
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return CommandEnd{code, code != 0 ? "exited with status " + std::to_string(code) : "",
                      code != -1};
}

// Whether a failed start will fail again: not when the system is short of
// memory, processes or descriptors, or the program is being written.
static bool lasting(int error) {
    return error != EAGAIN && error != ENOMEM && error != EINTR && error != ENFILE &&
           error != EMFILE && error != ETXTBSY;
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
    CommandEnd end =
        error != 0 ? CommandEnd{-1, std::strerror(error), false, lasting(error)} : wait_for(pid);
    // A script whose "#!" program is missing or may not be run fails as if
    // the script itself were: the program is named.
    if (error == ENOENT || error == EACCES) {
        const std::string named = script_interpreter(interpreter);
        if (!named.empty()) end.how = "its #! line names " + named + ": " + end.how;
    }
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

// A file or link of the running user or of root, who can change anything
// anyway, is out of other users' hands.
static bool is_in_hand(uid_t owner) {
    return owner == geteuid() || owner == 0;
}

// The directory that holds the file, opened for reading: the held one
// again, or the directory part of its path.
static int open_directory_of(const FilePlace& file) {
    if (file.directory != NO_DIRECTORY)
        return openat(static_cast<int>(file.directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string directory = path_directory(file.path);
    return open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

static std::string error_words() {
    return std::strerror(errno);
}

// A name made, renamed or exchanged is durable only once the directory
// that holds it is flushed: before that, a power cut can bring back what
// the name was. A directory that cannot be read gives nothing to flush
// with; the system keeps the name as it keeps any other.
static bool flush_directory_of(const FilePlace& file) {
    int fd = open_directory_of(file);
    if (fd < 0) return true;
    bool flushed = fsync(fd) == 0;
    close(fd);
    return flushed;
}

bool platform_look_at_lock(const FilePlace& lock, LockName* name, std::string* error) {
    *name = LockName{};
    struct stat info {};
    if (fstatat(at_fd(lock), at_name(lock), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        *error = error_words();
        return false;
    }
    name->exists = true;
    name->regular = S_ISREG(info.st_mode);
    name->mine = info.st_uid == geteuid();
    name->private_mode = (info.st_mode & 07777) == 0600;
    name->others_may_write = (info.st_mode & 022) != 0;
    name->device = info.st_dev;
    name->inode = info.st_ino;
    return true;
}

FileHandle platform_create_lock(const FilePlace& lock, bool* taken, std::string* error) {
    int fd = open_at(lock, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    *taken = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        *error = error_words();
        return NO_FILE;
    }
    fchmod(fd, 0600);          // whatever the umask
    flush_directory_of(lock);  // else a power cut may take the file and its notes away
    return handle(fd);
}

// Never through a link, and never waiting: a FIFO put at the name
// meanwhile is let go at once.
FileHandle platform_open_lock(const FilePlace& lock, LockName* name, bool reading_only,
                              std::string* error) {
    int fd = open_at(lock, (reading_only ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = error_words();
        return NO_FILE;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_ino != name->inode || opened.st_dev != name->device) {
        *error = "replaced meanwhile";
        close(fd);
        return NO_FILE;
    }
    return handle(fd);
}

// The guard's lock is a write lock of the open file description: only a
// descriptor open for writing can take it, and on a 0600 file only its
// owner and root have one. A lock that only reading takes, or one of a
// process (l_pid set), is not a copy's.
static struct flock whole_file(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    return range;
}

static bool is_a_copys_lock(const struct flock& found) {
    return found.l_type == F_WRLCK && found.l_pid == -1;
}

LockTry platform_try_lock(FileHandle file, std::string* error) {
    const int fd = descriptor(file);
    for (int attempt = 0; attempt < 64; ++attempt) {
        struct flock lock = whole_file(F_WRLCK);
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return LockTry::taken;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) break;
        struct flock found = whole_file(F_WRLCK);
        if (fcntl(fd, F_OFD_GETLK, &found) != 0) break;
        if (found.l_type == F_UNLCK) continue;  // let go meanwhile
        return is_a_copys_lock(found) ? LockTry::by_a_copy : LockTry::by_another;
    }
    *error = error_words();
    return LockTry::failed;
}

bool platform_lock_is_held(FileHandle file) {
    struct flock found = whole_file(F_WRLCK);
    return fcntl(descriptor(file), F_OFD_GETLK, &found) == 0 && is_a_copys_lock(found);
}

bool platform_names_file(const FilePlace& lock, FileHandle file) {
    struct stat name {
    }, held{};
    return fstatat(at_fd(lock), at_name(lock), &name, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(descriptor(file), &held) == 0 && name.st_ino == held.st_ino &&
           name.st_dev == held.st_dev;
}

void platform_make_private(FileHandle file) {
    fchmod(descriptor(file), 0600);
}

DirectoryFacts platform_directory_facts(const FilePlace& file) {
    DirectoryFacts facts;
    struct stat directory {};
    const std::string path = path_directory(file.path);
    // The held directory is asked itself, even one that cannot be read.
    const bool looked = file.directory != NO_DIRECTORY
                            ? fstat(static_cast<int>(file.directory), &directory) == 0
                            : stat(path.empty() ? "." : path.c_str(), &directory) == 0;
    if (looked) {
        facts.mine = directory.st_uid == geteuid();
        facts.sticky = (directory.st_mode & S_ISVTX) != 0;
    }
    return facts;
}

bool platform_exchange_files(const FilePlace& one, const FilePlace& other) {
#ifdef RENAME_EXCHANGE
    if (renameat2(at_fd(one), at_name(one), at_fd(other), at_name(other), RENAME_EXCHANGE) != 0)
        return false;
    flush_directory_of(other);
    return true;
#else
    (void)one;
    (void)other;
    return false;
#endif
}

// An open that refuses a link at the name fails with ELOOP there.
static int open_unless_link(const FilePlace& file, int flags, bool* link) {
    int fd = open_at(file, link != nullptr ? flags | O_NOFOLLOW : flags);
    if (link != nullptr) *link = fd < 0 && errno == ELOOP;
    return fd;
}

FileHandle platform_open_for_reading(const FilePlace& file, bool regular_only, bool* missing,
                                     bool* link) {
    int fd = open_unless_link(file, O_RDONLY | O_NONBLOCK | O_NOCTTY, link);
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

long long platform_read_at(FileHandle file, std::size_t offset, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = pread(descriptor(file), buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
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

// A user's own group may write: the user chose its members. For root a
// group write right is another user's unless the group is root's own.
bool platform_others_can_change(FileHandle file) {
    struct stat info {};
    if (fstat(descriptor(file), &info) != 0) return true;
    bool group = geteuid() == 0 && (info.st_mode & S_IWGRP) != 0 && info.st_gid != 0;
    return !is_in_hand(info.st_uid) || (info.st_mode & S_IWOTH) != 0 || group;
}

FileFacts platform_file_facts(const FilePlace& file) {
    FileFacts facts;
    struct stat name {};
    if (fstatat(at_fd(file), at_name(file), &name, AT_SYMLINK_NOFOLLOW) != 0) return facts;
    facts.is_link = S_ISLNK(name.st_mode);
    struct stat target = name;
    if (facts.is_link && fstatat(at_fd(file), at_name(file), &target, 0) != 0)
        return facts;  // dangling or a loop
    facts.exists = true;
    facts.is_regular = S_ISREG(target.st_mode);
    facts.mine = target.st_uid == geteuid();
    facts.names = target.st_nlink;
    facts.mode = target.st_mode & 07777;
    facts.user = target.st_uid;
    facts.group = target.st_gid;
    return facts;
}

bool platform_may_give_files_away() {
    return geteuid() == 0;
}

bool platform_attribute_names(const FilePlace& file, std::vector<std::string>* names) {
    int fd = open_at(file, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return false;
    char list[1024];
    ssize_t length = flistxattr(fd, list, sizeof list);
    const bool too_many = length < 0 && errno == ERANGE;
    close(fd);
    if (length < 0) return !too_many;  // a file system without them lists none
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(list + at)) + 1)
        names->emplace_back(list + at);
    return true;
}

// Each link's text is read where it stands: a relative one is taken from
// the directory that holds the link. The text counts as the link's only
// when the name holds the same link of the same owner before and after
// the reading, so that a link swapped in meanwhile cannot pass as one
// looked at.
FilePlace platform_link_end(const FilePlace& file, bool* own) {
    FilePlace end = file;
    *own = true;
    std::string& name = end.directory == NO_DIRECTORY ? end.path : end.name;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link {};
        if (fstatat(at_fd(end), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(link.st_mode))
            break;
        char text[4096];
        ssize_t length = readlinkat(at_fd(end), name.c_str(), text, sizeof text - 1);
        struct stat again {};
        bool same = fstatat(at_fd(end), name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
                    again.st_dev == link.st_dev && again.st_ino == link.st_ino &&
                    again.st_uid == link.st_uid;
        if (!same || !is_in_hand(link.st_uid)) {
            *own = false;
            break;
        }
        if (length < 0) break;
        std::string target(text, static_cast<std::size_t>(length));
        if (!target.starts_with('/')) target.insert(0, path_directory(name));
        name = target;
        if (end.directory == NO_DIRECTORY) continue;
        end.path = name;
        if (!name.starts_with('/')) end.path.insert(0, path_directory(file.path));
    }
    return end;
}

bool platform_reached_through_own_links(const FilePlace& file, FileHandle opened) {
    bool own = false;
    FilePlace end = platform_link_end(file, &own);
    struct stat named {};
    struct stat open {};
    return own && fstatat(at_fd(end), at_name(end), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(descriptor(opened), &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

FileHandle platform_open_for_writing(const FilePlace& file, bool* link) {
    return handle(open_unless_link(file, O_WRONLY | O_NONBLOCK | O_NOCTTY, link));
}

FileHandle platform_create_new_file(const FilePlace& file, const FileFacts* like, bool* taken) {
    // A new file is no one else's to write: a record that others can write
    // is refused at the next start.
    mode_t mode = like != nullptr ? like->mode & 0777 : 0644;
    int fd = open_at(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    *taken = fd < 0 && errno == EEXIST;
    // Whatever the umask, the user can read and write a record of their
    // own: else the next start could not save it.
    struct stat made {};
    if (like == nullptr && fd >= 0 && fstat(fd, &made) == 0 && (made.st_mode & 0600) != 0600)
        fchmod(fd, (made.st_mode & 0777) | 0600);
    return handle(fd);
}

bool platform_give_owner(FileHandle file, const FileFacts& like) {
    int fd = descriptor(file);
    struct stat mine {};
    if (fstat(fd, &mine) != 0) return false;
    if ((mine.st_mode & 07777) != like.mode && fchmod(fd, like.mode) != 0) return false;
    return (mine.st_uid == like.user && mine.st_gid == like.group) ||
           fchown(fd, like.user, like.group) == 0;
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

bool platform_flush_data(FileHandle file) {
    return fdatasync(descriptor(file)) == 0;
}

Replaced platform_replace_file(const FilePlace& from, const FilePlace& to) {
    if (renameat(at_fd(from), at_name(from), at_fd(to), at_name(to)) != 0) return Replaced::failed;
    return flush_directory_of(to) ? Replaced::done : Replaced::not_durable;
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
