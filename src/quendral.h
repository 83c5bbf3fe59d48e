// Shared header: the run state, the two report routines and the operations
// every module offers the others, grouped by module.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform.h"

// ---- quendral: the run driver, the run state it owns, the error reports ---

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

extern RunState run_state;

inline constexpr const char* PROGRAM_NAME = "QUENDRAL";
inline constexpr const char* PROGRAM_VERSION = "2.21";
inline constexpr const char* PROGRAM_DESCRIPTION = "Executes daily & periodic events.";
inline constexpr const char* RECORD_FILE_NAME = "QUENDRAL.REC";
inline constexpr const char* EVENT_FILE_NAME = "QUENDRAL.DAT";
inline constexpr const char* LOCK_FILE_NAME = ".QUENDRAL.LCK";
inline constexpr int32_t NEVER_RUN_DAY = 2415020;  // day_number(1900, 1, 1)
inline constexpr std::size_t MAX_DIRECTORY_LENGTH = 127;

// How entry errors reach the user: as the running program shows them, as
// one-line findings "QUENDRAL.DAT:LINE: error: ..." for the checker, or
// not at all (the checker's later passes over the same file).
enum class ReportStyle { messages, findings, silent };

struct ErrorReport {
    ReportStyle style = ReportStyle::messages;
    long line_number = 0;  // the event-file line being handled
    long errors = 0;       // entry errors reported so far
    // The event file as findings name it: as the user gave it.
    std::string file_name = EVENT_FILE_NAME;
    // Messages go to the systemd journal, a priority on each line; each
    // program asks once at its start.
    bool journal = false;
};

extern ErrorReport error_report;

// Reports a fault that makes the run meaningless and ends the process.
[[noreturn]] void fatal_error(std::string_view message, int exit_code);
// Reports a fault confined to one entry; the run goes on.
void line_error(std::string_view text, std::string_view message);
// Writes one finding line of the checker for the current line.
void report_finding(std::string_view kind, std::string_view text);
// Writes a banner or status message to the standard error stream in one
// piece, at once.
void print_message(std::string_view text);
// Writes an error message the same way, marked as an error: after a line
// feed and a bell, or with the journal's error priority.
void print_error(std::initializer_list<std::string_view> pieces);

// What the first argument asks for: a run, or only a text.
enum class Request { run, help, version };

Request requested(int argc, char** argv);
bool is_quiet_switch(const char* argument);
// The first argument the program does not know, or nullptr.
const char* unknown_argument(int argc, char** argv);
int quendral_main(int argc, char** argv);

// Sets a day number of the run state together with the date derived from it.
void set_last_run_day(RunState& state, int32_t day_number);
void set_today(RunState& state, int32_t day_number);
// Today's date and the time of day from the clock.
void fix_today(RunState& state);
void update_run_count(RunState& state);
// The line that tells when the program last ran, with its line feed.
std::string status_line(const RunState& state);
void print_status(const RunState& state);
// The working directory with its separator; empty when it cannot be had
// or does not fit.
std::string working_directory_with_separator();
std::string working_directory_or_end(int exit_code);

// ---- calendar: day numbers and dates --------------------------------------

struct Date {
    int32_t year;
    int32_t month;
    int32_t day;
};

int32_t day_number(int32_t year, int32_t month, int32_t day);
Date date_from_day_number(int32_t n);
int32_t day_of_week(int32_t n);
int32_t year_of_day_number(int32_t n);
int32_t day_of_year(int32_t n);
bool is_valid_date(int32_t year, int32_t month, int32_t day);
bool is_leap_year(int32_t year);
int32_t days_in_month(int32_t year, int32_t month);
int32_t today_day_number();

struct LocalTime {
    int year;
    int month;  // 1-12
    int day;
    int hour;
    int minute;
};

// Reads the clock and converts it to local time.
LocalTime local_time();

// ---- file: the run record, and the event-file reader ----------------------

inline constexpr std::size_t RECORD_SIZE = 16;
inline constexpr std::size_t EVENT_PIECE_MAX = 255;
inline constexpr std::size_t EVENT_BLOCK_SIZE = std::size_t{1} << 16;  // bytes read at a time

// Holds the directory of the run open: from then on every file given by a
// path in it is reached through the directory opened here.
void hold_run_directory(const std::string& directory);
// The place of the file at `path`, through the held directory where it is in it.
FilePlace file_place(const std::string& path);

