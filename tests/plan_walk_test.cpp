// The plan's next runs and strip against a day walk: every coming day asked
// of every entry still waiting, up to the horizon, as the plan once found
// them. Random files, dates and record ages, month ends and leap days among them.
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support.h"

namespace {

const int32_t WALK_HORIZON = 3000;

// The reference: the first day after today on which a start runs the entry,
// no start coming in between, found by asking the days one by one.
std::vector<int32_t> walked_next_runs(const RunState& now,
                                      const std::vector<const Entry*>& entries) {
    std::vector<int32_t> next(entries.size(), PLAN_NEVER);
    std::vector<std::size_t> waiting;
    const RunDays today = run_days_of(now);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (runs_on(today, *entries[i]))
            next[i] = now.today_day_number;
        else
            waiting.push_back(i);
    }
    RunState start = now;
    if (now.last_day_number == NEVER_RUN_DAY) set_last_run_day(start, now.today_day_number);
    const int64_t horizon =
        std::min<int64_t>(int64_t{now.today_day_number} + WALK_HORIZON, INT32_MAX);
    for (int64_t day = int64_t{now.today_day_number} + 1; day <= horizon && !waiting.empty();
         ++day) {
        set_today(start, static_cast<int32_t>(day));
        const RunDays run = run_days_of(start);
        std::erase_if(waiting, [&](std::size_t i) {
            if (!runs_on(run, *entries[i])) return false;
            next[i] = static_cast<int32_t>(day);
            return true;
        });
    }
    return next;
}

// The reference strip: a start every day, each recording its day (one
// before its last run records nothing).
std::vector<RunDays> walked_days(const RunState& now, int days) {
    std::vector<RunDays> out{run_days_of(now)};
    RunState start = now;
    for (int k = 1; k < days; ++k) {
        set_last_run_day(start, std::max(start.today_day_number, start.last_day_number));
        set_today(start, now.today_day_number + k);
        out.push_back(run_days_of(start));
    }
    return out;
}

// A random entry line of every kind, weighted to the dates and lists whose
// next run is far, odd or never.
std::string random_line(std::mt19937& random) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const int dates[][2] = {{2, 29}, {2, 30}, {2, 31}, {4, 31},  {12, 31}, {1, 1},
                            {3, 1},  {2, 28}, {6, 30}, {10, 10}, {10, 20}, {9, 31}};
    auto date = [&] {
        if (pick(2) == 0) {
            const auto& d = dates[pick(std::size(dates))];
            return std::to_string(d[0]) + "/" + std::to_string(d[1]);
        }
        return std::to_string(1 + pick(12)) + "/" + std::to_string(1 + pick(31));
    };
    std::string field;
    switch (pick(9)) {
    case 0: field = "AWS"; break;
    case 1: field = "PERD"; break;
    case 2: field = "PERW" + (pick(5) == 0 ? std::string() : std::to_string(pick(7))); break;
    case 3: field = "PERM" + (pick(5) == 0 ? std::string() : std::to_string(1 + pick(31))); break;
    case 4: field = "PERY" + (pick(8) == 0 ? std::string() : date()); break;
    case 5:
        field = "DOPW";
        for (int n = pick(4); n > 0; --n) field += std::to_string(pick(7));
        break;
    case 6:
        field = "DOPM";
        for (int n = pick(4); n > 0; --n) {
            const int values[] = {1, 15, 28, 29, 30, 31, 0, 32, 40};
            field +=
                " " + std::to_string(pick(3) == 0 ? values[pick(std::size(values))] : 1 + pick(31));
        }
        break;
    default: field = "DOPY" + date(); break;
    }
    if (pick(6) == 0) field[0] = static_cast<char>(field[0] - 'A' + 'a');
    // Now and then a command too long to run, which never runs.
    return field + "," + (pick(20) == 0 ? std::string(130, 'x') : "echo " + field);
}

// Today: any day of some centuries, or a month's end or start, a leap day
// or a year's end in a leap century or a common one.
int32_t random_today(std::mt19937& random) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const int32_t years[] = {1582, 1900, 1999, 2000, 2023, 2024, 2027, 2028, 2096, 2100, 2400};
    const int32_t year = pick(3) == 0 ? 1900 + pick(600) : years[pick(std::size(years))];
    const int32_t month = 1 + pick(12);
    switch (pick(4)) {
    case 0: return day_number(year, month, days_in_month(year, month));
    case 1: return day_number(year, month, 1);
    case 2: return day_number(year, 2, 28 + pick(2));
    default: return day_number(year, month, 1 + pick(days_in_month(year, month)));
    }
}

