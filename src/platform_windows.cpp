// Windows console platform layer: local clock, drive-letter working
// directory, CMD.EXE as the interpreter, CreateProcess, a lock file opened
// without sharing, and file operations.
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform.h"

const char PLATFORM_SEPARATOR = '\\';
const char* const PLATFORM_SEPARATORS = "\\/:";
const char* const PLATFORM_MANUALS =
    "quendral.txt and event-file.txt beside the program tell more.\n";
const char* const PLATFORM_PLAN_MANUAL = "quendral-plan.txt beside the program tells more.\n";
const char* const PLATFORM_USAGE_OWNER_CHECK = "";
const char PLATFORM_PATH_LIST_SEPARATOR = ';';
const char* const PLATFORM_INTERPRETER_NAME = "CMD.EXE";

static bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static bool is_slash(char c) {
    return c == '\\' || c == '/';
}

// "C:\dir" or "\\server\share"; "dir", "." and "\dir" depend on the
// working directory or drive.
bool platform_is_absolute_path(std::string_view path) {
    if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_slash(path[2])) return true;
    return path.size() >= 2 && is_slash(path[0]) && is_slash(path[1]);
}

std::string platform_default_search_path() {
    return "";
}

static std::string error_text(DWORD error) {
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string description =
        length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    if (text != nullptr) LocalFree(text);
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r'))
        description.pop_back();
    return description;
}

// A program file begins with "MZ": anything else, a directory included,
// would fail every command it is asked to start.
bool platform_is_runnable(const std::string& path, std::string* why) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (why != nullptr) *why = error_text(GetLastError());
        return false;
    }
    char start[2] = {};
    DWORD read = 0;
    bool program = GetFileType(file) == FILE_TYPE_DISK &&
                   ReadFile(file, start, 2, &read, nullptr) && read == 2 && start[0] == 'M' &&
                   start[1] == 'Z';
    CloseHandle(file);
    if (!program && why != nullptr) *why = "not a program";
    return program;
}

void platform_prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1) continue;
        int null = _open("NUL", _O_RDWR);
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
}

std::tm platform_local_time(std::time_t clock) {
    std::tm local{};
    localtime_s(&local, &clock);
    return local;
}

bool platform_working_directory(std::string* directory, std::size_t max_length) {
    std::string buffer(max_length + 1, '\0');
    DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0 || length > max_length) return false;
    buffer.resize(length);
    *directory = buffer;
    return true;
}

