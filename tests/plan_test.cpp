// quendral-plan tests: golden tables and strips on prepared dates, and the
// strip checked against what starts once a day really run.
#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

extern std::vector<std::string> recorded_commands;

namespace {

const std::string FIXTURE = std::string(QUENDRAL_TEST_DATA) + "/plan/QUENDRAL.DAT";

struct PlanOutput {
    int code = -1;
    std::string out, err;
};

PlanOutput plan_on(int days) {
    PlanOutput result;
    std::FILE* out = std::tmpfile();
    result.err = capture_stderr([&] { result.code = plan_report(FIXTURE.c_str(), days, out); });
    std::rewind(out);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) result.out.append(buffer, n);
    std::fclose(out);
    return result;
}

void expect_golden(const std::string& name, const std::string& actual) {
    std::string path = std::string(QUENDRAL_TEST_DATA) + "/plan/" + name;
    if (std::getenv("QUENDRAL_UPDATE_GOLDEN") != nullptr) write_file(path, actual);
    EXPECT_EQ(actual, read_file(path)) << "golden file " << path;
}

struct Dated {
    const char* name;
    int32_t last;  // NEVER_RUN_DAY for a first run
    int32_t today;
    int32_t count;
    int days;
};

TEST(Plan, GoldenTablesAndStrips) {
    const Dated cases[] = {
        {"leap_year_end", day_number(2024, 12, 30), day_number(2024, 12, 31), 0, 28},
        {"leap_year_end_second_start", day_number(2024, 12, 31), day_number(2024, 12, 31), 0, 28},
        {"february_28", day_number(2023, 2, 20), day_number(2023, 2, 28), 0, 28},
        {"first_run", NEVER_RUN_DAY, day_number(2024, 2, 28), 0, 28},
        {"clock_set_back", day_number(2024, 3, 5), day_number(2024, 3, 1), 3, 7},
        {"wide_strip", day_number(2024, 1, 31), day_number(2024, 2, 1), 0, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_run_day_numbers(c.last, c.today);
        if (c.last == NEVER_RUN_DAY) run.last_year = 1900;
        run.last_hour = 6;
        run.last_minute = 45;
        run.run_count = c.count;
        update_run_count();
        PlanOutput plan = plan_on(c.days);
        EXPECT_EQ(plan.code, 1);
        expect_golden(std::string(c.name) + ".txt", plan.out);
        EXPECT_EQ(plan.err,
                  "\n\aInvalid day of month.\n--> 15 40\n"
                  "\n\aUnknown sub-code given with PER code.\n--> Q\n"
                  "\n\aInvalid prefix code.\n--> \n");
    }
}

TEST(Plan, StripLinesUpInEightyColumns) {
    set_run_day_numbers(day_number(2024, 6, 1), day_number(2024, 6, 2));
    for (int days : {28, 366}) {
        PlanOutput plan = plan_on(days);
        std::size_t strip = plan.out.find("\nThe next ");
        ASSERT_NE(strip, std::string::npos);
        std::size_t start = strip + 1;
        while (start < plan.out.size()) {
            std::size_t end = plan.out.find('\n', start);
            EXPECT_LE(end - start, 80u) << plan.out.substr(start, end - start);
            start = end + 1;
        }
    }
}

// Each entry of the fixture, parsed once.
struct Fixture {
    std::vector<std::unique_ptr<ParsedLine>> lines;
    std::vector<const Entry*> entries;
    Fixture() {
        EventReader* reader = new EventReader;
        EXPECT_EQ(open_event_file(reader, FIXTURE.c_str()), 1);
        capture_stderr([&] {
            while (const char* line = next_event_line(reader)) {
                auto parsed = std::make_unique<ParsedLine>();
                if (!parse_entry(line, parsed.get())) continue;
                entries.push_back(&parsed->entry);
                lines.push_back(std::move(parsed));
            }
        });
        close_event_file(reader);
        delete reader;
    }
};

// For every day of a leap year, the strip marks exactly the entries that a
// start of the program on that day runs, each start recording its day.
TEST(Plan, StripMatchesStartsOnEveryDayOfALeapYear) {
    Fixture fixture;
    ASSERT_FALSE(fixture.entries.empty());
    const int32_t first = day_number(2024, 1, 1);
    const int days = 367;  // through 1 January of the next year
    set_run_day_numbers(first - 1, first);
    const RunState start = run;
    std::vector<std::vector<int>> strips;
    for (const Entry* e : fixture.entries) strips.push_back(plan_strip(start, *e, days));

    int32_t last = first - 1;
    for (int k = 0; k < days; ++k) {
        set_run_day_numbers(last, first + k);
        recorded_commands.clear();
        capture_stderr([] { process_event_file(FIXTURE.c_str()); });
        std::vector<std::string> planned;
        for (std::size_t i = 0; i < fixture.entries.size(); ++i)
            if (strips[i][k]) planned.emplace_back(fixture.entries[i]->command);
        ASSERT_EQ(planned, recorded_commands) << format_plan_day(first + k);
        last = first + k;
    }
}

// The next run the table names is the first day that a start, with no start
// in between, really runs the entry.
TEST(Plan, NextRunIsTheFirstDayAStartRunsTheEntry) {
    Fixture fixture;
    for (int32_t last :
         {day_number(2023, 12, 31), day_number(2024, 2, 27), day_number(2024, 7, 14)}) {
        for (int32_t today = last; today < last + 40; today += 3) {
            set_run_day_numbers(last, today);
            const RunState now = run;
            for (const Entry* e : fixture.entries) {
                int32_t next = plan_next_run(now, *e);
                if (next == PLAN_NEVER) continue;
                ASSERT_GE(next, today);
                for (int32_t day = today; day <= next; ++day) {
                    set_run_day_numbers(last, day);
                    recorded_commands.clear();
                    capture_stderr([&] { apply_due_rule(*e); });
                    bool ran = !recorded_commands.empty();
                    ASSERT_EQ(ran, day == next) << e->command << " " << format_plan_day(day);
                }
            }
        }
    }
}

TEST(Plan, ScheduleWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"AWS,c", "every start"},
        {"PERD,c", "once a day"},
        {"PERW3,c", "weekly on Wednesday, made up if missed"},
        {"PERM2,c", "monthly on the 2nd, made up if missed"},
        {"PERM31,c", "monthly on the 31st or a shorter month's last day, made up if missed"},
        {"PERY12/25,c", "yearly on 25 December, made up if missed"},
        {"PERY2/29,c", "yearly on 29 February (1 March in common years), made up if missed"},
        {"PERY4/31,c", "yearly on 31 April (that is 1 May), made up if missed"},
        {"DOPW135,c", "on Mondays, Wednesdays and Fridays"},
        {"DOPW0123456,c", "on every day of the week"},
        {"DOPM31,c", "on the 31st, or the last day of a shorter month"},
        {"DOPM 11 3 12 3,c", "on the 3rd, the 11th and the 12th"},
        {"DOPM0,c", "never (no day within 1-31)"},
        {"DOPY12/25,c", "on 25 December"},
        {"DOPY2/29,c", "on 29 February, in leap years only"},
        {"DOPY2/30,c", "never (30 February does not exist)"},
    };
    for (const auto& [line, words] : cases) {
        ParsedLine parsed;
        ASSERT_EQ(parse_entry(line, &parsed), 1) << line;
        EXPECT_EQ(schedule_text(parsed.entry), words) << line;
    }
}

}  // namespace
