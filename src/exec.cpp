// The command runner: finds the command interpreter once, hands it one
// command line at a time, waits for it and reports a failed command.
#include <cstdlib>
#include <string>

#include "quendral.h"

// Looks `name` up in the absolute directories of `search`. A relative entry
// (".", "bin", or an empty one) would search the working directory, where a
// planted file could stand in for the real interpreter.
static std::string search_absolute_directories(const std::string& search, const std::string& name) {
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(PLATFORM_PATH_LIST_SEPARATOR, start);
        if (end == std::string::npos) end = search.size();
        std::string directory = search.substr(start, end - start);
        if (platform_is_absolute_path(directory)) {
            char last = directory.back();
            std::string candidate = directory;
            if (last != PLATFORM_SEPARATOR && last != '/') candidate += PLATFORM_SEPARATOR;
            candidate += name;
            if (platform_is_runnable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return "";
}

struct Interpreter {
    bool available = false;
    std::string path;  // empty when a relative COMSPEC was found nowhere
    std::string name;  // as COMSPEC gives it, or the platform's own
};

// The interpreter COMSPEC names, else the platform's own from PATH. A
// COMSPEC that is not an absolute path is looked up the same way, never in
// the working directory. The environment does not change during a run, so
// the search is made once.
static const Interpreter& interpreter() {
    static const Interpreter found = [] {
        Interpreter result;
        const char* path_variable = std::getenv("PATH");
        std::string search =
            path_variable != nullptr ? path_variable : platform_default_search_path();
        if (const char* named = std::getenv("COMSPEC")) {
            result.available = true;  // named is enough, as on the platform it came from
            result.name = named;
            result.path = platform_is_absolute_path(result.name)
                              ? result.name
                              : search_absolute_directories(search, result.name);
            return result;
        }
        result.name = PLATFORM_INTERPRETER_NAME;
        result.path = search_absolute_directories(search, result.name);
        result.available = !result.path.empty();
        return result;
    }();
    return found;
}

bool interpreter_available() {
    return interpreter().available;
}

void run_command(std::string_view command_line) {
    if (command_line.empty()) return;
    std::string command(command_line);
    if (is_command_too_long(command)) {
        print_error({COMMAND_TOO_LONG, "\n", command, "\n"});
        return;
    }
    const Interpreter& shell = interpreter();
    CommandEnd end;
    if (shell.path.empty()) {
        end.code = -1;
        end.how = platform_not_found_text();
    } else {
        end = platform_run_command(shell.path, command);
    }
    if (end.code == 0) return;
    // The second line names what failed: the interpreter that could not be
    // started, or the command line and how it ended.
    const std::string& what =
        end.code == -1 ? (shell.path.empty() ? shell.name : shell.path) : command;
    print_error(
        {"*** Error, Code: ", std::to_string(end.code), " ***\n: ", what, ": ", end.how, "\n"});
}
