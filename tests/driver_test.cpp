// Driver tests on prepared dates: the quiet switch, the run count and every
// form of the status line.
#include "platform.h"
#include "support.h"

namespace {

TEST(Driver, QuietSwitchForms) {
    const std::pair<const char*, int> cases[] = {
        {"-Q", 1}, {"-q", 1}, {"-QX", 1}, {"-quiet", 1}, {"q", 0},
        {"/Q", 0}, {"-", 0},  {"", 0},    {"--q", 0},    {"Q-", 0},
    };
    for (const auto& [argument, quiet] : cases)
        EXPECT_EQ(is_quiet_switch(argument), quiet) << argument;
}

struct StatusCase {
    const char* name;
    int32_t last, today, count_before;
    int32_t count_after;
    const char* status;
};

TEST(Driver, RunCountAndStatusLine) {
    const int32_t apr10 = day_number(2024, 4, 10);
    const StatusCase cases[] = {
        {"never run", NEVER_RUN_DAY, apr10, 0, 0, "QUENDRAL has never been run...\n"},
        {"yesterday", apr10 - 1, apr10, 4, 0,
         "Last execution was on 4/9/2024 at 07:05 which was yesterday.\n"},
        {"days ago", apr10 - 9, apr10, 0, 0,
         "Last execution was on 4/1/2024 at 07:05 which was 9 days ago.\n"},
        {"clock set back", apr10 + 3, apr10, 2, 0,
         "Last execution was on 4/13/2024 at 07:05 which was -3 days ago.\n"},
        {"same day", apr10, apr10, 0, 1, "QUENDRAL has already run 1 time(s) today.\n"},
        {"third run", apr10, apr10, 1, 2, "QUENDRAL has already run 2 time(s) today.\n"},
        {"count at its limit", apr10, apr10, INT32_MAX, INT32_MAX,
         "QUENDRAL has already run 2147483647 time(s) today.\n"},
        {"far in the past", INT32_MIN, apr10, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_run_day_numbers(c.last, c.today);
        if (c.last == NEVER_RUN_DAY) run.last_year = 1900;
        run.last_hour = 7;
        run.last_minute = 5;
        run.run_count = c.count_before;
        update_run_count();
        EXPECT_EQ(run.run_count, c.count_after);
        std::string printed = capture_stderr(print_status);
        if (c.status != nullptr)
            EXPECT_EQ(printed, std::string(c.status) + "Working, please wait...\n");
        else
            EXPECT_NE(
                printed.find(" which was " + std::to_string(int64_t{c.today} - int64_t{INT32_MIN}) +
                             " days ago.\n"),
                std::string::npos)
                << printed;
        run.verbose = 0;
        EXPECT_EQ(capture_stderr(print_status), "");
    }
}

TEST(Driver, ShortRecordNamesNineteenHundredButCountsFromTheDayNumber) {
    set_run_day_numbers(day_number(2024, 4, 8), day_number(2024, 4, 10));
    run.last_year = 1900;
    run.last_month = 1;
    run.last_day = 1;
    EXPECT_EQ(capture_stderr(print_status),
              "Last execution was on 1/1/1900 at 00:00 which was 2 days ago.\n"
              "Working, please wait...\n");
}

TEST(Driver, WorkingDirectoryEndsInOneSeparator) {
    char directory[MAX_DIRECTORY_LENGTH + 2];
    ASSERT_EQ(working_directory_with_separator(directory, sizeof directory), 1);
    std::string text = directory;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), PLATFORM_SEPARATOR);
    EXPECT_EQ(text.find(std::string(2, PLATFORM_SEPARATOR)), std::string::npos);
    char small[8];
    EXPECT_EQ(working_directory_with_separator(small, sizeof small), 0);
}

TEST(DriverDeathTest, ErrorReportFormats) {
    EXPECT_EQ(capture_stderr([] { line_error("PERM0", "Invalid day of month value."); }),
              "\n\aInvalid day of month value.\n--> PERM0\n");
    EXPECT_EXIT(fatal_error("COMMAND.COM not available.", 1), testing::ExitedWithCode(1),
                "^\n\aCOMMAND.COM not available\\.\n$");
}

}  // namespace
