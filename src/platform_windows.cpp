// Windows console platform layer: local clock, drive-letter working
// directory, COMSPEC or CMD.EXE from PATH, CreateProcess, and the record
// save by a replacing move.
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform.h"

const char PLATFORM_SEPARATOR = '\\';

LocalTime platform_local_time() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_s(&local, &now);
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min};
}

int platform_working_directory(char* buffer, std::size_t size) {
    DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(size), buffer);
    return length > 0 && length < size ? 1 : 0;
}

static std::string last_error_text(DWORD error) {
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

static int is_plain_file(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The interpreter COMSPEC names, else CMD.EXE from a directory of PATH. The
// working directory is not searched: a CMD.EXE planted there would run in
// place of the real one.
int platform_find_interpreter(std::string* path) {
    if (const char* named = getenv("COMSPEC")) {
        *path = named;
        return 1;
    }
    const char* env_path = getenv("PATH");
    std::string search = env_path != nullptr ? env_path : "";
    std::size_t start = 0;
    while (start < search.size()) {
        std::size_t semicolon = search.find(';', start);
        if (semicolon == std::string::npos) semicolon = search.size();
        std::string directory = search.substr(start, semicolon - start);
        if (!directory.empty()) {
            char last = directory.back();
            std::string candidate =
                directory + (last == '\\' || last == '/' ? "" : "\\") + "CMD.EXE";
            if (is_plain_file(candidate)) {
                *path = candidate;
                return 1;
            }
        }
        start = semicolon + 1;
    }
    return 0;
}

int platform_run_command(const std::string& interpreter, const char* command_line,
                         std::string* description) {
    // Argument 0 is the interpreter's path; the one further argument is
    // "/c " and the command line as written.
    std::string arguments = "\"" + interpreter + "\" /c " + command_line;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(interpreter.c_str(), arguments.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        *description = last_error_text(GetLastError());
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    int result = static_cast<int>(code);
    if (result != 0) *description = "exited with status " + std::to_string(result);
    return result;
}

static std::string temporary_name(const std::string& target) {
    return target + "." + std::to_string(GetCurrentProcessId()) + ".new";
}

int platform_save_begin(const char* path, PlatformSave* save) {
    save->target = path;
    save->temporary = temporary_name(save->target);
    save->in_place = 0;
    int exists = is_plain_file(save->target);
    HANDLE old = INVALID_HANDLE_VALUE;
    if (exists) {
        // A save must fail wherever rewriting the record would be refused.
        old = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (old == INVALID_HANDLE_VALUE) return 0;
    }
    HANDLE file = CreateFileA(save->temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (old == INVALID_HANDLE_VALUE) return 0;
        // No new file can be made in this directory: rewrite the record itself.
        save->in_place = 1;
        save->handle = reinterpret_cast<long long>(old);
        return 1;
    }
    if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
    save->handle = reinterpret_cast<long long>(file);
    return 1;
}

int platform_save_write(PlatformSave* save, std::size_t offset, const unsigned char* bytes,
                        std::size_t length) {
    HANDLE file = reinterpret_cast<HANDLE>(save->handle);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    DWORD written = 0;
    return WriteFile(file, bytes, static_cast<DWORD>(length), &written, &at) && written == length
               ? 1
               : 0;
}

int platform_save_commit(PlatformSave* save, std::size_t length) {
    HANDLE file = reinterpret_cast<HANDLE>(save->handle);
    save->handle = -1;
    int ok = 1;
    if (save->in_place) {
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(length);
        ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    }
    if (!FlushFileBuffers(file)) ok = 0;
    if (!CloseHandle(file)) ok = 0;
    if (save->in_place) return ok;
    if (!ok || !MoveFileExA(save->temporary.c_str(), save->target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(save->temporary.c_str());
        return 0;
    }
    return 1;
}

void platform_save_abort(PlatformSave* save) {
    if (save->handle != -1) CloseHandle(reinterpret_cast<HANDLE>(save->handle));
    save->handle = -1;
    if (!save->in_place) DeleteFileA(save->temporary.c_str());
}
