// Shared header: the run state, the report routines and the operations each
// module offers the others, grouped by module. The entry points that only
// the tests and the fuzz targets call are in test_entry_points.h.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
};

extern RunState run_state;

// What the command line asked of the start.
struct RunOptions {
    bool verbose = true;  // the banner and the status lines; off with the quiet switch
};

extern RunOptions run_options;

inline constexpr const char* PROGRAM_NAME = "QUENDRAL";
inline constexpr const char* PROGRAM_VERSION = "2.21";
inline constexpr const char* RECORD_FILE_NAME = "QUENDRAL.REC";
inline constexpr const char* EVENT_FILE_NAME = "QUENDRAL.DAT";
inline constexpr const char* LOCK_FILE_NAME = ".QUENDRAL.LCK";
inline constexpr int32_t NEVER_RUN_DAY = 2415020;  // day_number(1900, 1, 1)

// How messages reach the user, and the event-file line they are about.
struct ErrorReport {
    long line_number = 0;  // the event-file line being handled
    // The event file as findings name it: as the user gave it.
    std::string file_name = EVENT_FILE_NAME;
    // Messages go to the systemd journal, a priority on each line; each
    // program asks once at its start.
    bool journal = false;
    // Set by a program that names itself in its fatal errors, which then
    // come without the line feed and bell that mark them among commands.
    std::string_view fatal_prefix;
};

extern ErrorReport error_report;

// Reports a fault that makes the run meaningless and ends the process.
[[noreturn]] void fatal_error(std::string_view message, int exit_code);
// Reports that memory ran out (an allocation failed) and ends the process,
// as a fatal error and never with an abort.
[[noreturn]] void fatal_out_of_memory(int exit_code);
// Reports a fault confined to one entry; the run goes on.
void line_error(std::string_view text, std::string_view message);
// Writes one finding line of the checker for the current line: its text
// is the pieces given (nine at most), joined.
void report_finding(std::string_view kind, std::initializer_list<std::string_view> text);
// Writes a banner or status message to the standard error stream in one
// piece, at once.
void print_message(std::string_view text);
// Writes an error message the same way, marked as an error: after a line
// feed and a bell, or with the journal's error priority.
void print_error(std::initializer_list<std::string_view> pieces);
// An error of the event-file line being handled; in the journal its first
// line begins with the line's place, "QUENDRAL.DAT:3: ".
void print_entry_error(std::initializer_list<std::string_view> pieces);
// Names the command that starts, with its place; in the journal only, so
// that it tells what ran.
void report_running(std::string_view command);

// What the first argument asks for: a run, or only a text.
enum class Request { run, help, version };

Request requested(int argc, char** argv);
// Answers a request for a text on the standard output: the help text, of
// `help`'s pieces and where to report faults, or the version, which starts
// with `name`, and its copyright and licence. Returns the exit code then,
// and nothing when the arguments ask for a run.
std::optional<int> answer_text_request(int argc, char** argv, std::string_view name,
                                       std::initializer_list<std::string_view> help);
// The first argument the program does not know, or nullptr.
const char* unknown_argument(int argc, char** argv);
// Names an argument that `program` does not know, and returns the exit code 2.
int refuse_argument(std::string_view program, std::string_view argument);
int quendral_main(int argc, char** argv);

// Sets a day number of the run state together with the date derived from it.
void set_last_run_day(RunState& state, int32_t day_number);
void set_today(RunState& state, int32_t day_number);
// Reads the clock once: today's date and the time of day.
void set_today_from_clock(RunState& state);
void update_run_count(RunState& state);
// The line that tells when the program last ran, with its line feed.
std::string status_line(const RunState& state);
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
int32_t day_of_year(int32_t n);
// The day of the year on which March begins in `year`: 59, or 60 in a leap year.
int32_t march_first_of_year(int32_t year);
// day_of_year(day_number(year, month, day)) for month 1-12 and day 1-31,
// counted in integers without leaving the year, given the year's
// march_first_of_year: a day the month lacks runs on into the next month.
// Equal for every year from -4715 on; further back the conversion gives
// days of the year below 0.
int32_t day_of_year_of_date(int32_t year, int32_t march_first, int32_t month, int32_t day);
bool is_valid_date(int32_t year, int32_t month, int32_t day);
int32_t days_in_month(int32_t year, int32_t month);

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

// The longest event-file line, its line feed counted and carriage returns not.
inline constexpr std::size_t EVENT_LINE_MAX = 255;
// The largest event file read, 64 MiB: a million entries take about 40.
// Beyond it a file is refused rather than read until memory runs out.
inline constexpr std::size_t EVENT_FILE_MAX = std::size_t{64} << 20;

