// quendral-plan tests: golden tables, strips and findings on prepared
// dates, and the plan checked against what starts really run.
#include <cstdio>
#include <string>
#include <vector>

#include "recording_runner.h"
#include "support.h"

namespace {

const std::string DATA = std::string(QUENDRAL_TEST_DATA) + "/plan/";
const std::string FIXTURE = DATA + "QUENDRAL.DAT";

struct PlanOutput {
    int code = -1;
    std::string out, err;
};

PlanOutput plan_on(const RunState& state, int days, const std::string& file = FIXTURE) {
    PlanOutput result;
    std::FILE* out = std::tmpfile();
    error_report = ErrorReport{};
    result.err =
        capture_stderr([&] { result.code = plan_report(state, file, EVENT_FILE_NAME, days, out); });
    error_report = ErrorReport{};
    std::rewind(out);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) result.out.append(buffer, n);
    std::fclose(out);
    return result;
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
        PlanOutput plan = plan_on(state_of_start(c.last, c.today, 6, 45, c.count), c.days);
        EXPECT_EQ(plan.code, 1);
        expect_golden("plan/" + std::string(c.name) + ".txt", plan.out);
        // A clock before the last run is a finding of its own.
        expect_golden(
            c.last > c.today ? "plan/clock_set_back.findings" : "plan/QUENDRAL.DAT.findings",
            plan.err);
    }
}

TEST(Plan, EveryLineFitsInEightyColumns) {
    RunState state = state_between(day_number(2024, 6, 1), day_number(2024, 6, 2));
    for (const std::string& file : {FIXTURE, DATA + "findings.DAT"}) {
        for (int days : {28, 366}) {
            PlanOutput plan = plan_on(state, days, file);
            std::size_t start = 0;
            while (start < plan.out.size()) {
                std::size_t end = plan.out.find('\n', start);
                EXPECT_LE(end - start, 80u) << plan.out.substr(start, end - start);
                start = end + 1;
            }
        }
    }
}

// One file with every kind of finding: each error that a start reports for
// it and each warning, in file order, one line each.
TEST(Plan, GoldenFindings) {
    RunState state = state_between(day_number(2024, 6, 9), day_number(2024, 6, 10));
    PlanOutput plan = plan_on(state, 7, DATA + "findings.DAT");
    EXPECT_EQ(plan.code, 1);
    expect_golden("plan/findings.txt", plan.err);
    // Warnings alone never change the exit code.
    PlanOutput clean = plan_on(state, 7, DATA + "warnings_only.DAT");
    EXPECT_EQ(clean.code, 0) << clean.err;
    EXPECT_NE(clean.err.find(": warning: "), std::string::npos);
    EXPECT_EQ(clean.err.find(": error: "), std::string::npos);
}

// Each entry of a file, parsed once.
struct Fixture {
    std::vector<std::unique_ptr<ParsedLine>> lines;
    std::vector<const Entry*> entries;
    explicit Fixture(const std::string& path = FIXTURE) {
        EventReader reader;
        open_event_file_or_end(reader, path, 1);
        while (const char* line = next_event_line(reader)) {
            auto parsed = std::make_unique<ParsedLine>();
            if (!parse_entry(line, parsed.get()).valid()) continue;
            entries.push_back(&parsed->result.entry);
            lines.push_back(std::move(parsed));
        }
    }
};

// For every day of a leap year, the strip marks exactly the entries that a
// start of the program on that day runs, each start recording its day.
TEST(Plan, StripMatchesStartsOnEveryDayOfALeapYear) {
    Fixture fixture;
    ASSERT_FALSE(fixture.entries.empty());
    const int32_t first = day_number(2024, 1, 1);
    const int days = 367;  // through 1 January of the next year
    static RunDays strip[PLAN_MAX_DAYS + 1];
    plan_days(state_between(first - 1, first), days, strip);

    int32_t last = first - 1;
    for (int k = 0; k < days; ++k) {
        set_run_day_numbers(last, first + k);
        recorded_commands.clear();
        StartRun run{.days = run_days_of(run_state)};
        // The fixture's bad entries are reported; only what ran counts here.
        capture_stderr([&] { process_event_file(FIXTURE, run); });
        error_report = ErrorReport{};
        std::vector<std::string> planned;
        for (const Entry* e : fixture.entries)
            if (runs_on(strip[k], *e)) planned.emplace_back(e->command);
        ASSERT_EQ(planned, recorded_commands) << format_day(first + k);
        last = first + k;
    }
}

