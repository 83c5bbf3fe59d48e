// The run driver: one pass from the quiet switch to the saved run record,
// the run state it owns and the routines that report every fault.
#include "quendral.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <numeric>
#include <optional>
#include <span>
#include <string>

#include "test_entry_points.h"

RunState run_state;
RunOptions run_options;
ErrorReport error_report;

static const char* const PROGRAM_DESCRIPTION = "Executes daily & periodic events.";
static const std::size_t MAX_DIRECTORY_LENGTH = 127;

static const char* const CLOCK_BEHIND = "The clock is set before the last run; nothing was run.";
// Said as well when that last run is a cut-off run's, whose record is only noted.
static const char* const CLOCK_BEHIND_NOTED =
    "That last run was cut off; its date is noted in .QUENDRAL.LCK, not in QUENDRAL.REC.";

static const char* const NOTICE =
    "Runs the due entries of QUENDRAL.DAT in this directory, then records the run.";

static const char* const USAGE =
    "Usage: quendral [-Q | --quiet]\n"
    "       quendral --help | --version\n"
    "Runs every entry of the event file QUENDRAL.DAT whose daily, weekly,\n"
    "monthly or yearly schedule has come due, through the command interpreter,\n"
    "then records the run in QUENDRAL.REC. Both files are looked for in the\n"
    "directory the program is started in; a schedule day missed while the\n"
    "machine was off is made up at the next start.\n"
    "\n"
    "  -Q, -q, --quiet  quiet: no banner and no status lines; errors are still shown\n"
    "  --help, -h, /?   show this text and run nothing\n"
    "  --version        show the version, the copyright and the licence, and run\n"
    "                   nothing\n"
    "Any other argument, or more than one, is refused (exit code 2) and\n"
    "nothing runs. Ctrl-C while a command runs ends that command only.\n"
    "\n"
    "One copy runs per directory: the guard is a lock on .QUENDRAL.LCK there\n"
    "(a regular file of your own, made and kept by the program); a second copy\n"
    "says it is already running and ends with exit code 0.\n"
    "\n"
    "These end a start before anything runs, the record left as it was\n"
    "(exit code 1):\n"
    "  COMMAND.COM not available.    no interpreter can be started: set\n"
    "                                COMSPEC to the full path of a shell,\n"
    "                                or unset it\n"
    "  The clock is set before the last run; nothing was run.\n"
    "                                set the clock right and start again\n"
    "  Unable to read <record>.      the record is there but cannot be read:\n"
    "                                give yourself the read right\n"
    "  Unable to save today's date.  the record cannot be written (read-only,\n"
    "                                root's, a read-only file system):\n"
    "                                mend the permissions or the owner\n";
static const char* const USAGE_END =
    "  Unable to read <file>: larger than 64 MiB.\n"
    "                                the event file is too large\n"
    "\n"
    "quendral-plan shows when each entry runs next and checks the event file.\n";

// The priorities the journal reads from the start of a line.
static const char PRIORITY_ERROR = '3';
static const char PRIORITY_WARNING = '4';
static const char PRIORITY_STATUS = '6';

// Each line of a message as the journal takes it: its priority first, no
// bell (the journal would show the line as binary data) and no empty line;
// the first line after its priority begins with `place`.
static void write_for_journal(char priority, std::string_view text, std::string_view place = {}) {
    std::string lines;
    while (!text.empty()) {
        std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (std::all_of(line.begin(), line.end(), [](char c) { return c == '\a'; })) continue;
        lines += '<';
        lines += priority;
        lines += '>';
        if (lines.size() == 3) lines += place;
        std::copy_if(line.begin(), line.end(), std::back_inserter(lines),
                     [](char c) { return c != '\a'; });
        lines += '\n';
    }
    platform_write_error(lines);
}

