// The command runner: hands one command line to the command interpreter,
// waits for it and reports a failed command.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "quendral.h"

// The environment does not change during a run, so the search is made once.
static const std::string* interpreter_path() {
    static std::string path;
    static const int found = platform_find_interpreter(&path);
    return found ? &path : nullptr;
}

int interpreter_available() {
    return interpreter_path() != nullptr ? 1 : 0;
}

void run_command(const char* command_line) {
    std::size_t length = std::strlen(command_line);
    if (length == 0) return;
    if (length > MAX_COMMAND_LENGTH) {
        std::string message = std::string("\n\aCommand line is too long:\n") + command_line + "\n";
        std::fputs(message.c_str(), stderr);
        return;
    }
    std::string description;
    std::fflush(stderr);  // the messages so far come before the command's own output
    const std::string* interpreter = interpreter_path();
    int result = interpreter != nullptr
                     ? platform_run_command(*interpreter, command_line, &description)
                     : -1;
    if (interpreter == nullptr) description = "no command interpreter";
    if (result != 0) {
        std::string message =
            "\n\a*** Error, Code: " + std::to_string(result) + " ***\n: " + description + "\n";
        std::fputs(message.c_str(), stderr);
    }
}
