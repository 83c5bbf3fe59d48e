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
            if (platform_is_runnable(candidate)) return candidate;
        }
        start = end + 1;
    }
    return "";
}

// A name with a directory in it but not absolute, such as "../x/sh".
static bool has_directory(const std::string& name) {
    return name.find(PLATFORM_SEPARATOR) != std::string::npos ||
           name.find('/') != std::string::npos;
}

// The interpreter found, or why none was.
struct InterpreterSearch {
    std::string path;  // empty when none was found
    std::string why_not;
};

// The interpreter COMSPEC names, else the platform's own from PATH; an
// empty COMSPEC names none. A bare name is looked up in PATH, never in the
// working directory, and a relative path is not taken at all. Only a file
// that can be started counts: one that cannot would fail every command
// while the run is recorded as done. The environment does not change
// during a run, so the search is made once.
static const InterpreterSearch& interpreter() {
    static const InterpreterSearch found = [] {
        const char* path_variable = std::getenv("PATH");
        std::string search =
            path_variable != nullptr ? path_variable : platform_default_search_path();
        const char* named = std::getenv("COMSPEC");
        const bool comspec = named != nullptr && *named != '\0';
        std::string name = comspec ? named : PLATFORM_INTERPRETER_NAME;
        const std::string naming = comspec ? "COMSPEC names " + name + ": " : "";
        if (platform_is_absolute_path(name)) {
            std::string why;
            return platform_is_runnable(name, &why) ? InterpreterSearch{name, ""}
                                                    : InterpreterSearch{"", naming + why};
        }
        if (has_directory(name))
            return InterpreterSearch{"", naming + "a relative path is not taken, only a full one"};
        std::string path = search_absolute_directories(search, name);
        if (!path.empty()) return InterpreterSearch{path, ""};
        const std::string where = path_variable != nullptr ? "PATH (" + search + ")"
                                  : search.empty()         ? std::string("PATH, which is unset")
                                                           : search + " (PATH is unset)";
        return InterpreterSearch{"", naming + "no " + name + " in " + where};
    }();
    return found;
}

const std::string& why_no_interpreter() {
    return interpreter().why_not;
}

std::string run_command(std::string_view command_line) {
    if (command_line.empty()) return "";
    std::string command(command_line);
    if (is_command_too_long(command)) {
        print_entry_error({COMMAND_TOO_LONG, "\n", command, "\n"});
        return "";
    }
    // A start that fails now for a reason that passes (no memory, no
    // processes left) is reported with the interpreter's path, and the run
    // goes on. One that will fail for every command (the interpreter names
    // a missing interpreter, is no program, the environment is too large)
    // ends the run before its save, so that no entry loses its day.
    const std::string& shell = interpreter().path;
    report_running(command);
    CommandEnd end = platform_run_command(shell, command);
    if (end.code == 0) return "";
    if (!end.ran && end.lasting) return "COMMAND.COM not available.\n" + shell + ": " + end.how;
    const std::string& what = end.ran ? command : shell;
    print_entry_error(
        {"*** Error, Code: ", std::to_string(end.code), " ***\n: ", what, ": ", end.how, "\n"});
    return "";
}