// The one writer of every message, in one piece. On a console or in a file
// an error starts with a line feed and a bell (`alert`), so that it stands
// out between the commands' output; in the journal each line carries the
// message's priority instead. The pieces are joined on the stack: a file
// with many bad entries reports each without an allocation.
static void write_message(char priority, bool alert, std::span<const std::string_view> pieces,
                          std::string_view place = {}) {
    const bool journal = error_report.journal;
    std::string_view start = alert && !journal ? "\n\a" : "";
    std::size_t length =
        std::accumulate(pieces.begin(), pieces.end(), start.size(),
                        [](std::size_t sum, std::string_view piece) { return sum + piece.size(); });
    char joined[640];
    std::string long_text;
    std::string_view text;
    if (length <= sizeof joined) {
        char* end = std::copy(start.begin(), start.end(), joined);
        for (std::string_view piece : pieces) end = std::copy(piece.begin(), piece.end(), end);
        text = std::string_view(joined, length);
    } else {
        long_text = start;
        for (std::string_view piece : pieces) long_text += piece;
        text = long_text;
    }
    if (journal)
        write_for_journal(priority, text, place);
    else
        platform_write_error(text);
}

static void write_message(char priority, bool alert, std::initializer_list<std::string_view> pieces,
                          std::string_view place = {}) {
    write_message(priority, alert, std::span(pieces.begin(), pieces.size()), place);
}

// "QUENDRAL.DAT:3: ": the event-file line being handled, for the journal,
// where no entry or command text shows which line it was.
static std::string line_place() {
    return error_report.file_name + ":" + std::to_string(error_report.line_number) + ": ";
}

void print_entry_error(std::initializer_list<std::string_view> pieces) {
    write_message(PRIORITY_ERROR, true, pieces, error_report.journal ? line_place() : "");
}

void report_running(std::string_view command) {
    if (!error_report.journal) return;
    write_message(PRIORITY_STATUS, false, {line_place(), "running: ", command, "\n"});
}

void print_message(std::string_view text) {
    write_message(PRIORITY_STATUS, false, {text});
}

void print_error(std::initializer_list<std::string_view> pieces) {
    write_message(PRIORITY_ERROR, true, pieces);
}

[[noreturn]] void fatal_error(std::string_view message, int exit_code) {
    if (error_report.fatal_prefix.empty())
        print_error({message, "\n"});
    else
        write_message(PRIORITY_ERROR, false, {error_report.fatal_prefix, message, "\n"});
    std::exit(exit_code);
}

// The message is written as it stands, in both forms: joining its pieces
// for the journal takes an allocation, which could fail as well.
[[noreturn]] void fatal_out_of_memory(int exit_code) {
    const bool plan = !error_report.fatal_prefix.empty();
    if (error_report.journal)
        platform_write_error(plan ? "<3>quendral-plan: Not enough memory.\n"
                                  : "<3>Not enough memory.\n");
    else
        platform_write_error(plan ? "quendral-plan: Not enough memory.\n"
                                  : "\n\aNot enough memory.\n");
    std::exit(exit_code);
}

// A plan reports a finding for each of millions of lines: its pieces are
// joined on the stack, as an entry error's are.
void report_finding(std::string_view kind, std::initializer_list<std::string_view> text) {
    char number[24];
    const char* number_end =
        std::to_chars(number, number + sizeof number, error_report.line_number).ptr;
    std::string_view pieces[16] = {error_report.file_name,
                                   ":",
                                   std::string_view(number, number_end - number),
                                   ": ",
                                   kind,
                                   ": "};
    std::size_t count = 6;
    for (std::string_view piece : text)
        if (count < std::size(pieces) - 1) pieces[count++] = piece;
    pieces[count++] = "\n";
    write_message(kind == "error" ? PRIORITY_ERROR : PRIORITY_WARNING, false,
                  std::span(pieces, count));
}

void line_error(std::string_view text, std::string_view message) {
    print_entry_error({message, "\n--> ", text, "\n"});
}

// What --version prints after the program's name and version.
static const char* const VERSION_NOTICE =
    "Copyright (C) 2026 QUENDRAL developers\n"
    "License MIT <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// What every help text ends with.
static const char* const WHERE_TO_REPORT =
    "Report faults in the issue tracker of the project's repository, with what\n"
    "--version prints and the messages.\n";

Request requested(int argc, char** argv) {
    if (argc < 2) return Request::run;
    std::string_view first = argv[1];
    if (first == "--help" || first == "-h" || first == "/?") return Request::help;
    if (first == "--version") return Request::version;
    return Request::run;
}

