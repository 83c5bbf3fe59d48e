// Due-rule tests on prepared run states: the catch-up dates of the periodic
// rules, the fixed-day rules, and a golden year of daily starts.
#include <fstream>
#include <sstream>

#include "support.h"

namespace {

struct Ymd {
    int32_t year, month, day;
};

int32_t dn(Ymd d) {
    return day_number(d.year, d.month, d.day);
}

Entry parse(const std::string& line, ParsedLine* parsed) {
    ParseResult result = parse_capturing(line, parsed);
    EXPECT_TRUE(result.valid) << line << result.messages;
    return parsed->entry;
}

// The first day after the last run on which the entry is due, when the
// program is not started in between.
int32_t first_due_day(const Entry& entry, int32_t last) {
    for (int32_t today = last + 1; today < last + 800; ++today)
        if (is_entry_due(state_between(last, today), entry) == Due::yes) return today;
    return 0;
}

struct CatchUp {
    const char* line;
    Ymd last, due;
};

TEST(Rules, PeriodicEntriesCatchUpFromTheLastRun) {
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
        EXPECT_EQ(format_day(first_due_day(entry, dn(c.last))), format_day(dn(c.due)));
        // Due on every later start until one becomes the new last run.
        EXPECT_EQ(is_entry_due(state_between(dn(c.last), dn(c.due) + 40), entry), Due::yes);
    }
}

// The days on which an entry runs when the program starts once on each day
// from `first` to `last`, each start becoming the next one's last run.
std::vector<int32_t> started_every_day(const Entry& entry, int32_t first, int32_t last,
                                       int32_t step = 1) {
    std::vector<int32_t> due;
    int32_t previous = first - step;
    for (int32_t today = first; today <= last; today += step) {
        if (is_entry_due(state_between(previous, today), entry) == Due::yes) due.push_back(today);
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
    EXPECT_EQ(is_entry_due(state_between(dn({2024, 12, 31}), dn({2024, 12, 31})), entry), Due::yes);
}

TEST(Rules, OnlyTheAlwaysRuleAndTheCornerAreDueOnASecondStart) {
    const char* lines[] = {"PERD,c",        "PERW2,c",  "PERM22,c",    "PERY12/22,c",
                           "DOPW0123456,c", "DOPM22,c", "DOPY12/22,c", "PERM31,c"};
    for (int32_t day = dn({2024, 1, 1}); day <= dn({2024, 12, 31}); ++day) {
        const RunState again = state_between(day, day);
        for (const char* line : lines) {
            ParsedLine parsed;
            Entry entry = parse(line, &parsed);
            ASSERT_NE(is_entry_due(again, entry), Due::yes) << line << " " << format_day(day);
        }
        ParsedLine parsed;
        Entry always = parse("AWS,c", &parsed);
        EXPECT_EQ(is_entry_due(again, always), Due::yes);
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
        EXPECT_FALSE(due.empty()) << line;
    }
}

TEST(Rules, DailyAfterAShortRecordIsDueWhateverTheDayNumber) {
    RunState s = state_between(dn({2024, 4, 10}), dn({2024, 4, 10}));
    s.last_year = 1900;  // a record of 4 to 15 bytes leaves the date unset
    s.last_month = 1;
    s.last_day = 1;
    EXPECT_EQ(is_due_per_daily(s), Due::yes);
}

struct Fixed {
    const char* list;
    Ymd today;
    bool ran_today;
    Due due;
};

TEST(Rules, FixedMonthDays) {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.list << "\" on " << format_day(dn(c.today)));
        RunState s = state_between(dn(c.today) - (c.ran_today ? 0 : 1), dn(c.today));
        EXPECT_EQ(is_due_dop_monthdays(s, c.list), c.due);
    }
}

TEST(Rules, LongMonthDayListsAreExaminedWhole) {
    std::string list;
    while (list.size() < 240) list += "1 ";
    list += "20";
    EXPECT_EQ(is_due_dop_monthdays(state_between(dn({2024, 6, 19}), dn({2024, 6, 20})), list),
              Due::yes);
    EXPECT_EQ(
        is_due_dop_monthdays(state_between(dn({2024, 6, 20}), dn({2024, 6, 21})), list + " 32"),
        Due::bad_value);
}

TEST(Rules, MonthDayRangeErrorIsReportedWithTheList) {
    set_run_day_numbers(dn({2024, 6, 9}), dn({2024, 6, 10}));
    EXPECT_EQ(capture_stderr([] { due_dop_monthdays(month_day_list("15 40"), "never-run"); }),
              "\n\aInvalid day of month.\n--> 15 40\n");
}

TEST(Rules, FixedWeekdaysAndYearDay) {
    // 2024-04-08 is a Monday.
    for (int32_t offset = 0; offset < 7; ++offset) {
        int32_t today = dn({2024, 4, 8}) + offset;
        bool listed = offset == 0 || offset == 2 || offset == 4;
        for (const char* list : {"135", "1 3 5", "531", "\t1\t3 5"}) {
            // missed listed days do not count
            EXPECT_EQ(is_due_dop_weekdays(state_between(today - 3, today), list),
                      listed ? Due::yes : Due::no)
                << list << " " << format_day(today);
            EXPECT_EQ(is_due_dop_weekdays(state_between(today, today), list), Due::no);
        }
        EXPECT_EQ(is_due_dop_weekdays(state_between(today - 1, today), ""), Due::no);
    }
    for (int32_t day = dn({2023, 1, 1}); day <= dn({2025, 12, 31}); ++day) {
        RunState s = state_between(day - 1, day);
        bool christmas = s.today_month == 12 && s.today_day == 25;
        EXPECT_EQ(is_due_dop_yearday(s, 25, 12), christmas ? Due::yes : Due::no);
        EXPECT_EQ(is_due_dop_yearday(s, 31, 4), Due::no);
        bool leap_day = s.today_month == 2 && s.today_day == 29;
        EXPECT_EQ(is_due_dop_yearday(s, 29, 2), leap_day ? Due::yes : Due::no);
        EXPECT_EQ(is_due_dop_yearday(state_between(day, day), 25, 12), Due::no);
    }
}

