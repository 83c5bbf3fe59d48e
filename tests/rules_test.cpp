// Due-rule tests on prepared run states: the catch-up dates of the periodic
// rules, the fixed-day rules, and a golden year of daily starts.
#include <fstream>
#include <sstream>

#include "support.h"

namespace {

// Builds run states from a last-run day and a today, parses event lines into entries and checks
// whether each entry is due. Dates are written as Ymd and turned into day numbers by dn;
// state_between makes the state, and due_for passes it on to the rules. first_due_day holds the
// last run still while today advances, whereas started_every_day makes each start the last run of
// the next, so the two show catching up and regular use. A ParsedLine is kept beside each entry
// while the entry is in use. Golden files and calendar edges close the set.
struct Ymd {
    int32_t year, month, day;
};

int32_t dn(Ymd d) {
    return day_number(d.year, d.month, d.day);
}

// What the rules say of the entry in a run with state `s`.
Due due_for(const RunState& s, const Entry& entry) {
    // The rules see a RunState through run_days_of, so a test may change single fields of the
    // state before asking.
    return due_in_run(run_days_of(s), entry);
}

// The caller supplies the ParsedLine and keeps it as long as the entry. An invalid line is
// recorded as a failure with its message, but the entry is still returned and the test goes on.
Entry parse(const std::string& line, ParsedLine* parsed) {
    const ParseResult& found = parse_entry(line, parsed);
    EXPECT_TRUE(found.valid()) << line << ": " << found.finding.message;
    return found.entry;
}

// The first day after the last run on which the entry is due, when the
// program is not started in between.
int32_t first_due_day(const Entry& entry, int32_t last) {
    // The last run stays the same while today moves on. 800 days leave room for more than two
    // years, enough for a yearly entry whose target in the last run's year has already passed.
    for (int32_t today = last + 1; today < last + 800; ++today)
        if (due_for(state_between(last, today), entry) == Due::yes) return today;
    // Stands for "not due within the range"; the calling test then fails when it compares the
    // dates.
    return 0;
}

struct CatchUp {
    const char* line;
    Ymd last, due;
};

TEST(Rules, PeriodicEntriesCatchUpFromTheLastRun) {
    // An entry whose day has been reached moves on by a fixed number of days, not to the same
    // date. Monthly it is the length of the last run's month: 31 January plus 31 days is 2 March
    // 2024 or 3 March 2023, and 30 April plus 30 is 30 May. Yearly it is 365 days, so 25 December
    // 2023 leads to 24 December 2024. A date the year lacks runs over: 2/30 in 2024 is 1 March.
    const CatchUp cases[] = {
        {"PERW3,c", {2024, 4, 8}, {2024, 4, 10}},
        {"PERW3,c", {2024, 4, 10}, {2024, 4, 17}},
        {"PERW0,c", {2024, 4, 13}, {2024, 4, 14}},
        {"PERW0,c", {2024, 4, 14}, {2024, 4, 21}},
        {"PERM15,c", {2024, 1, 20}, {2024, 2, 15}},
        {"PERM15,c", {2024, 12, 15}, {2025, 1, 15}},
        {"PERM31,c", {2024, 1, 31}, {2024, 3, 2}},
        {"PERM31,c", {2023, 1, 31}, {2023, 3, 3}},
        {"PERM31,c", {2024, 4, 30}, {2024, 5, 30}},
        {"PERM31,c", {2024, 5, 30}, {2024, 5, 31}},
        {"PERM1,c", {2024, 1, 1}, {2024, 2, 1}},
        {"PERY12/25,c", {2024, 12, 20}, {2024, 12, 25}},
        {"PERY12/25,c", {2024, 12, 26}, {2025, 12, 25}},
        {"PERY12/25,c", {2023, 12, 25}, {2024, 12, 24}},
        {"PERY3/1,c", {2023, 3, 1}, {2024, 2, 29}},
        {"PERY2/29,c", {2023, 3, 2}, {2024, 2, 29}},
        {"PERY2/30,c", {2024, 1, 5}, {2024, 3, 1}},
        {"PERY4/31,c", {2023, 1, 5}, {2023, 5, 1}},
        {"PERD,c", {2024, 2, 28}, {2024, 2, 29}},
        {"PERD,c", {1999, 12, 31}, {2000, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << " after " << format_day(dn(c.last)));
        ParsedLine parsed;
        Entry entry = parse(c.line, &parsed);
        // Compared as text, so that a failure prints two dates instead of two day numbers.
        EXPECT_EQ(format_day(first_due_day(entry, dn(c.last))), format_day(dn(c.due)));
        // Due on every later start until one becomes the new last run.
        EXPECT_EQ(due_for(state_between(dn(c.last), dn(c.due) + 40), entry), Due::yes);
    }
}

// The days on which an entry runs when the program starts once on each day
// from `first` to `last`, each start becoming the next one's last run.
std::vector<int32_t> started_every_day(const Entry& entry, int32_t first, int32_t last,
                                       int32_t step = 1) {
    std::vector<int32_t> due;
    // The first start also sees a gap of one step, like the starts after it.
    int32_t previous = first - step;
    for (int32_t today = first; today <= last; today += step) {
        if (due_for(state_between(previous, today), entry) == Due::yes) due.push_back(today);
        // Moves on whether or not the entry was due: the last run is the program's last start, not
        // the entry's.
        previous = today;
    }
    return due;
}

std::vector<std::string> formatted(const std::vector<int32_t>& days) {
    std::vector<std::string> text;
    for (int32_t n : days) text.push_back(format_day(n));
    return text;
}

TEST(Rules, MonthlyOnThe31stStartedEveryDay) {
    ParsedLine parsed;
    Entry entry = parse("PERM31,c", &parsed);
    std::vector<int32_t> expected;
    // With daily starts each month's last day is hit exactly: on 28 February 2023 the last run is
    // the 27th, and day 31 is cut to the 28th. On 1 March the last run has reached that day, so
    // the entry waits for the 31st.
    for (int32_t year : {2023, 2024})
        for (int32_t month = 1; month <= 12; ++month)
            expected.push_back(day_number(year, month, days_in_month(year, month)));
    EXPECT_EQ(formatted(started_every_day(entry, dn({2023, 1, 1}), dn({2024, 12, 31}))),
              formatted(expected));
}

TEST(Rules, YearlyCornerCasesStartedEveryDay) {
    struct Case {
        const char* line;
        std::vector<Ymd> due;
    };
    // The 365-day step shows after a leap year. 1 January 2024 plus 365 days is 31 December 2024,
    // so 1/1 is due that day, and again on 1 January 2025 because the last run still lies in 2024.
    // In the same way 1/2 is due on both 1 and 2 January 2025. PERY without a date behaves as 1/1.
    const Case cases[] = {
        {"PERY1/1,c", {{2023, 1, 1}, {2024, 1, 1}, {2024, 12, 31}, {2025, 1, 1}, {2026, 1, 1}}},
        {"PERY,c", {{2023, 1, 1}, {2024, 1, 1}, {2024, 12, 31}, {2025, 1, 1}, {2026, 1, 1}}},
        {"PERY1/2,c", {{2023, 1, 2}, {2024, 1, 2}, {2025, 1, 1}, {2025, 1, 2}, {2026, 1, 2}}},
        {"PERY2/29,c", {{2023, 3, 1}, {2024, 2, 29}, {2025, 3, 1}, {2026, 3, 1}}},
        {"PERY12/25,c", {{2023, 12, 25}, {2024, 12, 25}, {2025, 12, 25}, {2026, 12, 25}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedLine parsed;
        Entry entry = parse(c.line, &parsed);
        std::vector<int32_t> expected;
        for (Ymd d : c.due) expected.push_back(dn(d));
        EXPECT_EQ(formatted(started_every_day(entry, dn({2022, 12, 31}), dn({2026, 12, 31}))),
                  formatted(expected));
    }
    // On 31 December of a leap year the 1 January entry is due on a second
    // start of the day too: the one such case outside the always rule.
    ParsedLine parsed;
    Entry entry = parse("PERY1/1,c", &parsed);
    EXPECT_EQ(due_for(state_between(dn({2024, 12, 31}), dn({2024, 12, 31})), entry), Due::yes);
}

TEST(Rules, OnlyTheAlwaysRuleAndTheCornerAreDueOnASecondStart) {
    // DOPW0123456 lists all weekdays, so on a second start nothing but the earlier run of the day
    // keeps it from being due. PERY1/1 is left out, being the corner case.
    const char* lines[] = {"PERD,c",        "PERW2,c",  "PERM22,c",    "PERY12/22,c",
                           "DOPW0123456,c", "DOPM22,c", "DOPY12/22,c", "PERM31,c"};
    for (int32_t day = dn({2024, 1, 1}); day <= dn({2024, 12, 31}); ++day) {
        const RunState again = state_between(day, day);
        for (const char* line : lines) {
            ParsedLine parsed;
            Entry entry = parse(line, &parsed);
            ASSERT_NE(due_for(again, entry), Due::yes) << line << " " << format_day(day);
        }
        ParsedLine parsed;
        Entry always = parse("AWS,c", &parsed);
        EXPECT_EQ(due_for(again, always), Due::yes);
    }
}

TEST(Rules, CatchUpRunsOnceNotOncePerMissedDay) {
    const char* lines[] = {"PERD,c", "PERW1,c", "PERM5,c", "PERY3/3,c"};
    for (const char* line : lines) {
        ParsedLine parsed;
        Entry entry = parse(line, &parsed);
        // Starts only every 45 days: each start runs a due entry once.
        auto due = started_every_day(entry, dn({2024, 1, 1}), dn({2025, 12, 31}), 45);
        for (std::size_t i = 1; i < due.size(); ++i) EXPECT_GE(due[i] - due[i - 1], 45) << line;
        // Without this check an entry that was never due would pass the loop above.
        EXPECT_FALSE(due.empty()) << line;
    }
}

TEST(Rules, DailyAfterAShortRecordIsDueWhateverTheDayNumber) {
    RunState s = state_between(dn({2024, 4, 10}), dn({2024, 4, 10}));
    // The day number still says that the last run was today, but the date says 1 January 1900.
    // PERD is due all the same, so the daily rule goes by the date fields.
    s.last_year = 1900;  // a record of 4 to 15 bytes leaves the date unset
    s.last_month = 1;
    s.last_day = 1;
    ParsedLine parsed;
    EXPECT_EQ(due_for(s, parse("PERD,c", &parsed)), Due::yes);
}

// One DOPM row: the text between the keyword and the comma, the day of the start and the expected
// answer. A last run of year 0 means none was given.
struct Fixed {
    const char* list;
    Ymd today;
    bool ran_today;
    Due due;
    Ymd last{};  // the last run, when it was not the day before
};

TEST(Rules, FixedMonthDays) {
    // The list is read from left to right and reading stops at a match: "15 40" is due on the
    // 15th, but on the 10th the 40 is reached and is a bad value, even on a second start. Days
    // past the month's end count as its last day, so 31 matches 30 April. A number ends at a tab
    // and what follows the tab is not compared, so "6\t9" matches the 6th but not the 9th.
    const Fixed cases[] = {
        {"31", {2024, 4, 30}, false, Due::yes},
        {"31", {2023, 2, 28}, false, Due::yes},
        {"31", {2024, 2, 29}, false, Due::yes},
        {"31", {2024, 2, 28}, false, Due::no},
        {"31", {2024, 5, 31}, false, Due::yes},
        {"31", {2024, 5, 30}, false, Due::no},
        {"31", {2024, 5, 31}, true, Due::no},
        {"1 15 31", {2024, 6, 15}, false, Due::yes},
        {"1  15", {2024, 6, 1}, false, Due::yes},
        {" 15 ", {2024, 6, 15}, false, Due::yes},
        {"15 40", {2024, 6, 15}, false, Due::yes},
        {"15 40", {2024, 6, 10}, false, Due::bad_value},
        {"15 40", {2024, 6, 30}, false, Due::bad_value},
        {"15 40", {2024, 6, 10}, true, Due::bad_value},
        {"1 \t", {2024, 6, 2}, false, Due::bad_value},
        {"1 \t", {2024, 6, 1}, false, Due::yes},
        {"6\t9", {2024, 6, 6}, false, Due::yes},
        {"6\t9", {2024, 6, 9}, false, Due::no},
        {"06", {2024, 6, 6}, false, Due::yes},
        {"0 5", {2024, 6, 5}, false, Due::bad_value},
        {"", {2024, 6, 30}, false, Due::no},
        {"    ", {2024, 6, 30}, false, Due::no},
        {"\t", {2024, 6, 30}, false, Due::bad_value},
        {"99999999999", {2024, 6, 30}, false, Due::bad_value},
        {"29 30", {2023, 2, 28}, false, Due::yes},
        // The month's last day is today's, whatever year the last run was in.
        {"31", {2024, 2, 28}, false, Due::no, {2023, 12, 31}},
        {"31", {2025, 2, 28}, false, Due::yes, {2024, 12, 31}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.list << "\" on " << format_day(dn(c.today)));
        // Unless the row gives a last run, it is today for a second start and yesterday otherwise.
        const int32_t last = c.last.year != 0 ? dn(c.last) : dn(c.today) - (c.ran_today ? 0 : 1);
        RunState s = state_between(last, dn(c.today));
        ParsedLine parsed;
        EXPECT_EQ(due_for(s, parse(std::string("DOPM") + c.list + ",c", &parsed)), c.due);
    }
}

TEST(Rules, LongMonthDayListsAreExaminedWhole) {
    std::string list;
    while (list.size() < 240) list += "1 ";
    // The list is now 120 times "1 " and then "20", 242 characters. On the 20th the match lies at
    // the very end; on the 21st nothing matches, so the appended 32 is reached.
    list += "20";
    ParsedLine parsed;
    EXPECT_EQ(due_for(state_between(dn({2024, 6, 19}), dn({2024, 6, 20})),
                      parse("DOPM" + list + ",c", &parsed)),
              Due::yes);
    EXPECT_EQ(due_for(state_between(dn({2024, 6, 20}), dn({2024, 6, 21})),
                      parse("DOPM" + list + " 32,c", &parsed)),
              Due::bad_value);
}

TEST(Rules, MonthDayRangeErrorIsReportedWithTheList) {
    // Sets the shared run_state, from which run.days is taken below. On the 10th the 15 does not
    // match, so the scan goes on to 40.
    set_run_day_numbers(dn({2024, 6, 9}), dn({2024, 6, 10}));
    ParsedLine parsed;
    Entry entry = parse("DOPM15 40,never-run", &parsed);
    StartRun run;
    run.days = run_days_of(run_state);
    // The message repeats the list alone, without DOPM or the command.
    EXPECT_EQ(capture_stderr([&] { run_if_due(run, entry, parsed.copy); }),
              "\n\aInvalid day of month.\n--> 15 40\n");
}

TEST(Rules, FixedWeekdaysAndYearDay) {
    // 2024-04-08 is a Monday.
    for (int32_t offset = 0; offset < 7; ++offset) {
        int32_t today = dn({2024, 4, 8}) + offset;
        // Offsets 0, 2 and 4 from Monday are Monday, Wednesday and Friday, the digits 1, 3 and 5
        // when Sunday is 0.
        bool listed = offset == 0 || offset == 2 || offset == 4;
        // The same three days with and without separators and in another order: each digit is a
        // day of its own.
        for (const char* list : {"135", "1 3 5", "531", "\t1\t3 5"}) {
            ParsedLine parsed;
            Entry entry = parse(std::string("DOPW") + list + ",c", &parsed);
            // missed listed days do not count
            EXPECT_EQ(due_for(state_between(today - 3, today), entry), listed ? Due::yes : Due::no)
                << list << " " << format_day(today);
            EXPECT_EQ(due_for(state_between(today, today), entry), Due::no);
        }
        ParsedLine parsed;
        // An empty weekday list names no day, so the entry is valid but not due on any of the
        // seven days.
        EXPECT_EQ(due_for(state_between(today - 1, today), parse("DOPW,c", &parsed)), Due::no);
    }
    // The three entries are in use at the same time, so each has its own ParsedLine.
    ParsedLine christmas_line, april_31_line, leap_day_line;
    const Entry christmas_entry = parse("DOPY12/25,c", &christmas_line);
    const Entry april_31 = parse("DOPY4/31,c", &april_31_line);
    const Entry leap_day_entry = parse("DOPY2/29,c", &leap_day_line);
    for (int32_t day = dn({2023, 1, 1}); day <= dn({2025, 12, 31}); ++day) {
        RunState s = state_between(day - 1, day);
        bool christmas = s.today_month == 12 && s.today_day == 25;
        EXPECT_EQ(due_for(s, christmas_entry), christmas ? Due::yes : Due::no);
        // Fixed dates do not run over into the next month: DOPY4/31 never comes due, where
        // PERY4/31 falls on 1 May. DOPY2/29 likewise waits for a real 29 February, which these
        // three years have once, in 2024.
        EXPECT_EQ(due_for(s, april_31), Due::no);
        bool leap_day = s.today_month == 2 && s.today_day == 29;
        EXPECT_EQ(due_for(s, leap_day_entry), leap_day ? Due::yes : Due::no);
        EXPECT_EQ(due_for(state_between(day, day), christmas_entry), Due::no);
    }
}

// The yearly target is taken in the last run's year wherever that year
// lies: across the change of calendars, before and after year 1, in the
// first years of the day numbers and near their end.
TEST(Rules, YearlyTargetsInTheLastRunsYearAcrossTheRange) {
    // Each last run lies before the target in the same year, so the 365-day step plays no part and
    // the result tests the conversion from date to day number alone. From 4 October 1582 the 15th
    // is the very next day number.
    const CatchUp cases[] = {
        {"PERY10/15,c", {1582, 10, 4}, {1582, 10, 15}},
        {"PERY12/31,c", {1582, 10, 4}, {1582, 12, 31}},
        {"PERY3/1,c", {-1, 1, 10}, {-1, 3, 1}},
        {"PERY12/31,c", {1, 1, 10}, {1, 12, 31}},
        {"PERY3/1,c", {-4712, 1, 10}, {-4712, 3, 1}},
        {"PERY12/31,c", {-4712, 1, 10}, {-4712, 12, 31}},
        {"PERY3/1,c", {2100, 1, 10}, {2100, 3, 1}},
        {"PERY2/29,c", {2000, 1, 10}, {2000, 2, 29}},
        {"PERY3/1,c", {5874000, 1, 10}, {5874000, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The same line occurs in several rows, so the year is needed to tell which one failed.
        SCOPED_TRACE(c.last.year);
        ParsedLine parsed;
        Entry entry = parse(c.line, &parsed);
        EXPECT_EQ(format_day(first_due_day(entry, dn(c.last))), format_day(dn(c.due)));
    }
}

// Before day 0 each target date's year is looked up: the days the rule
// has always given there, and near the last day number.
TEST(Rules, YearlyNextDaysAtTheEndsOfTheDayNumbers) {
    struct Case {
        int32_t last;
        const char* line;
        int64_t next;
    };
    const Case cases[] = {
        // Millennia before the calendar's first year the target's day of the
        // year is counted from the month lengths as in any year; the last
        // run's own is converted, which there gives days before its year.
        {INT32_MIN, "PERY2/29,c", -2147482933},
        {-2000000, "PERY12/31,c", -1999014},
        {-1037, "PERY2/29,c", -671},
        {-3, "PERY12/31,c", -1},
        {-3, "PERY3/1,c", 59},
        {INT32_MAX - 200, "PERY2/29,c", 2147483552},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedLine parsed;
        Entry entry = parse(c.line, &parsed);
        EXPECT_EQ(next_per_day(run_days_of(state_between(c.last, c.last)), entry), c.next)
            << c.last;
    }
}

TEST(Rules, ExtremeRecordValuesStayDefined) {
    // A record's day number is read without a check, so any 32-bit value can get this far.
    // INT32_MAX has no next day in 32 bits, and the large values put the last run far in the
    // future.
    for (int32_t last : {INT32_MIN, INT32_MIN + 1, -1037, -3, 0, INT32_MAX - 1, INT32_MAX}) {
        ParsedLine parsed;
        for (const char* line : {"PERD,c", "PERW6,c", "PERM31,c", "PERY2/29,c", "DOPM1 31,c"}) {
            Entry entry = parse(line, &parsed);
            RunState s = state_between(last, dn({2024, 6, 30}));
            Due due = due_for(s, entry);
            // Either answer will do, but not bad_value: the values in these lines are in range,
            // and an odd last run must not be blamed on the entry.
            EXPECT_TRUE(due == Due::yes || due == Due::no) << line << " " << last;
        }
    }
}

// Golden outputs: for every day of a leap year, the entries due when the
// program starts once a day, and when it starts every fourth day.
const char* const GOLDEN_ENTRIES[] = {
    "AWS,always",       "PERD,daily",     "PERW0,sunday",    "PERW3,wednesday", "PERM1,first",
    "PERM15,fifteenth", "PERM29,m29",     "PERM31,m31",      "PERY1/1,newyear", "PERY1/2,jan2",
    "PERY2/29,leap",    "PERY3/1,march",  "PERY12/31,eve",   "PERY2/30,feb30",  "DOPW135,mwf",
    "DOPW06,weekend",   "DOPM1 15,pay",   "DOPM31,monthend", "DOPM29 30,late",  "DOPY2/29,leapday",
    "DOPY12/25,xmas",   "DOPY4/31,never",
};

std::string golden_year(int32_t step) {
    std::ostringstream out;
    // Sized before the first parse, so the elements whose addresses are handed out never move.
    std::vector<ParsedLine> parsed(std::size(GOLDEN_ENTRIES));
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < parsed.size(); ++i)
        entries.push_back(parse(GOLDEN_ENTRIES[i], &parsed[i]));
    // The first start follows a run of the day before whatever the step, unlike in
    // started_every_day.
    int32_t previous = dn({2023, 12, 31});
    // A step of 1 gives 367 starts, up to and including 1 January 2025, which takes in the double
    // 1/1 run after a leap year. A step of 4 gives 92, the last on 30 December 2024.
    for (int32_t today = dn({2024, 1, 1}); today <= dn({2025, 1, 1}); today += step) {
        const RunState s = state_between(previous, today);
        // One line per start, with the due commands in table order. 1 January 2024, a Monday,
        // lists always, daily, first, newyear, mwf and pay.
        out << format_day(today) << ":";
        for (const Entry& entry : entries)
            if (due_for(s, entry) == Due::yes) out << " " << entry.command;
        out << "\n";
        previous = today;
    }
    return out.str();
}

TEST(Rules, GoldenLeapYearStartedEveryDay) {
    expect_golden("leap_year_daily.txt", golden_year(1));
}

TEST(Rules, GoldenLeapYearStartedEveryFourthDay) {
    // Starts on 13 and 17 January step over the 15th: the periodic "fifteenth" is caught up on the
    // 17th, while the fixed "pay" is lost for that day.
    expect_golden("leap_year_every_fourth_day.txt", golden_year(4));
}

// The calendar's edges as the rules and the status line meet them: 1900
// and 2100 are not leap years, 2000 is, and 4 and 15 October 1582 follow
// each other.
TEST(Rules, CalendarEdgesReachTheRules) {
    struct Edge {
        Ymd last, today;
        const char* line;
        Due due;
        const char* when;  // the status line's end
    };
    // PERM29 shows both sides of a short February. After 28 February 2100 the target, cut to the
    // 28th, has been reached, so 1 March is too early. After 29 January the next day is 31 days
    // on, which is 1 March. 15 October 1582 is a Friday, so PERW5 is due and PERW6 is not.
    const Edge cases[] = {
        {{1900, 2, 27}, {1900, 2, 28}, "DOPM29,c", Due::yes, "yesterday."},
        {{1900, 2, 28}, {1900, 3, 1}, "PERD,c", Due::yes, "yesterday."},
        {{1900, 2, 28}, {1900, 3, 1}, "DOPY2/29,c", Due::no, "yesterday."},
        {{2100, 2, 27}, {2100, 2, 28}, "DOPM31,c", Due::yes, "yesterday."},
        {{2100, 2, 28}, {2100, 3, 1}, "PERM29,c", Due::no, "yesterday."},
        {{2100, 1, 29}, {2100, 3, 1}, "PERM29,c", Due::yes, "31 days ago."},
        {{2000, 2, 27}, {2000, 2, 28}, "DOPM31,c", Due::no, "yesterday."},
        {{2000, 2, 28}, {2000, 2, 29}, "DOPM31,c", Due::yes, "yesterday."},
        {{2000, 2, 28}, {2000, 2, 29}, "DOPY2/29,c", Due::yes, "yesterday."},
        {{2000, 2, 28}, {2000, 3, 1}, "PERD,c", Due::yes, "2 days ago."},
        {{1582, 10, 4}, {1582, 10, 15}, "PERD,c", Due::yes, "yesterday."},
        {{1582, 10, 4}, {1582, 10, 15}, "DOPY10/15,c", Due::yes, "yesterday."},
        {{1582, 10, 4}, {1582, 10, 15}, "PERW5,c", Due::yes, "yesterday."},
        {{1582, 10, 4}, {1582, 10, 15}, "PERW6,c", Due::no, "yesterday."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << " after " << c.last.year << "-" << c.last.month
                                        << "-" << c.last.day);
        const RunState s = state_between(dn(c.last), dn(c.today));
        // The date fields of today must come back from the day number unchanged, also across the
        // days dropped in 1582.
        EXPECT_EQ(s.today_year, c.today.year);
        EXPECT_EQ(s.today_month, c.today.month);
        EXPECT_EQ(s.today_day, c.today.day);
        ParsedLine parsed;
        EXPECT_EQ(due_for(s, parse(c.line, &parsed)), c.due);
        std::string status = status_line(s);
        // Takes the text after the last " was ", five characters long, so the date earlier in the
        // line does not matter.
        EXPECT_EQ(status.substr(status.rfind(" was ") + 5), std::string(c.when) + "\n");
    }
}

}  // namespace
