// The test kit's portable half: files, records, run states, golden files.
#include "support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

// Gives tests scratch directories, byte-exact file access, and records and run states built from
// plain numbers. A TempDir owns its directory from construction to destruction, so paths made from
// it hold only while it lives. The run state helpers share one path: state_between sets the two
// days, and the others build on its result. expect_golden goes through write_file and read_file,
// whose binary mode keeps line endings as they are.
TempDir::TempDir() {
    static std::mt19937_64 random(std::random_device{}());
    for (;;) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("quendral-test-" + std::to_string(random() % 1000000000));
        if (std::filesystem::create_directory(candidate)) {
            path = candidate.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away the owner's rights to this directory, and its entries could then
    // not be removed. The error code overloads keep a failure from throwing out of the destructor.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::string shell_quoted(const std::string& text) {
    std::string word = "'";
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote added and the word reopened: it's becomes 'it'\''s'.
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

void skip_row(const std::string& why) {
    GTEST_SKIP() << why;
}

std::string as_plan_message(const std::string& message) {
    return "quendral-plan: " + message.substr(message.rfind("\n\a", 0) == 0 ? 2 : 0);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A missing file yields an empty string, just as an empty one does.
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> listing(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string record_bytes(int32_t day_number, int32_t hour, int32_t minute, int32_t count) {
    std::string bytes;
    for (int32_t value : {day_number, hour, minute, count}) {
        auto v = static_cast<uint32_t>(value);
        // The lowest byte goes first: 258 becomes 02 01 00 00, and -1 becomes four FF bytes.
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
    }
    return bytes;
}

int32_t local_today_day_number() {
    time_t now = time(nullptr);
    struct tm local {};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    using namespace std::chrono;
    sys_days date = year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                    day{static_cast<unsigned>(local.tm_mday)};
    // The epoch count is 0 on 1970-01-01, which is thus day 2440587.
    return static_cast<int32_t>(date.time_since_epoch().count() + 2440587);
}

std::string format_day(int32_t n) {
    static const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    Date date = date_from_day_number(n);
    int32_t w = day_of_week(n);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %s", date.year, date.month, date.day,
                  w >= 0 ? names[w] : "???");
    return text;
}

RunState state_between(int32_t last_day_number, int32_t today_day_number) {
    RunState state;
    set_last_run_day(state, last_day_number);
    set_today(state, today_day_number);
    return state;
}

RunState state_of_start(int32_t last_day_number, int32_t today_day_number, int32_t hour,
                        int32_t minute, int32_t count) {
    RunState state = state_between(last_day_number, today_day_number);
    state.last_hour = hour;
    state.last_minute = minute;
    state.run_count = count;
    // Comes last because it works on the days and count set above.
    update_run_count(state);
    return state;
}

void set_run_day_numbers(int32_t last_day_number, int32_t today_day_number) {
    // Replaces the whole state, so values from an earlier test do not linger.
    run_state = state_between(last_day_number, today_day_number);
}

void expect_golden(const std::string& name, const std::string& actual) {
    std::string path = std::string(QUENDRAL_TEST_DATA) + "/" + name;
    // The variable's presence decides, whatever its value; the comparison below then reads back
    // the new file.
    if (std::getenv("QUENDRAL_UPDATE_GOLDEN") != nullptr) write_file(path, actual);
    EXPECT_EQ(actual, read_file(path)) << "golden file " << path;
}