// False when a record is there but cannot be opened or read: only a missing
// one (a dangling link included) means that no run was ever recorded.
bool read_run_record(const std::string& path, RunState& state);
// Whether a save could store the record now: the record opens for writing,
// or where there is none, a new file can be made for it.
bool record_can_be_saved(const std::string& path);
void write_run_record(const std::string& path, const RunState& state);
void decode_run_record(const unsigned char* bytes, std::size_t length, RunState& state);
void encode_run_record(const RunState& state, unsigned char bytes[RECORD_SIZE]);
// The names a save gives its new file before it replaces the record.
inline constexpr std::string_view SAVE_PREFIX = ".QUENDRAL.REC.";
inline constexpr std::string_view SAVE_SUFFIX = ".new";
// Removes new files that interrupted saves left in `directory` (regular
// files of the running user by exactly the save's names); only while this
// copy holds the directory's guard.
void remove_save_leftovers(const std::string& directory);

// What was odd about the last line the reader handed out.
enum LineMark : unsigned {
    LINE_HAD_NUL = 1,   // a NUL ended it early
    LINE_HAD_CR = 2,    // a carriage return stood inside it
    LINE_TOO_LONG = 4,  // characters after the first 255 were dropped
    LINE_SKIPPED = 8,   // too short to be an entry once cut (only when asked)
};

// How the reader finds line feeds: memchr for each line, or a bit map of
// each block made with 16-byte compares or, where the machine has them,
// 32-byte compares.
enum class LineScan { memchr, map16, map32 };

// Streams the event file in lines of at most EVENT_PIECE_MAX characters.
struct EventReader {
    FileHandle file = NO_FILE;
    std::size_t pos = 0;
    std::size_t end = 0;
    std::size_t next_cr = 0;   // the next carriage return in the block, or `end`
    bool stray_cr = false;     // the block holds a carriage return not before a line feed
    std::size_t next_nul = 0;  // the next NUL in the block, or `end`
    bool at_end = false;
    bool read_failed = false;
    bool started = false;              // the first block has been read
    bool utf8_mark = false;            // the file began with a UTF-8 byte-order mark
    bool utf16_mark = false;           // the file begins with a UTF-16 byte-order mark
    bool report_skipped = false;       // hand out marked lines that are skipped, too
    unsigned marks = 0;                // LineMark bits of the last line
    std::size_t length = 0;            // the length of the last line
    long line_number = 0;              // the line the last line handed out started on
    LineScan scan = LineScan::memchr;  // how line feeds are found
    bool plain_block = false;          // the block is mapped and holds no NUL and no stray CR
    char piece[EVENT_PIECE_MAX + 1];
    unsigned char buffer[EVENT_BLOCK_SIZE];
    // Bit i of word w: buffer[64 * w + i] is a line feed; a word of ones
    // follows the block's last, so that a search needs no bound.
    uint64_t line_feeds[EVENT_BLOCK_SIZE / 64 + 1];
};

// The best line scan this machine has.
LineScan best_line_scan();

// Opens `path` when it is a regular file; false otherwise.
bool open_event_file(EventReader& reader, const std::string& path);
void open_event_handle(EventReader& reader, FileHandle file);
// Opens `path` or ends the process with what is wrong with it: it cannot be
// opened, is not a regular file, or is UTF-16 text.
void open_event_file_or_end(EventReader& reader, const std::string& path, int exit_code);
void close_event_file(EventReader& reader);
// Returns the next entry line, cut at its line feed and NUL-terminated, in
// the reader's storage until the next call; comments and short lines are
// skipped. Returns nullptr at the end of the file or on a read error.
char* next_event_line(EventReader& reader);
// Ends the process when the reading stopped on an error instead of the end.
void end_on_read_error(const EventReader& reader, const std::string& path, int exit_code);
// Parses every entry line and runs the due commands, in file order.
void read_event_entries(EventReader& reader);
void process_event_file(const std::string& path);

// ---- pars: the entry parser -----------------------------------------------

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

// A DOP W list as written, and the weekdays it names (bit 0 = Sunday).
struct WeekdayList {
    std::string_view text;
    uint8_t days = 0;
};

// A DOP M list as written and the values it holds: `before_bad` has a bit
// for each value 1-31 that comes before the first value outside 1-31,
// `all` one for every value 1-31, and `bad` tells that such a value exists.
struct MonthDayList {
    std::string_view text;
    uint32_t before_bad = 0;
    uint32_t all = 0;
    bool bad = false;
};

// What the parser read in a way a person rarely means; the checker warns.
enum EntryQuirk : unsigned {
    QUIRK_NO_WEEKDAY = 1,    // PER W without a digit 0-6: Sunday
    QUIRK_NO_DATE = 2,       // PER M or PER Y without digits: the 1st, 1 January
    QUIRK_IGNORED_TEXT = 4,  // text after the number is ignored
    QUIRK_MORE_VALUES = 8,   // the command line starts like more list values
};

