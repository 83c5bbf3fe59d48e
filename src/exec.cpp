// The command runner: hands one command line to the command interpreter,
// waits for it and reports a failed command.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "quendral.h"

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
    int result = platform_run_command(command_line, &description);
    if (result != 0) {
        std::string message =
            "\n\a*** Error, Code: " + std::to_string(result) + " ***\n: " + description + "\n";
        std::fputs(message.c_str(), stderr);
    }
}
