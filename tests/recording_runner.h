// The substitute command runner of the tests and fuzz targets: the commands
// a start would run are recorded, never started.
#pragma once

#include <string>
#include <vector>

extern std::vector<std::string> recorded_commands;
