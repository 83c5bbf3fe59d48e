// Test helpers shared by the unit and end-to-end tests.
#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quendral-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::string record_bytes(int32_t day_number, int32_t hour, int32_t minute, int32_t count) {
    std::string bytes;
    for (int32_t value : {day_number, hour, minute, count}) {
        auto v = static_cast<uint32_t>(value);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
    }
    return bytes;
}

int32_t local_today_day_number() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    using namespace std::chrono;
    sys_days date = year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                    day{static_cast<unsigned>(local.tm_mday)};
    return static_cast<int32_t>(date.time_since_epoch().count() + 2440587);
}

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

void set_run_dates(int32_t last_year, int32_t last_month, int32_t last_day, int32_t today_year,
                   int32_t today_month, int32_t today_day) {
    set_run_day_numbers(day_number(last_year, last_month, last_day),
                        day_number(today_year, today_month, today_day));
}

void set_run_day_numbers(int32_t last_day_number, int32_t today_day_number) {
    run = RunState{};
    run.last_day_number = last_day_number;
    date_from_day_number(last_day_number, &run.last_year, &run.last_month, &run.last_day);
    run.today_day_number = today_day_number;
    date_from_day_number(today_day_number, &run.today_year, &run.today_month, &run.today_day);
}

bool running_as_root() {
    return geteuid() == 0;
}

void drop_root_rights() {
    if (geteuid() != 0) return;
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
}