// The last run: none, one of some age up to eight years, today itself, or
// after today (a clock set back), or a record too short to hold its date.
RunState random_state(std::mt19937& random) {
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const int32_t today = random_today(random);
    const int32_t ages[] = {0, 1, 6, 7, 27, 28, 29, 30, 31, 59, 364, 365, 366, 1460, 1461, 3001};
    switch (pick(8)) {
    case 0: return state_between(NEVER_RUN_DAY, today);
    case 1: return state_between(today + 1 + pick(40), today);
    case 2: {
        RunState state = state_between(NEVER_RUN_DAY, today);
        const int32_t last = today - pick(400);
        unsigned char bytes[RECORD_SIZE] = {};
        for (int b = 0; b < 4; ++b) bytes[b] = static_cast<unsigned char>(last >> (8 * b));
        decode_run_record(bytes, 4 + static_cast<std::size_t>(pick(12)), state);
        return state;
    }
    case 3: return state_between(today - ages[pick(std::size(ages))], today);
    default: return state_between(today - pick(3002), today);
    }
}

TEST(PlanWalk, NextRunsAndStripAreThoseOfTheDayWalk) {
    std::mt19937 random(20270104);
    for (int round = 0; round < 2500; ++round) {
        std::vector<std::unique_ptr<ParsedLine>> lines;
        std::vector<const Entry*> entries;
        for (int i = 0; i < 12; ++i) {
            auto parsed = std::make_unique<ParsedLine>();
            if (!parse_entry(random_line(random), parsed.get()).valid()) continue;
            entries.push_back(&parsed->result.entry);
            lines.push_back(std::move(parsed));
        }
        const RunState now = random_state(random);
        const int days = 1 + static_cast<int>(random() % 40);
        const std::vector<int32_t> walked = walked_next_runs(now, entries);
        const std::vector<RunDays> strip_walked = walked_days(now, days);
        std::vector<RunDays> strip(static_cast<std::size_t>(days));
        plan_days(now, days, strip.data());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = *entries[i];
            SCOPED_TRACE(std::string(lines[i]->copy) + " today " +
                         format_day(now.today_day_number) + ", last run " +
                         std::to_string(now.last_day_number) + " (" +
                         std::to_string(now.last_year) + "-" + std::to_string(now.last_month) +
                         "-" + std::to_string(now.last_day) + ")");
            ASSERT_EQ(plan_next_run(now, e), walked[i]);
            for (int k = 0; k < days; ++k)
                ASSERT_EQ(runs_on(strip[static_cast<std::size_t>(k)], e),
                          runs_on(strip_walked[static_cast<std::size_t>(k)], e))
                    << "day " << k;
        }
    }
}

// Hand-made cases of the longest waits: a day of the month that October
// 1582 lacks, after a clock set back to before a last run on that day, a
// 29 February eight years on, a weekday after a clock set back, and dates
// and lists that never come.
TEST(PlanWalk, LongestWaitsAreThoseOfTheDayWalk) {
    struct Case {
        const char* line;
        Date last, today, next;  // next {0, 0, 0}: never
    };
    const Case cases[] = {
        {"DOPM10,c", {1582, 9, 10}, {1582, 9, 11}, {1582, 11, 10}},
        {"DOPM10,c", {1582, 9, 10}, {1582, 9, 5}, {1582, 11, 10}},
        {"DOPM1,c", {2024, 7, 1}, {2024, 6, 20}, {2024, 8, 1}},
        {"DOPM31,c", {2024, 1, 31}, {2024, 2, 1}, {2024, 2, 29}},
        {"DOPY2/29,c", {2096, 2, 29}, {2096, 3, 1}, {2104, 2, 29}},
        {"DOPY2/30,c", {2024, 1, 1}, {2024, 1, 2}, {0, 0, 0}},
        {"DOPW3,c", {2024, 4, 17}, {2024, 4, 10}, {2024, 4, 24}},
        {"DOPM 0 40,c", {2024, 4, 17}, {2024, 4, 18}, {0, 0, 0}},
        {"PERY2/29,c", {2097, 3, 1}, {2097, 3, 2}, {2098, 3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedLine parsed;
        const Entry& e = parse_entry(c.line, &parsed).entry;
        const RunState now = state_between(day_number(c.last.year, c.last.month, c.last.day),
                                           day_number(c.today.year, c.today.month, c.today.day));
        const int32_t expected =
            c.next.year == 0 ? PLAN_NEVER : day_number(c.next.year, c.next.month, c.next.day);
        EXPECT_EQ(walked_next_runs(now, {&e})[0], expected);
        EXPECT_EQ(plan_next_run(now, e), expected);
    }
}

}  // namespace
