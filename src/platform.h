// The platform layer: what differs between POSIX and Windows, and nothing
// else. One source file implements it per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// ---- names and paths --------------------------------------------------------

// Appended to the working directory to build a file path.
extern const char PLATFORM_SEPARATOR;
// Every character that ends a directory in a path the user gives.
extern const char* const PLATFORM_SEPARATORS;
// Where --help sends the reader for more: the manuals as this platform's
// package holds them.
extern const char* const PLATFORM_MANUALS;
extern const char* const PLATFORM_PLAN_MANUAL;
// What --help says of the start that an event file others can change ends,
// and its remedy; empty where the platform judges no file's owner.
extern const char* const PLATFORM_USAGE_OWNER_CHECK;
// Separates the directories listed in PATH.
extern const char PLATFORM_PATH_LIST_SEPARATOR;
// The command interpreter looked for in PATH when COMSPEC names none.
extern const char* const PLATFORM_INTERPRETER_NAME;

// A path is split alike on every platform, at the last of its separators.
// Where its last part, the file's name, begins: 0 for a bare name.
inline std::size_t path_name_start(std::string_view path) {
    std::size_t separator = path.find_last_of(PLATFORM_SEPARATORS);
    return separator == std::string_view::npos ? 0 : separator + 1;
}
// The directory part of a path, with its separator; empty for a bare name.
inline std::string path_directory(std::string_view path) {
    return std::string(path.substr(0, path_name_start(path)));
}

// A path that does not depend on the working directory.
bool platform_is_absolute_path(std::string_view path);
// Whether the file can be started as a program; when it cannot, `*why`
// (if given) says why in the platform's words ("No such file or
// directory"). A search asks many files and needs no words for them.
bool platform_is_runnable(const std::string& path, std::string* why = nullptr);
// The directories searched when PATH is not set.
std::string platform_default_search_path();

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
// True when the standard error stream is the systemd journal: the device
// and inode of descriptor 2 are those that JOURNAL_STREAM names.
bool platform_error_stream_is_journal();
// Writes `text` to the standard output stream; false when it cannot.
bool platform_write_output(std::string_view text);

// How a command ended: its exit code, or -1 when it could not be started,
// and in words what went wrong (empty for exit code 0). `ran` tells that the
// interpreter ran and the code is its own: a command may end with -1 too.
struct CommandEnd {
    int code = 0;
    std::string how;
    bool ran = false;
    // It could not start for a reason that will not pass by itself.
    bool lasting = false;
};

// Runs `command_line` through `interpreter` with the program's environment,
// standard streams and working directory, and waits for it.
CommandEnd platform_run_command(const std::string& interpreter, const std::string& command_line);

// ---- the run's directory ----------------------------------------------------

// The directory a run works in, opened once at its start. On POSIX every
// file of the run is reached through it by name, so a command that renames
// the directory cannot send the save into another one. Windows has no
// such calls: there the files are reached by path, and the handle held
// open keeps the directory from being renamed while the run goes on.
using DirHandle = std::intptr_t;
inline constexpr DirHandle NO_DIRECTORY = -1;

DirHandle platform_open_directory(const std::string& directory);

// Where a file is: `name` in the held `directory`, or `path` as it is when
// no directory is held. `path` also names the file in messages.
struct FilePlace {
    DirHandle directory = NO_DIRECTORY;
    std::string path;
    std::string name;
};

// The place of the file `name` in the directory of `file`.
inline FilePlace place_beside(const FilePlace& file, const std::string& name) {
    FilePlace beside = file;
    beside.path.replace(beside.path.size() - beside.name.size(), beside.name.size(), name);
    beside.name = name;
    return beside;
}

// ---- one copy per directory: what the guard decides from -----------------

using FileHandle = std::intptr_t;
inline constexpr FileHandle NO_FILE = -1;

