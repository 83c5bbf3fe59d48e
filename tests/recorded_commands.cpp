// Stands in for the command runner in the plan tests: the commands a start
// would run are recorded, never started.
#include <string>
#include <vector>

#include "quendral.h"

std::vector<std::string> recorded_commands;

void run_command(const char* command_line) {
    recorded_commands.emplace_back(command_line);
}

int interpreter_available() {
    return 1;
}
