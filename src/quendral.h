// Shared header: the run state, the two report routines and the operations
// every module offers the others, grouped by module.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- quendral: run driver, run state and error reports --------------------

// The process-wide record of the last run, today and this run.
struct RunState {
    int32_t last_day_number = 0;
    int32_t last_year = 1900;
    int32_t last_month = 1;
    int32_t last_day = 1;
    int32_t last_hour = 0;
    int32_t last_minute = 0;
    int32_t today_day_number = 0;
    int32_t today_year = 1900;
    int32_t today_month = 1;
    int32_t today_day = 1;
    int32_t now_hour = 0;
    int32_t now_minute = 0;
    int32_t run_count = 0;
    int32_t verbose = 1;
};

extern RunState run;

inline constexpr const char* PROGRAM_NAME = "QUENDRAL";
inline constexpr const char* PROGRAM_VERSION = "2.21";
inline constexpr const char* PROGRAM_DESCRIPTION = "Executes daily & periodic events.";
inline constexpr const char* RECORD_FILE_NAME = "QUENDRAL.REC";
inline constexpr const char* EVENT_FILE_NAME = "QUENDRAL.DAT";
inline constexpr int32_t NEVER_RUN_DAY = 2415020;  // day_number(1900, 1, 1)
inline constexpr std::size_t MAX_DIRECTORY_LENGTH = 127;

// Reports a fault that makes the run meaningless and ends the process.
[[noreturn]] void fatal_error(const char* message, int exit_code);
// Reports a fault confined to one entry; the run goes on.
void line_error(const char* text, const char* message);

int quendral_main(int argc, char** argv);
// Fixes today and the time of day, reads the run record of the working
// directory and counts this run; returns the directory with its separator.
std::string load_run_state(int exit_code);
int is_quiet_switch(const char* argument);
void update_run_count();
// The line that tells when the program last ran, with its line feed.
std::string status_line();
void print_status();
// Fills the working directory, with its separator, into `directory`;
// returns 0 when it cannot be had or does not fit.
int working_directory_with_separator(char* directory, std::size_t size);

// ---- calendar: day numbers and dates --------------------------------------

int32_t day_number(int32_t year, int32_t month, int32_t day);
void date_from_day_number(int32_t n, int32_t* year, int32_t* month, int32_t* day);
int32_t day_of_week(int32_t n);
int32_t year_of_day_number(int32_t n);
int32_t day_of_year(int32_t n);
int is_valid_date(int32_t year, int32_t month, int32_t day);
int is_leap_year(int32_t year);
int32_t days_in_month(int32_t year, int32_t month);
int32_t today_day_number();

// ---- file: run record and event-file reader -------------------------------

inline constexpr std::size_t RECORD_SIZE = 16;
inline constexpr std::size_t EVENT_PIECE_MAX = 255;

void read_run_record(const char* path);
void write_run_record(const char* path);
void decode_run_record(const unsigned char* bytes, std::size_t length);
void encode_run_record(unsigned char bytes[RECORD_SIZE]);

// Streams the event file in pieces of at most EVENT_PIECE_MAX characters.
struct EventReader {
    std::FILE* file = nullptr;
    std::size_t pos = 0;
    std::size_t end = 0;
    int at_end = 0;
    int plain_block = 0;   // the buffered block holds no carriage return or NUL
    long line_number = 0;  // the line the last entry line started on
    char piece[EVENT_PIECE_MAX + 1];
    unsigned char buffer[1 << 16];
};

// Opens `path`; returns 0 when it cannot be opened.
int open_event_file(EventReader* reader, const char* path);
void open_event_stream(EventReader* reader, std::FILE* stream);
// Opens `path` or ends the process with the open failure message.
void open_event_file_or_end(EventReader* reader, const char* path, int exit_code);
void close_event_file(EventReader* reader);
// Returns the next entry line, cut at its line feed and NUL-terminated, in
// the reader's storage until the next call; comments and short lines are
// skipped. Returns nullptr at the end of the file.
char* next_event_line(EventReader* reader);
// Parses every entry line and runs the due commands, in file order.
void read_event_entries(EventReader* reader);
void process_event_file(const char* path);