// One parsed entry; its texts point into the parsed line.
struct Entry {
    Rule rule = Rule::always;
    int32_t weekday = 0;
    int32_t day = 0;
    int32_t month = 0;
    WeekdayList weekdays;
    MonthDayList month_days;
    std::string_view subcode;
    std::string_view command;
    unsigned quirks = 0;
};

// A parsed line with the storage its entry points into.
struct ParsedLine {
    char copy[EVENT_PIECE_MAX + 1];
    Entry entry;
};

// Parses one entry line of `length` characters, splitting it in place;
// reports a bad entry and returns false. The entry points into the line.
bool parse_entry_in_place(char* line, std::size_t length, Entry* entry);
// The same on a copy of the line kept in `parsed`.
bool parse_entry(std::string_view line, ParsedLine* parsed);
bool parse_per_subcode(char* subcode, std::string_view command_line, Entry* entry);
bool parse_dop_subcode(char* subcode, std::string_view command_line, Entry* entry);
void parse_event_line(char* line, std::size_t length);
// The same, for a run whose days have the given generation.
void parse_event_line(char* line, std::size_t length, uint64_t generation);
bool is_white_space(char c);
int32_t read_decimal(const char* text, const char** end);
// Reads the next space-separated value of a month-day list; returns where
// the list goes on, or nullptr when no value is left.
const char* next_month_day(const char* list, int32_t* value);
WeekdayList weekday_list(std::string_view text);
MonthDayList month_day_list(std::string_view text);

// ---- comm: the due rules --------------------------------------------------

enum class Due { no, yes, bad_value };

// The rules as they are stated: is the entry due in a run with state `s`?
Due is_due_always(const RunState& s);
Due is_due_per_daily(const RunState& s);
Due is_due_per_weekly(const RunState& s, int32_t weekday);
Due is_due_per_monthly(const RunState& s, int32_t day);
Due is_due_per_yearly(const RunState& s, int32_t day, int32_t month);
Due is_due_dop_weekdays(const RunState& s, std::string_view list);
Due is_due_dop_monthdays(const RunState& s, std::string_view list);
Due is_due_dop_yearday(const RunState& s, int32_t day, int32_t month);
Due is_entry_due(const RunState& s, const Entry& entry);
// The day from which a periodic entry is due, counted from the last run.
int64_t next_per_day(const RunState& s, const Entry& entry);

// What the rules need of the calendar for one run, worked out once: the
// answers of the periodic rules are kept as they are first asked for.
struct DueDays {
    RunState state;
    bool ran_today = false;
    bool month_end = false;    // today is the last day of its month
    int8_t today_weekday = 0;  // -1 for a day before the weekdays are defined
    int8_t daily = 0;
    int8_t weekly[7] = {};  // 0: not asked yet, 1: due, 2: not due
    int8_t monthly[32] = {};
    int8_t yearly[13][32] = {};
};

void prepare_due_days(DueDays& days, const RunState& state);
// Which run state the rules answer for: it changes whenever the
// process-wide run state does.
uint64_t run_days_generation();
// The quick answer for the process-wide run state.
Due entry_due_in_this_run(const Entry& entry);
// The same answers as the rules as stated, in a few compares.
Due is_entry_due(DueDays& days, const Entry& entry);

void due_always(std::string_view command);
void due_per_daily(std::string_view command);
void due_per_weekly(int32_t weekday, std::string_view command);
void due_per_monthly(int32_t day, std::string_view command);
void due_per_yearly(int32_t day, int32_t month, std::string_view command);
void due_dop_weekdays(const WeekdayList& list, std::string_view command);
void due_dop_monthdays(const MonthDayList& list, std::string_view command);
void due_dop_yearday(int32_t day, int32_t month, std::string_view command);
// Asks the entry's rule and runs its command when due.
void apply_due_rule(const Entry& entry);

// ---- exec: the command runner ---------------------------------------------

inline constexpr std::size_t MAX_COMMAND_LENGTH = 128;

void run_command(std::string_view command_line);
// True when a command interpreter is named or can be found.
bool interpreter_available();
inline constexpr const char* COMMAND_TOO_LONG = "Command line is too long:";
inline bool is_command_too_long(std::string_view command_line) {
    return command_line.size() > MAX_COMMAND_LENGTH;
}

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
// The run state of each of `days` days from today, when the program starts
// once a day, each start becoming the next one's last run.
void plan_days(const RunState& now, int days, DueDays* out);
bool runs_on(DueDays& day, const Entry& entry);
// Checks the event file, reporting findings on the standard error stream,
// and writes the table and the strip; returns the exit code.
// Findings name the event file `shown_name`.
int plan_report(const RunState& state, const std::string& event_path, std::string_view shown_name,
                int days, std::FILE* out);
int quendral_plan_main(int argc, char** argv);