TEST(Rules, ExtremeRecordValuesStayDefined) {
    for (int32_t last : {INT32_MIN, INT32_MIN + 1, -1037, -3, 0, INT32_MAX - 1, INT32_MAX}) {
        ParsedLine parsed;
        for (const char* line : {"PERD,c", "PERW6,c", "PERM31,c", "PERY2/29,c", "DOPM1 31,c"}) {
            Entry entry = parse(line, &parsed);
            RunState s = state_between(last, dn({2024, 6, 30}));
            Due due = is_entry_due(s, entry);
            EXPECT_TRUE(due == Due::yes || due == Due::no) << line << " " << last;
            DueDays days;
            prepare_due_days(days, s);
            EXPECT_EQ(is_entry_due(days, entry), due) << line << " " << last;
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
    std::vector<ParsedLine> parsed(std::size(GOLDEN_ENTRIES));
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < parsed.size(); ++i)
        entries.push_back(parse(GOLDEN_ENTRIES[i], &parsed[i]));
    int32_t previous = dn({2023, 12, 31});
    for (int32_t today = dn({2024, 1, 1}); today <= dn({2025, 1, 1}); today += step) {
        const RunState s = state_between(previous, today);
        out << format_day(today) << ":";
        for (const Entry& entry : entries)
            if (is_entry_due(s, entry) == Due::yes) out << " " << entry.command;
        out << "\n";
        previous = today;
    }
    return out.str();
}

TEST(Rules, GoldenLeapYearStartedEveryDay) {
    expect_golden("leap_year_daily.txt", golden_year(1));
}

TEST(Rules, GoldenLeapYearStartedEveryFourthDay) {
    expect_golden("leap_year_every_fourth_day.txt", golden_year(4));
}

// Every parameter value each rule can be given, and month-day lists with
// values outside 1-31 in every position.
std::vector<std::string> every_parameter() {
    std::vector<std::string> lines = {"AWS,c", "PERD,c"};
    for (int w = 0; w <= 6; ++w) lines.push_back("PERW" + std::to_string(w) + ",c");
    for (int d = 1; d <= 31; ++d) lines.push_back("PERM" + std::to_string(d) + ",c");
    for (int m = 1; m <= 12; ++m)
        for (int d = 1; d <= 31; ++d) {
            std::string date = std::to_string(m) + "/" + std::to_string(d);
            lines.push_back("PERY" + date + ",c");
            lines.push_back("DOPY" + date + ",c");
        }
    for (int mask = 0; mask < 128; ++mask) {
        std::string list;
        for (int w = 0; w <= 6; ++w)
            if (mask >> w & 1) list += std::to_string(w);
        lines.push_back("DOPW" + list + ",c");
    }
    for (int d = 1; d <= 31; ++d) lines.push_back("DOPM" + std::to_string(d) + ",c");
    for (const char* list :
         {"", "   ", "0", "40", "0 5", "5 0", "15 40", "40 15", "1 15 31", "31 30 29", "29 30",
          "28 40 31", "1 \t", "\t", "6\t9", "99999999999", "30 31 32",
          "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 "
          "22 23 24 25 26 27 28 29 30 31"})
        lines.push_back(std::string("DOPM") + list + ",c");
    return lines;
}

// The quick answers a run gives are those of the rules as stated, for every
// parameter value and every pair of last run and today from `first` to
// `last` (a clock set back included).
void expect_quick_answers_are_the_stated_ones(Ymd first_date, Ymd last_date) {
    std::vector<std::string> lines = every_parameter();
    std::vector<ParsedLine> parsed(lines.size());
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < lines.size(); ++i) entries.push_back(parse(lines[i], &parsed[i]));
    const int32_t first = dn(first_date), last = dn(last_date);
    for (int32_t last_run = first; last_run <= last; ++last_run) {
        for (int32_t today = first; today <= last; ++today) {
            const RunState s = state_between(last_run, today);
            DueDays days;
            prepare_due_days(days, s);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // Each answer is asked twice: the kept one must not differ.
                Due quick = is_entry_due(days, entries[i]);
                if (quick != is_entry_due(s, entries[i]) || is_entry_due(days, entries[i]) != quick)
                    FAIL() << lines[i] << " after " << format_day(last_run) << " on "
                           << format_day(today);
            }
        }
    }
}

// Month ends, two year ends and a leap day.
TEST(Rules, QuickAnswersAreThoseOfTheStatedRules) {
    expect_quick_answers_are_the_stated_ones({2023, 12, 1}, {2025, 3, 31});
}

#ifdef QUENDRAL_LONG_TESTS
// Four years and more: five year ends, a leap year's end and two leap days,
// and gaps of up to four years between runs (a minute in an optimised build).
TEST(Rules, QuickAnswersAreThoseOfTheStatedRulesOverFourYears) {
    expect_quick_answers_are_the_stated_ones({2019, 12, 1}, {2024, 3, 31});
}
#endif

}  // namespace
