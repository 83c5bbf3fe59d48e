// The platform layer: what differs between POSIX and Windows, and nothing
// else. One source file implements it per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// ---- names and paths --------------------------------------------------------

// Appended to the working directory to build a file path.
extern const char PLATFORM_SEPARATOR;
// Separates the directories listed in PATH.
extern const char PLATFORM_PATH_LIST_SEPARATOR;
// The command interpreter looked for in PATH when COMSPEC names none.
extern const char* const PLATFORM_INTERPRETER_NAME;

// A path that does not depend on the working directory.
bool platform_is_absolute_path(std::string_view path);
// An existing file that can be started as a program.
bool platform_is_runnable_file(const std::string& path);
// The directories searched when PATH is not set.
std::string platform_default_search_path();
// The system's text for a file that does not exist.
std::string platform_not_found_text();

// ---- the process ------------------------------------------------------------

// Makes the process safe to run whatever its parent left it: standard
// streams that are closed are opened on the null device, signals that
// would end it on a broken pipe or a file-size limit are ignored, and a
// child's end is reported again.
void platform_prepare_process();

// Converts a clock reading to the local calendar date and time of day.
std::tm platform_local_time(std::time_t clock);

// The working directory, without a separator at its end unless it is a
// root; false when it cannot be fetched or is longer than `max_length`.
bool platform_working_directory(std::string* directory, std::size_t max_length);

// Writes `text` to the standard error stream at once, in one piece where
// the system allows; a message that cannot be written is lost.
void platform_write_error(std::string_view text);
// Writes `text` to the standard output stream; false when it cannot.
bool platform_write_output(std::string_view text);

// How a command ended: its exit code, or -1 when it could not be started,
// and in words what went wrong (empty for exit code 0).
struct CommandEnd {
    int code = 0;
    std::string how;
};

// Runs `command_line` through `interpreter` with the program's environment,
// standard streams and working directory, and waits for it.
CommandEnd platform_run_command(const std::string& interpreter, const std::string& command_line);

// ---- one copy per directory -------------------------------------------------

enum class Guard { held, busy, unavailable };

// Takes the guard of `directory` for the rest of the process: busy when
// another copy holds it, unavailable where the system has no way to tell.
// Commands never inherit it.
Guard platform_guard_directory(const std::string& directory);

// ---- files ------------------------------------------------------------------

using FileHandle = std::intptr_t;
inline constexpr FileHandle NO_FILE = -1;

// Opens `path` for reading without waiting for a writer; the handle is not
// inherited by commands. With `regular_only`, anything but a regular file
// (after links) fails too.
FileHandle platform_open_for_reading(const std::string& path, bool regular_only);
// Reads up to `size` bytes: the count, 0 at the end (or when nothing is
// there yet), -1 on a read error.
long long platform_read(FileHandle file, void* buffer, std::size_t size);
// The size of the open file in bytes, or 0 when the system cannot tell.
std::size_t platform_file_size(FileHandle file);
// Returns false when the system reports a failure on closing.
bool platform_close(FileHandle file);

// What a save needs to know of the file at `path`.
struct FileFacts {
    bool is_link = false;      // the name itself is a symbolic link
    bool exists = false;       // something is there, after links
    bool is_regular = false;   // ... and it is a regular file
    bool replaceable = false;  // a new file renamed over it would be the same file again
};

FileFacts platform_file_facts(const std::string& path);
// Opens `path` for writing without cutting it and without waiting for a
// reader, following links as the system does; creates a missing file when
// `create` is set.
FileHandle platform_open_for_writing(const std::string& path, bool create);
// Creates `path`, which must not exist yet (a link there counts), with the
// permissions and owner of the file at `like`. Sets `*taken` when the
// failure was that the name exists.
FileHandle platform_create_new_file(const std::string& path, const std::string& like, bool* taken);
bool platform_write_at(FileHandle file, std::size_t offset, const unsigned char* bytes,
                       std::size_t length);
bool platform_set_size(FileHandle file, std::size_t size);
// Waits until the file's contents are on the disk.
bool platform_sync_to_disk(FileHandle file);
// Renames `from` over `to` and makes the rename itself durable.
bool platform_replace_file(const std::string& from, const std::string& to);
void platform_remove_file(const std::string& path);
// The names of the files in `directory`.
std::vector<std::string> platform_directory_names(const std::string& directory);
// Random bits from the system, for names that no one can guess.
std::uint64_t platform_random();