// The next run the table names is the first day that a start, with no start
// in between, really runs the entry.
TEST(Plan, NextRunIsTheFirstDayAStartRunsTheEntry) {
    Fixture fixture;
    const int32_t first_run_today = day_number(2024, 2, 26);
    // A month-day value outside 1-31 is reported; only what ran counts here.
    capture_stderr([&] {
        for (int32_t last : {day_number(2023, 12, 31), day_number(2024, 2, 27),
                             day_number(2024, 7, 14), NEVER_RUN_DAY}) {
            const int32_t from = last == NEVER_RUN_DAY ? first_run_today : last;
            for (int32_t today = from - 3; today < from + 40; today += 3) {
                const RunState now = state_between(last, today);
                for (const auto& parsed : fixture.lines) {
                    const Entry* e = &parsed->result.entry;
                    // The start's own run of the entry, recorded; a start on a
                    // day before its last run runs nothing.
                    const auto start_runs_it = [&](int32_t from, int32_t day) {
                        if (day < from) return false;
                        set_run_day_numbers(from, day);
                        recorded_commands.clear();
                        StartRun run{.days = run_days_of(run_state)};
                        run_if_due(run, *e, parsed->copy);
                        return !recorded_commands.empty();
                    };
                    int32_t next = plan_next_run(now, *e);
                    // A start now after `last`; the first start ever runs nothing.
                    bool now_runs = start_runs_it(last, today) && last != NEVER_RUN_DAY;
                    ASSERT_EQ(now_runs, next == today) << e->command << " " << format_day(today);
                    if (now_runs || next == PLAN_NEVER) continue;
                    ASSERT_GT(next, today);
                    const int32_t base = last == NEVER_RUN_DAY ? today : last;
                    for (int32_t day = today + 1; day <= next; ++day) {
                        ASSERT_EQ(start_runs_it(base, day), day == next)
                            << e->command << " after " << format_day(base) << " on "
                            << format_day(day);
                    }
                }
            }
        }
    });
}

TEST(Plan, NeverMeansNoRunWithinTheHorizon) {
    Fixture fixture(DATA + "findings.DAT");
    const RunState now = state_between(day_number(2024, 3, 1), day_number(2024, 3, 2));
    for (const Entry* e : fixture.entries) {
        if (plan_next_run(now, *e) != PLAN_NEVER) continue;
        for (int32_t day = now.today_day_number; day <= now.today_day_number + 3000; ++day) {
            RunState s = state_between(now.last_day_number, day);
            ASSERT_FALSE(due_in_run(run_days_of(s), *e) == Due::yes &&
                         !is_command_too_long(e->command))
                << e->command << " runs on " << format_day(day);
        }
    }
}

TEST(Plan, ScheduleWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"AWS,c", "every start"},
        {"PERD,c", "once a day"},
        {"PERW3,c", "weekly on Wednesday or after"},
        {"PERM2,c", "monthly on the 2nd or after"},
        {"PERM31,c", "monthly on the 31st or last day, or after"},
        {"PERY12/25,c", "yearly on 25 December or after"},
        {"PERY2/29,c", "yearly on 29 February (1 March in common years) or after"},
        {"PERY4/31,c", "yearly on 31 April (that is 1 May) or after"},
        {"DOPW135,c", "on Mondays, Wednesdays and Fridays"},
        {"DOPW0123456,c", "on every day of the week"},
        {"DOPM31,c", "on the 31st or the month's last day"},
        {"DOPM 11 3 12 3,c", "on the 3rd, the 11th and the 12th"},
        {"DOPM0,c", "never (no day within 1-31)"},
        {"DOPY12/25,c", "on 25 December"},
        {"DOPY2/29,c", "on 29 February, in leap years only"},
        {"DOPY2/30,c", "never (30 February does not exist)"},
    };
    // One text from row to row, as the table keeps it: no words carry over.
    std::string text = "words of an earlier row";
    for (const auto& [line, words] : cases) {
        ParsedLine parsed;
        const ParseResult& found = parse_entry(line, &parsed);
        ASSERT_TRUE(found.valid()) << line;
        schedule_text(found.entry, text);
        EXPECT_EQ(text, words) << line;
    }
}

// Over a leap year of daily starts, a file that repeats every kind of first
// field runs exactly what the rules say for each line, and a repeated first
// field never hides a line's own error.
TEST(Plan, RepeatedFirstFieldsRunWhatTheRulesSay) {
    std::string file;
    const char* fields[] = {"AWS",       "PERD",      "PERW3",     "PERM31",
                            "PERY2/29",  "PERY12/25", "DOPW135",   "DOPM1 15",
                            "DOPM15 40", "DOPY2/29",  "DOPY12/25", "PERW1xxxxxxxxxx"};
    for (int copy = 0; copy < 3; ++copy)
        for (const char* field : fields)
            file += std::string(field) + ",echo a long command " + std::to_string(copy) + "\n";
    file += "PERW1xxxxxxxxxx,\n";  // the same field, and no command
    TempDir dir;
    write_file(dir.file("QUENDRAL.DAT"), file);
    Fixture fixture(dir.file("QUENDRAL.DAT"));
    const int32_t first = day_number(2024, 1, 1);
    for (int32_t day = first; day <= first + 366; ++day) {
        set_run_day_numbers(day - 1, day);
        recorded_commands.clear();
        std::string messages = capture_stderr([&] {
            StartRun run{.days = run_days_of(run_state)};
            process_event_file(dir.file("QUENDRAL.DAT"), run);
        });
        std::vector<std::string> expected;
        for (const Entry* e : fixture.entries)
            if (due_in_run(run_days_of(run_state), *e) == Due::yes)
                expected.emplace_back(e->command);
        ASSERT_EQ(recorded_commands, expected) << format_day(day);
        ASSERT_NE(messages.find("No command line to execute.\n--> PERW1xxxxxxxxxx,"),
                  std::string::npos)
            << messages;
    }
}

}  // namespace