// ---- pars: entry parser ---------------------------------------------------

enum class Rule {
    always,
    per_daily,
    per_weekly,
    per_monthly,
    per_yearly,
    dop_weekdays,
    dop_monthdays,
    dop_yearday
};

// One parsed entry; `list` and `command` point into the parsed line.
struct Entry {
    Rule rule = Rule::always;
    int32_t weekday = 0;
    int32_t day = 0;
    int32_t month = 0;
    const char* list = "";
    const char* command = "";
};

// A parsed line with the storage its entry points into.
struct ParsedLine {
    char copy[EVENT_PIECE_MAX + 1];
    Entry entry;
};

// Parses one entry line, splitting it in place; reports a bad entry and
// returns 0. The entry points into the line.
int parse_entry_in_place(char* line, Entry* entry);
// The same on a copy of the line kept in `parsed`.
int parse_entry(const char* line, ParsedLine* parsed);
int parse_per_subcode(char* subcode, const char* command_line, Entry* entry);
int parse_dop_subcode(char* subcode, const char* command_line, Entry* entry);
void parse_event_line(char* line);
int is_white_space(char c);
int32_t read_decimal(const char* text, const char** end);

// ---- comm: due rules ------------------------------------------------------

enum class Due { no, yes, bad_value };

// The questions the rules ask: is the entry due in a run with state `s`?
Due is_due_always(const RunState& s);
Due is_due_per_daily(const RunState& s);
Due is_due_per_weekly(const RunState& s, int32_t weekday);
Due is_due_per_monthly(const RunState& s, int32_t day);
Due is_due_per_yearly(const RunState& s, int32_t day, int32_t month);
Due is_due_dop_weekdays(const RunState& s, const char* list);
Due is_due_dop_monthdays(const RunState& s, const char* list);
Due is_due_dop_yearday(const RunState& s, int32_t day, int32_t month);
Due is_entry_due(const RunState& s, const Entry& entry);
// Reads the next value of a month-day list; returns where the list goes on,
// or nullptr when no value is left.
const char* next_month_day(const char* list, int32_t* value);

void due_always(const char* command);
void due_per_daily(const char* command);
void due_per_weekly(int32_t weekday, const char* command);
void due_per_monthly(int32_t day, const char* command);
void due_per_yearly(int32_t day, int32_t month, const char* command);
void due_dop_weekdays(const char* list, const char* command);
void due_dop_monthdays(const char* list, const char* command);
void due_dop_yearday(int32_t day, int32_t month, const char* command);
// Asks the entry's rule and runs its command when due.
void apply_due_rule(const Entry& entry);

// ---- exec: command runner -------------------------------------------------

inline constexpr std::size_t MAX_COMMAND_LENGTH = 128;

void run_command(const char* command_line);
// Non-zero when a command interpreter is named or can be found.
int interpreter_available();

// ---- plan: when each entry runs next, without running anything -----------

inline constexpr int PLAN_DEFAULT_DAYS = 28;
inline constexpr int PLAN_MAX_DAYS = 366;
inline constexpr int32_t PLAN_NEVER = INT32_MIN;

// The entry's schedule in plain words.
std::string schedule_text(const Entry& entry);
// The day a start would next run the entry: today when a start now would,
// else the first later day if the program is not started before; PLAN_NEVER
// when no such day comes within some years.
int32_t plan_next_run(const RunState& now, const Entry& entry);
// For each of `days` days from today, whether the entry runs when the
// program starts once a day, each start becoming the next one's last run.
std::vector<int> plan_strip(const RunState& now, const Entry& entry, int days);
std::string format_plan_day(int32_t n);
// Reports bad entries on the standard error stream and writes the table and
// the strip for the global run state; returns 1 when an entry is invalid.
int plan_report(const char* event_path, int days, std::FILE* out);
int quendral_plan_main(int argc, char** argv);