// Help and version go to the standard output and touch nothing else.
std::optional<int> answer_text_request(int argc, char** argv, std::string_view name,
                                       std::initializer_list<std::string_view> help) {
    std::string text;
    switch (requested(argc, argv)) {
    case Request::run: return std::nullopt;
    case Request::help:
        for (std::string_view piece : help) text += piece;
        text += WHERE_TO_REPORT;
        break;
    case Request::version:
        text = std::string(name) + " " + PROGRAM_VERSION + "\n" + VERSION_NOTICE;
        break;
    }
    return platform_write_output(text) ? 0 : 1;
}

// "-Q" in either case and anything after it, or its long form.
bool is_quiet_switch(const char* argument) {
    return (argument[0] == '-' && (argument[1] == 'q' || argument[1] == 'Q')) ||
           std::string_view(argument) == "--quiet";
}

int refuse_argument(std::string_view program, std::string_view argument) {
    platform_prepare_process();
    const std::string name(program);
    print_message(name + ": unknown argument \"" + std::string(argument) + "\"; " + name +
                  " --help lists the options.\n");
    return 2;
}

// A program that runs commands must not take a mistyped option for a run:
// it takes one argument at most, the quiet switch or a request for a text.
const char* unknown_argument(int argc, char** argv) {
    if (argc < 2) return nullptr;
    if (!is_quiet_switch(argv[1]) && requested(2, argv) == Request::run) return argv[1];
    return argc > 2 ? argv[2] : nullptr;
}

// The one place where a day number's date fields are derived.
static void set_day(int32_t day_number, int32_t& number, int32_t& year, int32_t& month,
                    int32_t& day) {
    Date date = date_from_day_number(day_number);
    number = day_number;
    year = date.year;
    month = date.month;
    day = date.day;
}

void set_last_run_day(RunState& s, int32_t day_number) {
    set_day(day_number, s.last_day_number, s.last_year, s.last_month, s.last_day);
}

void set_today(RunState& s, int32_t day_number) {
    set_day(day_number, s.today_day_number, s.today_year, s.today_month, s.today_day);
}

// One reading: at midnight a second one could give the time of the next day.
void set_today_from_clock(RunState& state) {
    const LocalTime now = local_time();
    set_today(state, day_number(now.year, now.month, now.day));
    state.now_hour = now.hour;
    state.now_minute = now.minute;
}

void update_run_count(RunState& state) {
    if (state.last_day_number != state.today_day_number)
        state.run_count = 0;
    else if (state.run_count < INT32_MAX)  // a record may hold any count
        ++state.run_count;
}

std::string status_line(const RunState& s) {
    char text[160];
    if (s.last_day_number == s.today_day_number) {
        std::snprintf(text, sizeof text, "%s has already run %i time(s) today.\n", PROGRAM_NAME,
                      s.run_count);
    } else if (s.last_day_number == NEVER_RUN_DAY) {
        std::snprintf(text, sizeof text, "%s has never been run...\n", PROGRAM_NAME);
    } else {
        long long days = static_cast<long long>(s.today_day_number) - s.last_day_number;
        int length = std::snprintf(
            text, sizeof text, "Last execution was on %i/%i/%i at %02i:%02i which was ",
            s.last_month, s.last_day, s.last_year, s.last_hour, s.last_minute);
        // A clock set back puts the last run after today: no negative count.
        if (days == 1)
            std::snprintf(text + length, sizeof text - length, "yesterday.\n");
        else if (days == -1)
            std::snprintf(text + length, sizeof text - length, "1 day after today.\n");
        else if (days < 0)
            std::snprintf(text + length, sizeof text - length, "%lld days after today.\n", -days);
        else
            std::snprintf(text + length, sizeof text - length, "%lld days ago.\n", days);
    }
    return text;
}

void print_status(const RunState& state, bool finishing) {
    if (!run_options.verbose) return;
    print_message(status_line(state));
    if (finishing) print_message("The last run was cut off; what it had not started runs now.\n");
    print_message("Working, please wait...\n");
}

std::string working_directory_with_separator() {
    std::string directory;
    if (!platform_working_directory(&directory, MAX_DIRECTORY_LENGTH) || directory.empty())
        return "";
    if (directory.back() != PLATFORM_SEPARATOR) directory += PLATFORM_SEPARATOR;
    return directory;
}

