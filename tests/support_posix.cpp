// Test helpers that start the built program: POSIX processes, process
// groups and dropped root rights.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

StartedProgram start_program(const std::vector<std::string>& args, const std::string& directory,
                             const EnvChanges& env, bool as_nobody) {
    StartedProgram started;
    started.capture = std::make_shared<TempDir>();
    std::string out_path = started.capture->file("out"), err_path = started.capture->file("err");
    started.pid = fork();
    if (started.pid == 0) {
        setpgid(0, 0);  // its own group, so that a hung run can be ended whole
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(directory.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        if (as_nobody) drop_root_rights();
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return started;
}

ProgramResult wait_program(const StartedProgram& started, int timeout_ms) {
    int status = 0;
    ProgramResult result;
    for (int waited = 0;; waited += 5) {
        pid_t done = waitpid(started.pid, &status, WNOHANG);
        if (done == started.pid) break;
        if (waited >= timeout_ms) {
            kill(-started.pid, SIGKILL);
            waitpid(started.pid, &status, 0);
            result.hung = true;
            break;
        }
        usleep(5000);
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(started.capture->file("out"));
    result.err = read_file(started.capture->file("err"));
    return result;
}

ProgramResult run_program(const std::vector<std::string>& args, const std::string& directory,
                          const EnvChanges& env, bool as_nobody) {
    return wait_program(start_program(args, directory, env, as_nobody));
}

std::vector<std::string> quendral_command(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUENDRAL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ProgramResult run_quendral(const std::string& directory, const std::vector<std::string>& args,
                           const EnvChanges& env, bool as_nobody) {
    EnvChanges changes{{"COMSPEC", std::nullopt}};
    changes.insert(changes.end(), env.begin(), env.end());
    return run_program(quendral_command(args), directory, changes, as_nobody);
}

bool running_as_root() {
    return geteuid() == 0;
}

void drop_root_rights() {
    if (geteuid() != 0) return;
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
}
