// Driver tests on prepared dates: the quiet switch, the run count and every
// form of the status line.
#include "platform.h"
#include "support.h"

namespace {

// Calls the driver's functions in process on prepared inputs and compares what they return, or
// what they write to stderr, with exact expected values. The status tests build a RunState from
// chosen day numbers and pass it to print_status or status_line, so the results do not hang on the
// clock. The argument tests rebuild an argv from literals. run_options and error_report are
// global: a test that changes one puts it back before it ends, because later checks in the same
// process read it too.
TEST(Driver, QuietSwitchForms) {
    // A dash followed by q or Q is enough, whatever comes after, so "-QX" counts. "--q" does not,
    // because its second character is another dash.
    const std::pair<const char*, int> cases[] = {
        {"-Q", 1}, {"-q", 1}, {"-QX", 1}, {"-quiet", 1}, {"q", 0},
        {"/Q", 0}, {"-", 0},  {"", 0},    {"--q", 0},    {"Q-", 0},
    };
    for (const auto& [argument, quiet] : cases)
        EXPECT_EQ(is_quiet_switch(argument), quiet == 1) << argument;
}

// One start of the program: last and today are day numbers, count_before is the recorded count and
// count_after the one expected. A null status means that the text is checked only in part.
struct StatusCase {
    const char* name;
    int32_t last, today, count_before;
    int32_t count_after;
    const char* status;
};

TEST(Driver, RunCountAndStatusLine) {
    const int32_t apr10 = day_number(2024, 4, 10);
    // A start on any other day, earlier or later, sets the count to 0 (4 becomes 0 after
    // yesterday's run). A start on the same day adds one, except at INT32_MAX, where the count
    // stays instead of overflowing.
    const StatusCase cases[] = {
        {"never run", NEVER_RUN_DAY, apr10, 0, 0, "QUENDRAL has never been run...\n"},
        {"yesterday", apr10 - 1, apr10, 4, 0,
         "Last execution was on 4/9/2024 at 07:05 which was yesterday.\n"},
        {"days ago", apr10 - 9, apr10, 0, 0,
         "Last execution was on 4/1/2024 at 07:05 which was 9 days ago.\n"},
        {"clock set back", apr10 + 3, apr10, 2, 0,
         "Last execution was on 4/13/2024 at 07:05 which was 3 days after today.\n"},
        {"clock set back a day", apr10 + 1, apr10, 0, 0,
         "Last execution was on 4/11/2024 at 07:05 which was 1 day after today.\n"},
        {"same day", apr10, apr10, 0, 1, "QUENDRAL has already run 1 time(s) today.\n"},
        {"third run", apr10, apr10, 1, 2, "QUENDRAL has already run 2 time(s) today.\n"},
        {"count at its limit", apr10, apr10, INT32_MAX, INT32_MAX,
         "QUENDRAL has already run 2147483647 time(s) today.\n"},
        {"far in the past", INT32_MIN, apr10, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 7 and 5 are the hour and minute that the expected texts show as 07:05.
        RunState s = state_of_start(c.last, c.today, 7, 5, c.count_before);
        EXPECT_EQ(s.run_count, c.count_after);
        std::string printed = capture_stderr([&] { print_status(s); });
        // For INT32_MIN only the distance is checked. It is computed in 64 bits, since subtracting
        // INT32_MIN from a day number of zero or more overflows 32 bits.
        if (c.status != nullptr)
            EXPECT_EQ(printed, std::string(c.status) + "Working, please wait...\n");
        else
            EXPECT_NE(
                printed.find(" which was " + std::to_string(int64_t{c.today} - int64_t{INT32_MIN}) +
                             " days ago.\n"),
                std::string::npos)
                << printed;
        run_options.verbose = false;
        EXPECT_EQ(capture_stderr([&] { print_status(s); }), "");
        // Without this the next case would capture an empty string and fail.
        run_options.verbose = true;
    }
}

TEST(Driver, ShortRecordNamesNineteenHundredButCountsFromTheDayNumber) {
    RunState s = state_between(day_number(2024, 4, 8), day_number(2024, 4, 10));
    // Only the date fields change, not the day number: the text must show 1/1/1900 and still count
    // 2 days, from April 8 to April 10.
    s.last_year = 1900;
    s.last_month = 1;
    s.last_day = 1;
    EXPECT_EQ(status_line(s) + "Working, please wait...\n",
              "Last execution was on 1/1/1900 at 00:00 which was 2 days ago.\n"
              "Working, please wait...\n");
}

TEST(Driver, WorkingDirectoryEndsInOneSeparator) {
    std::string text = working_directory_with_separator();
    // Stops here on an empty string, for which back() is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), PLATFORM_SEPARATOR);
    EXPECT_EQ(text.find(std::string(2, PLATFORM_SEPARATOR)), std::string::npos);
}

TEST(Driver, HelpAndVersionAreAskedForOnlyByTheFirstArgument) {
    // Words that match no request exactly, case included, also give Request::run; refusing them is
    // left to unknown_argument.
    const std::pair<std::vector<const char*>, Request> cases[] = {
        {{"quendral"}, Request::run},
        {{"quendral", "--help"}, Request::help},
        {{"quendral", "-h"}, Request::help},
        {{"quendral", "/?"}, Request::help},
        {{"quendral", "--version"}, Request::version},
        {{"quendral", "-q", "--help"}, Request::run},
        {{"quendral", "--helpme"}, Request::run},
        {{"quendral", "-H"}, Request::run},
        {{"quendral", "--VERSION"}, Request::run},
        {{"quendral", ""}, Request::run},
    };
    for (const auto& [args, request] : cases) {
        // This argv has no closing null pointer, so requested must stay within argc.
        std::vector<char*> argv;
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(requested(static_cast<int>(argv.size()), argv.data()), request)
            << (args.size() > 1 ? args[1] : "(none)");
    }
}

// Only one argument is known, the quiet switch or a request for a text;
// the first one that is not is named.
TEST(Driver, UnknownArguments) {
    // The second member is the argument expected back, or nullptr when all are accepted. A known
    // switch is accepted only once and alone: in "-q", "-q" the second is named.
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"quendral"}, nullptr},
        {{"quendral", "-q"}, nullptr},
        {{"quendral", "-Q"}, nullptr},
        {{"quendral", "-quiet"}, nullptr},
        {{"quendral", "-QX"}, nullptr},
        {{"quendral", "--help"}, nullptr},
        {{"quendral", "-h"}, nullptr},
        {{"quendral", "/?"}, nullptr},
        {{"quendral", "--version"}, nullptr},
        {{"quendral", "--quiet"}, nullptr},
        {{"quendral", "--quiet", "-q"}, "-q"},
        {{"quendral", "--quietly"}, "--quietly"},
        {{"quendral", "--QUIET"}, "--QUIET"},
        {{"quendral", "-n"}, "-n"},
        {{"quendral", "--dry-run"}, "--dry-run"},
        {{"quendral", "--check"}, "--check"},
        {{"quendral", "help"}, "help"},
        {{"quendral", "-V"}, "-V"},
        {{"quendral", "-hx"}, "-hx"},
        {{"quendral", "-H"}, "-H"},
        {{"quendral", "q"}, "q"},
        {{"quendral", "/Q"}, "/Q"},
        {{"quendral", "-"}, "-"},
        {{"quendral", ""}, ""},
        {{"quendral", "x", "-q"}, "x"},
        {{"quendral", "-q", "x"}, "x"},
        {{"quendral", "-q", "-q"}, "-q"},
        {{"quendral", "-q", "--help"}, "--help"},
        {{"quendral", "--help", "-q"}, "-q"},
        {{"quendral", "--version", ""}, ""},
        {{"quendral", "-q", "x", "y"}, "x"},
    };
    for (const auto& [args, unknown] : cases) {
        std::vector<char*> argv;
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        // Ends argv with a null pointer as main receives it; argc comes from args and does not
        // count it.
        argv.push_back(nullptr);
        const char* found = unknown_argument(static_cast<int>(args.size()), argv.data());
        std::string shown;
        // The brackets keep an empty argument visible in a failure message.
        for (const char* a : args) shown += std::string(" [") + a + "]";
        if (unknown == nullptr) {
            EXPECT_EQ(found, nullptr) << shown;
        } else {
            ASSERT_NE(found, nullptr) << shown;
            EXPECT_STREQ(found, unknown) << shown;
        }
    }
}

TEST(DriverDeathTest, ErrorReportFormats) {
    EXPECT_EQ(capture_stderr([] { line_error("PERM0", "Invalid day of month value."); }),
              "\n\aInvalid day of month value.\n--> PERM0\n");
    // report_finding takes the 12 in its "QUENDRAL.DAT:12:" prefix from this global, not from a
    // parameter.
    error_report.line_number = 12;
    EXPECT_EQ(capture_stderr([] { report_finding("error", {"Invalid day of month value."}); }),
              "QUENDRAL.DAT:12: error: Invalid day of month value.\n");
    error_report = ErrorReport{};
    // fatal_error ends the process, so it runs in a child whose exit code and stderr are checked.
    EXPECT_EXIT(fatal_error("COMMAND.COM not available.", 1), testing::ExitedWithCode(1),
                "^\n\aCOMMAND.COM not available\\.\n$");
}

}  // namespace
