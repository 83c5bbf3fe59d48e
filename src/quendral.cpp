// The run driver: one pass from the quiet switch to the saved run record,
// the run state it owns and the two routines that report every fault.
#include "quendral.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"

RunState run;

static const char* const NOTICE =
    "Runs the due entries of QUENDRAL.DAT in this directory, then records the run.";

[[noreturn]] void fatal_error(const char* message, int exit_code) {
    std::string text = std::string("\n\a") + message + "\n";
    std::fputs(text.c_str(), stderr);
    std::exit(exit_code);
}

void line_error(const char* text, const char* message) {
    std::string report = std::string("\n\a") + message + "\n--> " + text + "\n";
    std::fputs(report.c_str(), stderr);
}

int is_quiet_switch(const char* argument) {
    return argument[0] == '-' && (argument[1] == 'q' || argument[1] == 'Q');
}

void update_run_count() {
    if (run.last_day_number != run.today_day_number)
        run.run_count = 0;
    else if (run.run_count < INT32_MAX)  // a record may hold any count
        ++run.run_count;
}

std::string status_line() {
    char text[160];
    if (run.last_day_number == run.today_day_number) {
        std::snprintf(text, sizeof text, "%s has already run %i time(s) today.\n", PROGRAM_NAME,
                      run.run_count);
    } else if (run.last_day_number == NEVER_RUN_DAY) {
        std::snprintf(text, sizeof text, "%s has never been run...\n", PROGRAM_NAME);
    } else {
        long long days = static_cast<long long>(run.today_day_number) - run.last_day_number;
        int length = std::snprintf(
            text, sizeof text, "Last execution was on %i/%i/%i at %02i:%02i which was ",
            run.last_month, run.last_day, run.last_year, run.last_hour, run.last_minute);
        if (days == 1)
            std::snprintf(text + length, sizeof text - length, "yesterday.\n");
        else
            std::snprintf(text + length, sizeof text - length, "%lld days ago.\n", days);
    }
    return text;
}

void print_status() {
    if (!run.verbose) return;
    std::string text = status_line() + "Working, please wait...\n";
    std::fputs(text.c_str(), stderr);
}

int working_directory_with_separator(char* directory, std::size_t size) {
    if (size < MAX_DIRECTORY_LENGTH + 2) return 0;
    if (!platform_working_directory(directory, MAX_DIRECTORY_LENGTH + 1)) return 0;
    std::size_t length = std::strlen(directory);
    if (length == 0) return 0;
    if (directory[length - 1] != PLATFORM_SEPARATOR) {
        directory[length] = PLATFORM_SEPARATOR;
        directory[length + 1] = '\0';
    }
    return 1;
}

std::string load_run_state(int exit_code) {
    run.today_day_number = today_day_number();
    date_from_day_number(run.today_day_number, &run.today_year, &run.today_month, &run.today_day);
    LocalTime now = platform_local_time();  // a second reading, a moment later
    run.now_hour = now.hour;
    run.now_minute = now.minute;

    char directory[MAX_DIRECTORY_LENGTH + 2];
    if (!working_directory_with_separator(directory, sizeof directory))
        fatal_error("Unable to determine current directory.", exit_code);
    read_run_record((std::string(directory) + RECORD_FILE_NAME).c_str());
    update_run_count();
    return directory;
}

int quendral_main(int argc, char** argv) {
    // Messages are gathered and written out before each command starts and at
    // the end, so that a file of many bad entries costs no write for each.
    static char messages[1 << 16];
    std::setvbuf(stderr, messages, _IOFBF, sizeof messages);
    if (argc > 1 && is_quiet_switch(argv[1])) run.verbose = 0;
    if (run.verbose)
        std::fprintf(stderr, "%s %s - %s\n    %s\n\n", PROGRAM_NAME, PROGRAM_VERSION,
                     PROGRAM_DESCRIPTION, NOTICE);
    if (!interpreter_available()) fatal_error("COMMAND.COM not available.", 1);

    std::string directory = load_run_state(1);
    print_status();

    std::string event_path = directory + EVENT_FILE_NAME;
    if (run.last_day_number != NEVER_RUN_DAY) {
        if (run.verbose) std::fputs("\n", stderr);
        process_event_file(event_path.c_str());
    } else if (run.verbose) {
        std::fprintf(stderr, "\nSince %s has never been run, %s will merely record today's date.\n",
                     PROGRAM_NAME, PROGRAM_NAME);
    }
    write_run_record((directory + RECORD_FILE_NAME).c_str());
    return 0;
}
