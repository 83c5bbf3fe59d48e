// Floor of a real start: reads the 16-byte record and the event file (read() and memchr for
// each line feed), starts the command of every "AWS," line through "sh -c" and waits for it,
// then does the durable save every start does. With "local-time" it first reads the clock as
// local time once, as every start must to know its day. Usage: floor_start PATH [local-time]
// (a file of at most 1 MiB). Only the C library, so that no C++ runtime is loaded that the
// program does not load.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "durable_save.h"

extern char** environ;

static bool run(char* command) {
    char* args[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), command, nullptr};
    pid_t pid = 0;
    int status = 0;
    return posix_spawn(&pid, "/bin/sh", nullptr, nullptr, args, environ) == 0 &&
           waitpid(pid, &status, 0) == pid;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[2], "local-time") == 0) {
        std::time_t now = std::time(nullptr);
        struct tm local {};
        if (localtime_r(&now, &local) == nullptr) return 1;
    }
    unsigned char record[16] = {};
    if (!read_record(record)) return 1;
    int file = open(argc > 1 ? argv[1] : "QUENDRAL.DAT", O_RDONLY | O_CLOEXEC);
    if (file < 0) return 1;
    static char text[1 << 20];
    ssize_t size = 0, n = 0;
    while ((n = read(file, text + size, sizeof text - 1 - size)) > 0) size += n;
    close(file);
    if (n < 0) return 1;
    for (char *line = text, *end = text + size; line < end;) {
        char* feed = static_cast<char*>(std::memchr(line, '\n', end - line));
        char* stop = feed != nullptr ? feed : end;
        *stop = '\0';
        if (stop - line > 4 && std::memcmp(line, "AWS,", 4) == 0 && !run(line + 4)) return 1;
        line = stop + 1;
    }
    return durable_save(record) ? 0 : 1;
}