// Messages go through the text-mode stream, so their lines end in CR LF.
void platform_write_error(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Windows has no journal.
bool platform_error_stream_is_journal() {
    return false;
}

bool platform_write_output(std::string_view text) {
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written;
}

// Ctrl-C and Ctrl-Break reach every process of the console: while a
// command runs they end the command and not this program, which would lose
// the run's record. A handler, unlike the ignore flag, is not inherited:
// the command gets them as usual.
static BOOL WINAPI ignore_console_break(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// Argument 0 is the interpreter's path; the one further argument is "/c "
// and the command line as written. Only the standard handles are passed
// on: every handle the program opens itself is not inheritable.
CommandEnd platform_run_command(const std::string& interpreter, const std::string& command_line) {
    std::string arguments = "\"" + interpreter + "\" /c " + command_line;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Kept from the first command to the end of the run: the console hands
    // Ctrl-C to each process on its own thread, so it can reach this one
    // after the command it ended has gone; removed then, the event would
    // end the run after all.
    static const bool ignoring = SetConsoleCtrlHandler(ignore_console_break, TRUE) != 0;
    (void)ignoring;
    if (!CreateProcessA(interpreter.c_str(), arguments.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        DWORD error = GetLastError();
        // Short of memory or resources, a later start may succeed.
        bool lasting = error != ERROR_NOT_ENOUGH_MEMORY && error != ERROR_OUTOFMEMORY &&
                       error != ERROR_NO_SYSTEM_RESOURCES && error != ERROR_COMMITMENT_LIMIT &&
                       error != ERROR_NOT_ENOUGH_QUOTA;
        return CommandEnd{-1, error_text(error), false, lasting};
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    int result = static_cast<int>(code);
    return CommandEnd{result, result != 0 ? "exited with status " + std::to_string(result) : "",
                      true};
}

static FileHandle handle(HANDLE file) {
    return file == INVALID_HANDLE_VALUE ? NO_FILE : reinterpret_cast<FileHandle>(file);
}

static HANDLE win(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

static bool is_disk_file(HANDLE file) {
    return GetFileType(file) == FILE_TYPE_DISK;
}

// There are no calls that reach a file through a directory handle, so the
// files are reached by path; the handle, shared for reading and writing but
// not for deleting, keeps the directory from being renamed or removed while
// the run goes on, which keeps every path on the directory it named.
DirHandle platform_open_directory(const std::string& directory) {
    HANDLE held =
        CreateFileA(directory.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return held == INVALID_HANDLE_VALUE ? NO_DIRECTORY : reinterpret_cast<DirHandle>(held);
}

// The lock is a byte-range lock on the lock file, far beyond its contents:
// every path to the folder (a mapped drive, subst, a UNC or short name),
// every session and every machine on a shared folder meets the same file,
// and another program's handle on it (an indexer, a backup) holds nothing
// off. The system ends the lock with the process, and the handle is not
// inheritable. A name that is a directory or a link is not used. The
// folder's permissions say who may use it: no owner is judged, so every
// lock met is a copy's. A copy holds the byte after it too, which the plan
// tests with a shared lock of its own: that test never meets a start's
// attempt at the guard's byte.
static const DWORD LOCK_AT_HIGH = 0x40000000;  // the byte at offset 2^62
static const DWORD HELD_AT_LOW = 1;            // the byte after it

static bool lock_byte(HANDLE file, DWORD low, DWORD flags) {
    OVERLAPPED at{};
    at.Offset = low;
    at.OffsetHigh = LOCK_AT_HIGH;
    return LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

bool platform_look_at_lock(const FilePlace& lock, LockName* name, std::string* error) {
    *name = LockName{};
    DWORD attributes = GetFileAttributesA(lock.path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        *error = error_text(code);
        return false;
    }
    name->exists = true;
    name->regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    name->mine = true;
    name->private_mode = true;
    return true;
}

static HANDLE open_lock_handle(const FilePlace& lock, DWORD access, DWORD disposition) {
    return CreateFileA(lock.path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

FileHandle platform_create_lock(const FilePlace& lock, bool* taken, std::string* error) {
    HANDLE file = open_lock_handle(lock, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (file != INVALID_HANDLE_VALUE) return handle(file);
    DWORD code = GetLastError();
    *taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    *error = error_text(code);
    return NO_FILE;
}

FileHandle platform_open_lock(const FilePlace& lock, LockName* name, bool reading_only,
                              std::string* error) {
    HANDLE file = open_lock_handle(lock, reading_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                                   OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        *error = error_text(GetLastError());
        return NO_FILE;
    }
    if (!is_disk_file(file)) {
        CloseHandle(file);
        name->regular = false;
        return NO_FILE;
    }
    return handle(file);
}

LockTry platform_try_lock(FileHandle file, std::string* error) {
    if (!lock_byte(win(file), 0, LOCKFILE_EXCLUSIVE_LOCK)) {
        DWORD code = GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return LockTry::by_a_copy;
        *error = error_text(code);
        return LockTry::failed;
    }
    // A plan's test holds the byte after it for a moment only.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (lock_byte(win(file), HELD_AT_LOW, LOCKFILE_EXCLUSIVE_LOCK)) break;
        Sleep(1);
    }
    return LockTry::taken;
}

bool platform_lock_is_held(FileHandle file) {
    if (!lock_byte(win(file), HELD_AT_LOW, 0)) return true;
    OVERLAPPED at{};
    at.Offset = HELD_AT_LOW;
    at.OffsetHigh = LOCK_AT_HIGH;
    UnlockFileEx(win(file), 0, 1, 0, &at);
    return false;
}

// The lock file is open without sharing its deletion: it cannot be renamed
// or removed while it is held.
bool platform_names_file(const FilePlace&, FileHandle) {
    return true;
}

void platform_make_private(FileHandle) {}

DirectoryFacts platform_directory_facts(const FilePlace&) {
    return DirectoryFacts{true, false};
}

bool platform_exchange_files(const FilePlace&, const FilePlace&) {
    return false;
}

FileHandle platform_open_for_reading(const FilePlace& path, bool regular_only, bool* missing,
                                     bool* link) {
    if (link != nullptr) *link = false;
    HANDLE file = CreateFileA(path.path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (missing != nullptr) {
        DWORD error = GetLastError();
        *missing = file == INVALID_HANDLE_VALUE &&
                   (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
    if (file != INVALID_HANDLE_VALUE && regular_only && !is_disk_file(file)) {
        CloseHandle(file);
        return NO_FILE;
    }
    return handle(file);
}

long long platform_read(FileHandle file, void* buffer, std::size_t size) {
    DWORD read = 0;
    if (ReadFile(win(file), buffer, static_cast<DWORD>(size), &read, nullptr)) return read;
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

long long platform_read_at(FileHandle file, std::size_t offset, void* buffer, std::size_t size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD read = 0;
    if (ReadFile(win(file), buffer, static_cast<DWORD>(size), &read, &at)) return read;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

std::size_t platform_file_size(FileHandle file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(win(file), &size) || size.QuadPart < 0) return 0;
    return static_cast<std::size_t>(size.QuadPart);
}

// Large pages need a privilege a user rarely holds; the buffer stays as it is.
void platform_expect_filling(void*, std::size_t) {}

bool platform_close(FileHandle file) {
    return CloseHandle(win(file)) != 0;
}

// Who may change a file is a matter of its access control list, which the
// program does not judge; the user's own folder is taken as the user's.
bool platform_others_can_change(FileHandle) {
    return false;
}

// Whose a file is, is its access control list's matter: every file counts
// as the user's, and a new one gets its rights from the folder.
FileFacts platform_file_facts(const FilePlace& path) {
    FileFacts facts;
    DWORD attributes = GetFileAttributesA(path.path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
    facts.is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.exists = true;
    facts.is_regular = !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    facts.mine = true;
    HANDLE file = CreateFileA(path.path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    if (file != INVALID_HANDLE_VALUE && is_disk_file(file) &&
        GetFileInformationByHandle(file, &information))
        facts.names = information.nNumberOfLinks;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return facts;
}

bool platform_may_give_files_away() {
    return false;
}

// Files have no extended attributes here.
bool platform_attribute_names(const FilePlace&, std::vector<std::string>*) {
    return true;
}

// Links are not followed by hand here, and whose they are is the access
// control list's matter.
FilePlace platform_link_end(const FilePlace& file, bool* own) {
    *own = true;
    return file;
}

bool platform_reached_through_own_links(const FilePlace&, FileHandle) {
    return true;
}

FileHandle platform_open_for_writing(const FilePlace& path, bool* link) {
    if (link != nullptr) *link = false;
    return handle(CreateFileA(path.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle platform_create_new_file(const FilePlace& path, const FileFacts*, bool* taken) {
    HANDLE file = CreateFileA(path.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    *taken = file == INVALID_HANDLE_VALUE &&
             (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS);
    return handle(file);
}

bool platform_give_owner(FileHandle, const FileFacts&) {
    return true;
}

bool platform_write_at(FileHandle file, std::size_t offset, const unsigned char* bytes,
                       std::size_t length) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD written = 0;
    return WriteFile(win(file), bytes, static_cast<DWORD>(length), &written, &at) &&
           written == length;
}

bool platform_set_size(FileHandle file, std::size_t size) {
    if (!is_disk_file(win(file))) return true;
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(win(file), end, nullptr, FILE_BEGIN) && SetEndOfFile(win(file));
}

bool platform_sync_to_disk(FileHandle file) {
    return !is_disk_file(win(file)) || FlushFileBuffers(win(file));
}

bool platform_flush_data(FileHandle file) {
    return FlushFileBuffers(win(file)) != 0;
}

// The write-through move returns only once the rename is on the disk.
Replaced platform_replace_file(const FilePlace& from, const FilePlace& to) {
    return MoveFileExA(from.path.c_str(), to.path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
               ? Replaced::done
               : Replaced::failed;
}

void platform_remove_file(const FilePlace& path) {
    DeleteFileA(path.path.c_str());
}

// Files of other users are the access control list's matter here; a link
// (a reparse point) is not removed.
void platform_remove_own_file(const FilePlace& path) {
    DWORD attributes = GetFileAttributesA(path.path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
        platform_remove_file(path);
}

// The directory's place names "." in it.
std::vector<std::string> platform_directory_names(const FilePlace& directory) {
    std::vector<std::string> names;
    std::string pattern = path_directory(directory.path);
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((pattern + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.emplace_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::uint64_t platform_random() {
    unsigned int high = 0, low = 0;
    if (rand_s(&high) != 0 || rand_s(&low) != 0) {
        high = GetCurrentProcessId();
        low = static_cast<unsigned int>(GetTickCount64());
    }
    return static_cast<std::uint64_t>(high) << 32 | low;
}
