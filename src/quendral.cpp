// The run driver: one pass from the quiet switch to the saved run record,
// the run state it owns and the routines that report every fault.
#include "quendral.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <numeric>
#include <string>

RunState run_state;
ErrorReport error_report;

static const char* const PROGRAM_DESCRIPTION = "Executes daily & periodic events.";
static const std::size_t MAX_DIRECTORY_LENGTH = 127;

static const char* const NOTICE =
    "Runs the due entries of QUENDRAL.DAT in this directory, then records the run.";

static const char* const USAGE =
    "Usage: quendral [-Q]\n"
    "Runs every entry of the event file QUENDRAL.DAT whose daily, weekly,\n"
    "monthly or yearly schedule has come due, through the command interpreter,\n"
    "then records the run in QUENDRAL.REC. Both files are looked for in the\n"
    "directory the program is started in; a schedule day missed while the\n"
    "machine was off is made up at the next start.\n"
    "\n"
    "  -Q, -q     quiet: no banner and no status lines; errors are still shown\n"
    "  --help     show this text and run nothing\n"
    "  --version  show the version and run nothing\n"
    "\n"
    "quendral-plan shows when each entry runs next and checks the event file.\n"
    "The manual pages quendral(1) and quendral.dat(5) tell more.\n";

void print_message(std::string_view text) {
    platform_write_error(text);
}

// Writes the pieces as one message, joined on the stack: a file with many
// bad entries reports each without an allocation.
static void print_joined(std::initializer_list<std::string_view> pieces) {
    char joined[640];
    std::size_t length =
        std::accumulate(pieces.begin(), pieces.end(), std::size_t{0},
                        [](std::size_t sum, std::string_view piece) { return sum + piece.size(); });
    if (length > sizeof joined) {
        std::string text;
        for (std::string_view piece : pieces) text += piece;
        print_message(text);
        return;
    }
    char* end = joined;
    for (std::string_view piece : pieces) end = std::copy(piece.begin(), piece.end(), end);
    print_message(std::string_view(joined, length));
}

[[noreturn]] void fatal_error(std::string_view message, int exit_code) {
    std::string text = "\n\a";
    text += message;
    text += '\n';
    print_message(text);
    std::exit(exit_code);
}

void report_finding(std::string_view kind, std::string_view text) {
    std::string line = EVENT_FILE_NAME;
    line += ':';
    line += std::to_string(error_report.line_number);
    line += ": ";
    line += kind;
    line += ": ";
    line += text;
    line += '\n';
    print_message(line);
}

void line_error(std::string_view text, std::string_view message) {
    ++error_report.errors;
    if (error_report.style == ReportStyle::silent) return;
    if (error_report.style == ReportStyle::findings) {
        std::string report(message);
        report += " (--> ";
        report += text;
        report += ')';
        report_finding("error", report);
        return;
    }
    print_joined({"\n\a", message, "\n--> ", text, "\n"});
}

Request requested(int argc, char** argv) {
    if (argc < 2) return Request::run;
    std::string_view first = argv[1];
    if (first == "--help" || first == "-h" || first == "/?") return Request::help;
    if (first == "--version") return Request::version;
    return Request::run;
}

bool is_quiet_switch(const char* argument) {
    return argument[0] == '-' && (argument[1] == 'q' || argument[1] == 'Q');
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

void set_today_from_clock(RunState& state) {
    set_today(state, today_day_number());
    LocalTime now = local_time();  // a second reading, a moment later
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
        if (days == 1)
            std::snprintf(text + length, sizeof text - length, "yesterday.\n");
        else
            std::snprintf(text + length, sizeof text - length, "%lld days ago.\n", days);
    }
    return text;
}

void print_status(const RunState& state) {
    if (!state.verbose) return;
    print_message(status_line(state));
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

// Help and version go to the standard output and touch nothing else.
static int print_text(std::string_view text) {
    return platform_write_output(text) ? 0 : 1;
}

int quendral_main(int argc, char** argv) {
    switch (requested(argc, argv)) {
    case Request::help: return print_text(USAGE);
    case Request::version:
        return print_text(std::string(PROGRAM_NAME) + " " + PROGRAM_VERSION + "\n");
    case Request::run: break;
    }
    platform_prepare_process();
    RunState& s = run_state;
    if (argc > 1 && is_quiet_switch(argv[1])) s.verbose = 0;
    if (s.verbose) {
        print_message(std::string(PROGRAM_NAME) + " " + PROGRAM_VERSION + " - " +
                      PROGRAM_DESCRIPTION + "\n");
        print_message(std::string("    ") + NOTICE + "\n");
        print_message("\n");
    }
    if (!interpreter_available()) fatal_error("COMMAND.COM not available.", 1);
    set_today_from_clock(s);
    std::string directory = working_directory_or_end(1);

    // Two copies in one directory would both run the day's entries.
    Guard guard = platform_guard_directory(directory);
    if (guard == Guard::busy) {
        if (s.verbose) print_message("QUENDRAL is already running in this directory.\n");
        return 0;
    }
    read_run_record(directory + RECORD_FILE_NAME, s);
    update_run_count(s);
    print_status(s);

    if (s.last_day_number != NEVER_RUN_DAY) {
        if (s.verbose) print_message("\n");
        process_event_file(directory + EVENT_FILE_NAME);
    } else if (s.verbose) {
        print_message(std::string("\nSince ") + PROGRAM_NAME + " has never been run, " +
                      PROGRAM_NAME + " will merely record today's date.\n");
    }
    if (guard == Guard::held) remove_save_leftovers(directory);
    write_run_record(directory + RECORD_FILE_NAME, s);
    return 0;
}
