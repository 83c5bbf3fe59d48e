// Stands in for the command runner where nothing may be started: each
// command line is checked and recorded. Linked instead of exec.cpp.
#include "recording_runner.h"

#include <cstdlib>

#include "quendral.h"

std::vector<std::string> recorded_commands;

std::string run_command(std::string_view command_line) {
    // The parser never hands over an empty command or one with a line end.
    if (command_line.empty() || command_line.size() >= EVENT_LINE_MAX ||
        command_line.find_first_of("\r\n") != std::string_view::npos ||
        command_line.find('\0') != std::string_view::npos)
        std::abort();
    recorded_commands.emplace_back(command_line);
    return "";
}

const std::string& why_no_interpreter() {
    static const std::string found;
    return found;
}
