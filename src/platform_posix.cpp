// POSIX platform layer: local clock, getcwd, "sh" from PATH as the command
// interpreter, posix_spawn and waitpid, and the record save by rename.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform.h"

const char PLATFORM_SEPARATOR = '/';

LocalTime platform_local_time() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min};
}

int platform_working_directory(char* buffer, std::size_t size) {
    return getcwd(buffer, size) != nullptr ? 1 : 0;
}

static int is_executable_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The interpreter COMSPEC names, else the first executable "sh" in an
// absolute directory of PATH; relative entries would search the working
// directory, where a planted file could stand in for the real shell.
int platform_find_interpreter(std::string* path) {
    if (const char* named = getenv("COMSPEC")) {
        *path = named;
        return 1;
    }
    std::string search;
    if (const char* env_path = getenv("PATH")) {
        search = env_path;
    } else {
        char fallback[256];
        std::size_t n = confstr(_CS_PATH, fallback, sizeof fallback);
        search = (n > 0 && n <= sizeof fallback) ? fallback : "/bin:/usr/bin";
    }
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t colon = search.find(':', start);
        if (colon == std::string::npos) colon = search.size();
        std::string directory = search.substr(start, colon - start);
        if (!directory.empty() && directory[0] == '/') {
            std::string candidate = directory + (directory.back() == '/' ? "" : "/") + "sh";
            if (is_executable_file(candidate)) {
                *path = candidate;
                return 1;
            }
        }
        start = colon + 1;
    }
    return 0;
}

int platform_run_command(const std::string& interpreter, const char* command_line,
                         std::string* description) {
    char* argv[] = {const_cast<char*>(interpreter.c_str()), const_cast<char*>("-c"),
                    const_cast<char*>(command_line), nullptr};
    pid_t pid = 0;
    int error = posix_spawn(&pid, interpreter.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) {
        *description = strerror(error);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *description = strerror(errno);
            return -1;
        }
    }
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        const char* name = strsignal(signal);
        *description = "terminated by signal " + std::to_string(signal) + " (" +
                       (name != nullptr ? name : "unknown") + ")";
        return 128 + signal;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0) *description = "exited with status " + std::to_string(code);
    return code;
}

// Follows symbolic links so that the save replaces the file a link names
// instead of the link itself; dangling links are followed too.
static std::string resolve_links(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        char link[PATH_MAX];
        ssize_t n = readlink(current.c_str(), link, sizeof link - 1);
        if (n < 0) break;
        link[n] = '\0';
        if (link[0] == '/') {
            current = link;
        } else {
            std::size_t slash = current.rfind('/');
            current =
                (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + link;
        }
    }
    return current;
}

static std::string temporary_name(const std::string& target) {
    std::size_t slash = target.rfind('/');
    std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return directory + "." + base + "." + std::to_string(getpid()) + ".new";
}

int platform_save_begin(const char* path, PlatformSave* save) {
    save->target = resolve_links(path);
    save->temporary = temporary_name(save->target);
    save->in_place = 0;
    struct stat old {};
    int exists = stat(save->target.c_str(), &old) == 0;
    int old_fd = -1;
    if (exists) {
        // A save must fail wherever rewriting the record would be refused.
        old_fd = open(save->target.c_str(), O_WRONLY | O_CLOEXEC);
        if (old_fd < 0) return 0;
    }
    mode_t mode = exists ? (old.st_mode & 07777) : 0666;
    int fd =
        open(save->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (old_fd < 0) return 0;
        // No new file can be made in this directory: rewrite the record itself.
        save->in_place = 1;
        save->handle = old_fd;
        return 1;
    }
    if (exists) {
        if (fchmod(fd, mode) != 0) { /* keeps the default mode */
        }
        if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) { /* keeps root's */
        }
        close(old_fd);
    }
    save->handle = fd;
    return 1;
}

int platform_save_write(PlatformSave* save, std::size_t offset, const unsigned char* bytes,
                        std::size_t length) {
    int fd = static_cast<int>(save->handle);
    while (length > 0) {
        ssize_t n = pwrite(fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        bytes += n;
        offset += static_cast<std::size_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return 1;
}

int platform_save_commit(PlatformSave* save, std::size_t length) {
    int fd = static_cast<int>(save->handle);
    save->handle = -1;
    int ok = (!save->in_place || ftruncate(fd, static_cast<off_t>(length)) == 0) && fsync(fd) == 0;
    if (close(fd) != 0) ok = 0;
    if (save->in_place) return ok;
    // The new record is on disk before it replaces the old one, so a crash
    // leaves one whole record or the other.
    if (!ok || rename(save->temporary.c_str(), save->target.c_str()) != 0) {
        unlink(save->temporary.c_str());
        return 0;
    }
    return 1;
}

void platform_save_abort(PlatformSave* save) {
    if (save->handle >= 0) close(static_cast<int>(save->handle));
    save->handle = -1;
    if (!save->in_place) unlink(save->temporary.c_str());
}
