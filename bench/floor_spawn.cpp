// Floor of running commands: starts "sh -c true" N times through
// posix_spawn and waits for each. Usage: floor_spawn N
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

extern char** environ;

int main(int argc, char** argv) {
    long count = argc > 1 ? std::atol(argv[1]) : 1000;
    char* args[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                    const_cast<char*>("true"), nullptr};
    for (long i = 0; i < count; ++i) {
        pid_t pid = 0;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, args, environ) != 0) return 1;
        int status = 0;
        if (waitpid(pid, &status, 0) < 0) return 1;
    }
    return 0;
}
