// Stands in for the command runner in the fuzz targets: commands are
// checked and counted, never started.
#include <cstdlib>
#include <cstring>

#include "quendral.h"

std::size_t recorded_commands = 0;

void run_command(const char* command_line) {
    std::size_t length = std::strlen(command_line);
    // The parser never hands over an empty command or one with a line end.
    if (length == 0 || length >= EVENT_PIECE_MAX || std::strpbrk(command_line, "\r\n") != nullptr)
        std::abort();
    ++recorded_commands;
}

int interpreter_available() {
    return 1;
}