// Holds the directory of the run open: from then on every file given by a
// path in it is reached through the directory opened here.
void hold_run_directory(const std::string& directory);
// The place of the file at `path`, through the held directory where it is in it.
FilePlace file_place(const std::string& path);

// The run record's bytes as read: up to 16, the rest zero.
inline constexpr std::size_t RECORD_SIZE = 16;
struct RecordBytes {
    std::array<unsigned char, RECORD_SIZE> bytes{};
    uint8_t length = 0;
    bool operator==(const RecordBytes&) const = default;
};

// The run record's bytes: four little-endian 32-bit fields.
void decode_run_record(const unsigned char* bytes, std::size_t length, RunState& state);
void encode_run_record(const RunState& state, unsigned char bytes[RECORD_SIZE]);

// How reading the record went. Only a missing record (a dangling link of
// the user's own included) reads as no run recorded; one that is there but
// cannot be opened or read is unreadable. The record must be out of other
// users' hands: a file of the running user (or root) that no one else can
// write, reached through links of theirs only. The bytes read go to
// `read_bytes` when it is given.
enum class RecordRead { read, unreadable, others_can_change };

RecordRead read_run_record(const std::string& path, RunState& state,
                           RecordBytes* read_bytes = nullptr);
// What a start says of a record it cannot go by; empty for one read.
std::string record_problem(RecordRead read, const std::string& path);
// Reads the record into the state, or ends the process with what is wrong.
void read_run_record_or_end(const std::string& path, RunState& state, int exit_code,
                            RecordBytes* read_bytes = nullptr);
// Whether a save could store the record now, the way it would save it: the
// record opens for writing, or where there is none, a new file can be made
// for it.
bool record_can_be_saved(const std::string& path);
// Saves the run; returns the message of a save that failed, nullptr when
// saved. `random`, the start's draw, names the new file that replaces it.
const char* write_run_record(const std::string& path, const RunState& state,
                             uint64_t random = platform_random());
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

// The event file as it was when the run began, cut into lines in place.
struct EventReader {
    std::unique_ptr<char[]> bytes;  // the whole file, and one byte to end its last line
    std::size_t pos = 0;            // where the next line starts
    std::size_t end = 0;            // the file's end: its size or its first Ctrl-Z
    std::size_t next_cr = 0;        // the first carriage return at or after `pos`, or `end`
    std::size_t next_nul = 0;       // the first NUL at or after `pos`, or `end`
    bool utf8_mark = false;         // the file began with a UTF-8 byte-order mark
    bool utf16_mark = false;        // the file begins with a UTF-16 byte-order mark
    bool too_large = false;         // the file holds more than EVENT_FILE_MAX bytes
    bool report_skipped = false;    // hand out marked lines that are skipped, too
    unsigned marks = 0;             // LineMark bits of the last line
    std::size_t length = 0;         // the length of the last line
    long line_number = 0;           // the line the last line handed out started on
};

// Reads the event file at `path` whole and returns what keeps a start from
// going by it ("" when nothing does): it cannot be opened or is not a
// regular file, others can change it, it cannot be read, is larger than
// EVENT_FILE_MAX or is UTF-16 text. A missing file ends the process with
// `exit_code`: there is no file to go by at all.
std::string read_event_file(EventReader& reader, const std::string& path, int exit_code);
// The same, ending the process with `exit_code` on whatever is wrong.
void open_event_file_or_end(EventReader& reader, const std::string& path, int exit_code);
// Returns the next entry line, cut at its line feed and NUL-terminated, in
// the reader's bytes; comments and short lines are skipped. Returns nullptr
// at the end of the file.
char* next_event_line(EventReader& reader);
struct StartRun;
// Parses every entry line of the file and runs the due commands, in file
// order, naming the command a cut-off run was cut off in. Returns why the
// run must end before its save, empty when it went through.
std::string process_event_file(const std::string& path, StartRun& run);

// ---- guard: one copy per directory ---------------------------------------

enum class Guard { held, busy, unavailable };

// Takes the guard of the directory of `lock` for the rest of the process:
// held, with the lock file open for reading and writing as `*file`; busy
// when a copy of the program holds it; unavailable, with the reason in
// `*why`, when the start must go on without one.
Guard take_guard(const FilePlace& lock, FileHandle* file, std::string* why);
// Opens the user's lock file for reading, taking no lock; `*in_progress`
// tells that a copy holds the guard now. NO_FILE when there is none to use.
FileHandle open_lock_for_reading(const FilePlace& lock, bool* in_progress);