std::string working_directory_or_end(int exit_code) {
    std::string directory = working_directory_with_separator();
    if (directory.empty()) fatal_error("Unable to determine current directory.", exit_code);
    return directory;
}

int quendral_main(int argc, char** argv) {
    if (const char* unknown = unknown_argument(argc, argv))
        return refuse_argument("quendral", unknown);
    if (const std::optional<int> code =
            answer_text_request(argc, argv, "quendral",
                                {USAGE, PLATFORM_USAGE_OWNER_CHECK, USAGE_END, PLATFORM_MANUALS}))
        return *code;
    platform_prepare_process();
    error_report.journal = platform_error_stream_is_journal();
    if (argc > 1 && is_quiet_switch(argv[1])) run_options.verbose = false;
    const bool verbose = run_options.verbose;
    if (verbose) {
        print_message(std::string(PROGRAM_NAME) + " " + PROGRAM_VERSION + " - " +
                      PROGRAM_DESCRIPTION + "\n");
        print_message(std::string("    ") + NOTICE + "\n");
        print_message("\n");
    }
    if (const std::string& why = why_no_interpreter(); !why.empty())
        fatal_error("COMMAND.COM not available.\n" + why, 1);
    RunState& s = run_state;
    set_today_from_clock(s);
    std::string directory = working_directory_or_end(1);

    hold_run_directory(directory);

    // Two copies in one directory would both run the day's entries.
    FileHandle lock = NO_FILE;
    std::string why;
    Guard guard = take_guard(file_place(directory + LOCK_FILE_NAME), &lock, &why);
    if (guard == Guard::busy) {
        if (verbose) print_message("QUENDRAL is already running in this directory.\n");
        return 0;
    }
    // Said even when quiet: without the guard, overlapping starts may run
    // entries twice.
    if (guard == Guard::unavailable)
        write_message(PRIORITY_WARNING, false, {"Starting without a guard: ", why, ".\n"});
    const std::string record = directory + RECORD_FILE_NAME;
    RecordBytes on_disk;
    read_run_record_or_end(record, s, 1, &on_disk);
    // A run that was cut off is finished: its record is taken as the last
    // run, and what it had not started runs now.
    const RunNote note = lock != NO_FILE ? read_run_note(lock) : RunNote{};
    StartRun run;
    run.cut = take_last_run(note, on_disk, s);
    print_status(s, run.cut.finishing);
    // Days counted back from a later last run would run entries again and
    // out of their schedule; the record keeps that run until the clock is right.
    if (s.today_day_number < s.last_day_number)
        fatal_error(run.cut.finishing ? std::string(CLOCK_BEHIND) + "\n" + CLOCK_BEHIND_NOTED
                                      : CLOCK_BEHIND,
                    1);
    // A save that cannot succeed is found before any entry runs, not after.
    if (!record_can_be_saved(record)) fatal_error("Unable to save today's date.", 1);

    run.days = run_days_of(s);
    // One draw a start: the note's generation and the name of the save's new file.
    const uint64_t random = platform_random();
    keep_progress(lock, note, on_disk, run, random);
    std::string failure;
    if (s.last_day_number != NEVER_RUN_DAY) {
        if (verbose) print_message("\n");
        failure = process_event_file(directory + EVENT_FILE_NAME, run);
    } else if (verbose) {
        print_message(std::string("\nSince ") + PROGRAM_NAME + " has never been run, " +
                      PROGRAM_NAME + " will merely record today's date.\n");
    }
    if (failure.empty()) {
        // New files of interrupted saves are looked for where a note was
        // kept: a run cut off before its note was cleared may have been cut
        // off in its save. A start that notes nothing and finds no note
        // leaves them to a later one, and does not read the directory.
        if (guard == Guard::held && (note.live || progress_noted()))
            remove_save_leftovers(directory);
        if (const char* save_failure = write_run_record(record, s, random)) failure = save_failure;
    }
    // The one place a run ends before it is recorded: a command that never
    // began is taken back from the note, and the next start finishes the run.
    if (!failure.empty()) {
        take_back_note();
        fatal_error(failure, 1);
    }
    clear_progress();
    return 0;
}