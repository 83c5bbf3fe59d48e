// Floor of running commands with their progress kept: before each start of
// "sh -c true", the entry's record is written in place to a note file and
// flushed to the disk (fdatasync), the first time with the note's header,
// and after the command one byte marks its end. Usage: floor_noted N
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

int main(int argc, char** argv) {
    long count = argc > 1 ? std::atol(argv[1]) : 1000;
    int note = open("floor-note", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (note < 0) return 1;
    // A header and an entry of the sizes the program writes for "AWS,true",
    // the entries from where the program's first list starts.
    const char header[80] = {'Q', 'N', 'T', '2'};
    char entry[28] = {'S'};
    const char ended = 'E';
    char* args[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                    const_cast<char*>("true"), nullptr};
    off_t at = 1024;
    for (long i = 0; i < count; ++i) {
        if (pwrite(note, entry, sizeof entry, at) != sizeof entry) return 1;
        if (i == 0 && pwrite(note, header, sizeof header, 0) != sizeof header) return 1;
        if (fdatasync(note) != 0) return 1;
        pid_t pid = 0;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, args, environ) != 0) return 1;
        int status = 0;
        if (waitpid(pid, &status, 0) < 0) return 1;
        if (pwrite(note, &ended, 1, at) != 1) return 1;
        at += sizeof entry;
    }
    close(note);
    return 0;
}