// ---- pars: the entry parser -----------------------------------------------

enum class Rule : uint8_t {
    always,
    per_daily,
    per_weekly,
    per_monthly,
    per_yearly,
    dop_weekdays,
    dop_monthdays,
    dop_yearday
};

// The weekdays a DOP W list names (bit 0 = Sunday).
struct WeekdayList {
    uint8_t days = 0;
};

// The values a DOP M list holds: `before_bad` has a bit for each value
// 1-31 that comes before the first value outside 1-31, `all` one for every
// value 1-31, and `bad` tells that such a value exists.
struct MonthDayList {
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

// A DOP W or M list as written: the sub-code after its letter.
inline std::string_view list_text(const Entry& entry) {
    return entry.subcode.substr(1);
}

// What makes a line no entry: the message, and the text shown after "-->"
// (the sub-code folded to upper case, or the whole line). It points into
// the line.
struct EntryFinding {
    std::string_view message;
    std::string_view text;
};

// What the parser found in a line: an entry, or the finding that says why
// the line is none.
struct ParseResult {
    Entry entry;
    EntryFinding finding;
    bool valid() const {
        return finding.message.empty();
    }
};

// Parses one entry line of `length` characters into `result`, splitting
// the line in place; the entry or the finding points into the line.
// Nothing is reported: the caller tells the user.
void parse_entry_in_place(char* line, std::size_t length, ParseResult& result);
// Letters a-z in upper case, every other character as it is: the prefix
// and the sub-code are read so, and a finding shows a sub-code so.
char upper_case(char c);
// The line of a parsed entry as the reader cut it, its first comma back,
// in `text` (whose room a caller may keep from line to line).
void entry_line_text(const char* line, const Entry& entry, std::string& text);

// A parsed line with the storage its entry or finding points into.
struct ParsedLine {
    char copy[EVENT_LINE_MAX + 1];
    ParseResult result;
};

// Parses a copy of the line kept in `parsed` (a line noted by a cut-off run).
const ParseResult& parse_entry(std::string_view line, ParsedLine* parsed);

// ---- comm: the due rules --------------------------------------------------

enum class Due { no, yes, bad_value };

// What the rules need of the run, worked out once for it: its dates, and
// the values that follow from them alone.
struct RunDays {
    RunState state;
    bool ran_today = false;         // the last run was today
    bool month_end = false;         // today is the last day of its month
    int32_t today_weekday = 0;      // -1 for a day before the weekdays are defined
    int32_t last_weekday = 0;       // of the last run's day number
    int32_t last_month_length = 0;  // of the last run's month
    int32_t last_day_of_year = 0;   // of the last run's day number
    int32_t last_march_first = 0;   // day of the year of 1 March in the last run's year
};

RunDays run_days_of(const RunState& state);
// Is the entry due in the run?
Due due_in_run(const RunDays& days, const Entry& entry);
// The day from which a periodic entry is due, counted from the last run.
int64_t next_per_day(const RunDays& days, const Entry& entry);
// Runs the entry's command when the start runs it, noted in the progress
// before it starts and when it ends; reports a month-day value outside 1-31
// that the rule reaches. Returns why the run must end (a note that cannot be
// written, an interpreter that cannot start), empty when it goes on.
std::string run_if_due(StartRun& run, const Entry& entry, const char* line);

// ---- note: a run's progress and how the next start finishes it -----------

// An entry as the run's progress knows it: by its line as the reader cut
// it and the number of identical lines before it, so that editing other
// lines changes nothing.
struct NotedEntry {
    std::string text;
    uint32_t occurrence = 0;
    std::size_t command_at = 0;  // where its command line starts in the text
    bool ended = false;          // it ran to its end, or it is carried over
};

// The progress a run notes in its lock file as it goes: the record it
// started from (its base), the last run it went by, the record it will
// save, and the entries it has started. A start that finds a live note
// whose base is the record on disk finishes that run.
struct RunNote {
    bool live = false;
    RecordBytes base;
    RecordBytes last;
    RecordBytes target;
    std::vector<NotedEntry> entries;
    uint32_t generation = 0;
    uint32_t sequence = 0;  // of the two headers in the file, the higher is the newer
    int slot = -1;          // the header slot it was read from; -1 for none
    std::size_t entries_at = 0;
    std::size_t end = 0;  // where its entries end in the file
    // The entries carried over from a cut-off run: their bytes and checksum.
    std::size_t carried_length = 0;
    uint32_t carried_sum = 0;
    uint32_t other_generation = 0;  // of the other header in the file
    std::size_t file_size = 0;      // of the lock file as it was read
};

// The note in the lock file; not live when there is none or it is cleared.
RunNote read_run_note(FileHandle lock);

// A cut-off run that this start finishes. Its last run is the record the
// cut-off run would have saved; beside it, the start goes by the record on
// disk and by the last run the cut-off run went by, to make up what that
// run had to run and had not started.
struct CutRun {
    bool finishing = false;
    RunDays from_base;
    RunDays from_last;
    std::set<std::pair<std::string, uint32_t>> started;
    // The entry that had started and not ended.
    std::optional<NotedEntry> cut_off;
};

// What a start goes by: the days since its last run, the run it finishes,
// and the lines it may run so far, by their text.
struct StartRun {
    RunDays days;
    CutRun cut;
    std::unordered_map<std::string, uint32_t> seen;
    // The line of the cut-off entry once the start has met it, 0 before,
    // and whether the start runs it again (it is due again).
    long cut_off_line = 0;
    bool cut_off_runs = false;
};

// The cut-off run that the note tells of, when its base is the record on
// disk; `today` holds today's date.
CutRun cut_run_of(const RunNote& note, const RecordBytes& on_disk, const RunState& today);
// The last run a start goes by, in `state`: the record read from disk, or
// the one a cut-off run that the start finishes would have saved; the run
// count is then this start's. Returns that cut-off run.
CutRun take_last_run(const RunNote& note, const RecordBytes& on_disk, RunState& state);
// The entries of the note that still count as started for this run: those
// not due again since the cut-off run, each marked as ended.
std::vector<NotedEntry> carried_entries(const RunNote& note, const RunDays& days);
// Whether the entry whose rule gave `due` may start: due since the last
// run, or owed by the cut-off run (made up; a fixed-day entry only on that
// run's own day). Most entries of a start may not, and are done with.
bool may_start(const StartRun& run, const Entry& e, Due due);
// Whether the start runs an entry that may start: due, or owed and not
// started. `noted` then tells how the progress knows it. `line` is the
// start of the line the entry was parsed from.
bool start_runs(StartRun& run, const Entry& e, Due due, const char* line, NotedEntry* noted);
// The command line of the entry the cut-off run was cut off in; empty for none.
std::string_view cut_off_command(const CutRun& cut);
// Names the command the cut-off run was cut off in, unless the start runs it
// again: at its line once the start has met it, else without one.
void tell_cut_off(const StartRun& run);

// Makes this run's note ready, written with its first command: from the
// record on disk it started from and the note `read` in the lock file,
// whose entries that still count it carries when the start finishes that
// run; `random`, the start's draw, gives the note's generation. Without a
// lock file (NO_FILE) nothing is ever noted.
void keep_progress(FileHandle lock, const RunNote& read, const RecordBytes& on_disk,
                   const StartRun& run, uint64_t random);
// Notes that the entry starts, on the disk before its command does; false
// when it cannot, and the driver then takes the note back and ends the run.
bool note_started(const NotedEntry& entry);
// Takes back the note of an entry that started and never ended: its
// command never began.
void take_back_note();
// Notes that the entry that started last has ended.
void note_ended();
// Clears the note once the record is saved.
void clear_progress();
// Whether this run has noted a command in its progress.
bool progress_noted();

// ---- exec: the command runner ---------------------------------------------

inline constexpr std::size_t MAX_COMMAND_LENGTH = 128;

// Runs the command; returns why the run must end (an interpreter that will
// never start), empty when it goes on.
std::string run_command(std::string_view command_line);
// Why no command interpreter is named or can be found, in a line that says
// what was looked for ("no sh in PATH (/usr/bin:/bin)"); empty when one is.
const std::string& why_no_interpreter();
inline constexpr const char* COMMAND_TOO_LONG = "Command line is too long:";
inline bool is_command_too_long(std::string_view command_line) {
    return command_line.size() > MAX_COMMAND_LENGTH;
}

// ---- plan: when each entry runs next, without running anything -----------

inline constexpr int PLAN_MAX_DAYS = 366;
int quendral_plan_main(int argc, char** argv);
// The plan's words: "Sunday" for 0, "January" for 1, and what a yearly
// date that no month has stands for.
const char* weekday_name(int32_t weekday);
const char* month_name(int32_t month);
std::string yearly_stand_in(const Entry& entry);
// The entry's schedule in plain words.
void schedule_text(const Entry& entry, std::string& text);