// The most a lock file holds: the note a run keeps in it never grows past
// it, and a lock file that is replaced takes along this much of it.
inline constexpr std::size_t LOCK_FILE_MAX = std::size_t{16} << 20;

// The lock file's name as the system shows it, never through a link.
struct LockName {
    bool exists = false;
    bool regular = false;       // a regular file (not a link, a directory, a FIFO...)
    bool mine = false;          // of the running user (any file, where no owner is judged)
    bool private_mode = false;  // its owner's alone to open (mode 0600; always, where not judged)
    bool others_may_write =
        false;  // group or others may open it for writing (never, where not judged)
    // Which file it is, to tell it from one put at the name later.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Looks at the name; false when the system cannot tell (the words in
// `*error`), true with nothing there when the name is free.
bool platform_look_at_lock(const FilePlace& lock, LockName* name, std::string* error);
// Creates the lock file where nothing is, its owner's alone whatever the
// umask; `*taken` when something was there after all. Commands never
// inherit the handle.
FileHandle platform_create_lock(const FilePlace& lock, bool* taken, std::string* error);
// Opens the file that the look found, only while the name still leads to
// it: for reading and writing, or with `reading_only` for reading. When
// what it finds is not a regular file, `name->regular` is cleared.
FileHandle platform_open_lock(const FilePlace& lock, LockName* name, bool reading_only,
                              std::string* error);

// What the attempt at the guard's lock on an open lock file met: the lock
// is taken, a copy of the program holds it (the running user's or root's),
// a lock that no copy takes holds it (another user's), or the call failed.
enum class LockTry { taken, by_a_copy, by_another, failed };
LockTry platform_try_lock(FileHandle file, std::string* error);
// Whether a copy holds the guard's lock on the file, asked without taking
// any lock.
bool platform_lock_is_held(FileHandle file);
// Whether the name leads to the open file now.
bool platform_names_file(const FilePlace& lock, FileHandle file);
// Makes the open file its owner's alone to open (POSIX: mode 0600).
void platform_make_private(FileHandle file);

// The directory that holds a file: the running user's, and sticky (where
// only a file's owner may rename or remove it). A directory that cannot
// be looked at is neither.
struct DirectoryFacts {
    bool mine = false;
    bool sticky = false;
};
DirectoryFacts platform_directory_facts(const FilePlace& file);
// Swaps the files at two names in one directory in one step, a file open
// at either staying open; false when it cannot be done (the system lacks it).
bool platform_exchange_files(const FilePlace& one, const FilePlace& other);

// ---- files ------------------------------------------------------------------

// Opens the file for reading without waiting for a writer; the handle is not
// inherited by commands. With `regular_only`, anything but a regular file
// (after links) fails too. On failure `*missing` tells whether nothing is
// there (a dangling link counts) rather than a file that cannot be opened.
// Given `link`, a name that is a symbolic link is not followed: the open
// fails and sets `*link` (where links cannot be told, it follows them).
FileHandle platform_open_for_reading(const FilePlace& file, bool regular_only,
                                     bool* missing = nullptr, bool* link = nullptr);
// Reads up to `size` bytes: the count, 0 at the end (or when nothing is
// there yet), -1 on a read error.
long long platform_read(FileHandle file, void* buffer, std::size_t size);
// Reads up to `size` bytes from `offset` on, without moving the file's position.
long long platform_read_at(FileHandle file, std::size_t offset, void* buffer, std::size_t size);
// The size of the open file in bytes, or 0 when the system cannot tell.
std::size_t platform_file_size(FileHandle file);
// Tells the system that a fresh buffer of `size` bytes is about to be filled
// whole, so that it may back it with fewer, larger pages; only a hint.
void platform_expect_filling(void* bytes, std::size_t size);
// Returns false when the system reports a failure on closing.
bool platform_close(FileHandle file);
// The open file belongs to a user other than the running one and root, or
// anyone may write to it; for root, also a group other than root's own.
bool platform_others_can_change(FileHandle file);

// What the system tells of the file at a place; the save decides from it
// how it writes the record.
struct FileFacts {
    bool is_link = false;     // the name itself is a symbolic link
    bool exists = false;      // something is there, after links
    bool is_regular = false;  // ... and it is a regular file
    bool mine = false;        // ... of the running user (any file, where no owner is judged)
    std::uint64_t names = 0;  // ... of this many names (hard links); 0 when it cannot be told
    // Its permission bits, owner and group, which a new file that takes its
    // place must have (POSIX; on Windows the folder gives a new file its rights).
    std::uint32_t mode = 0;
    std::uint32_t user = 0;
    std::uint32_t group = 0;
};

FileFacts platform_file_facts(const FilePlace& file);
// Whether the running user may give a file to another user (root on POSIX).
bool platform_may_give_files_away();
// The names of the extended attributes of the file at the place (never
// through a link); false when it cannot be opened or has more than can be
// listed. A system without them lists none.
bool platform_attribute_names(const FilePlace& file, std::vector<std::string>* names);
// Where a chain of symbolic links at `file` ends: the place a save through
// them creates; `file` itself when it is no link. `*own` tells whether every
// link on the way is the running user's or root's; the walk stops at the
// first that is not.
FilePlace platform_link_end(const FilePlace& file, bool* own);
// Whether the open file is the one the name at `file` leads to now, through
// links of the running user or root only.
bool platform_reached_through_own_links(const FilePlace& file, FileHandle opened);
// Opens the file for writing without cutting it and without waiting for a
// reader, following links as the system does; given `link`, as the reading
// open does.
FileHandle platform_open_for_writing(const FilePlace& file, bool* link = nullptr);
// Creates the file, which must not exist yet (a link there counts), with
// the permission bits of `like` when it is given (else 0644) less what the
// umask takes away. Sets `*taken` when the failure was that the name exists.
FileHandle platform_create_new_file(const FilePlace& file, const FileFacts* like, bool* taken);
// Gives the open file the permission bits, owner and group of `like`;
// false when it cannot have them all.
bool platform_give_owner(FileHandle file, const FileFacts& like);
bool platform_write_at(FileHandle file, std::size_t offset, const unsigned char* bytes,
                       std::size_t length);
bool platform_set_size(FileHandle file, std::size_t size);
// Waits until the file's contents are on the disk.
bool platform_sync_to_disk(FileHandle file);
// Waits until the file's data are on the disk, without its times.
bool platform_flush_data(FileHandle file);
enum class Replaced { done, failed, not_durable };
// Renames `from` over `to` (both in one directory) and makes the rename
// itself durable: not_durable when it was made but the flush failed.
Replaced platform_replace_file(const FilePlace& from, const FilePlace& to);
void platform_remove_file(const FilePlace& file);
// Removes the file only when it is a regular file of the running user (a
// link is never followed nor removed).
void platform_remove_own_file(const FilePlace& file);
// The names of the files in the directory.
std::vector<std::string> platform_directory_names(const FilePlace& directory);
// Random bits from the system, for names that no one can guess.
std::uint64_t platform_random();

// The new files a save or the guard makes beside the file they replace:
// `prefix`, 16 lower-case hex digits and ".new". The save's digits are
// random, so that no one can guess the name; the guard's tell which file
// it replaces, so that two copies replacing it meet at one name (only in
// a directory where no one else can make files). The clean-up after an
// interrupted save removes exactly such names.
inline constexpr std::string_view NEW_FILE_SUFFIX = ".new";
inline constexpr std::size_t NEW_FILE_DIGITS = 16;
inline std::string new_file_name(std::string_view prefix, std::uint64_t value) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string name(prefix);
    for (int shift = 4 * static_cast<int>(NEW_FILE_DIGITS - 1); shift >= 0; shift -= 4)
        name += HEX[value >> shift & 15];
    name += NEW_FILE_SUFFIX;
    return name;
}
