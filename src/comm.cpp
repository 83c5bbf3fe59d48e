// The due rules: for each kind of entry, the question whether it is due in
// this run, as stated and in the quick form a run asks it in, and the rules
// that ask it and run the command.
#include <cstddef>
#include <cstring>
#include <string>

#include "quendral.h"

// ---- the rules as stated ----------------------------------------------------

// Day numbers are added in 64 bits: a run record may hold any value.
static Due due_from_day(const RunState& s, int64_t next) {
    return s.today_day_number >= next ? Due::yes : Due::no;
}

static bool ran_today(const RunState& s) {
    return s.last_day_number == s.today_day_number;
}

Due is_due_always(const RunState&) {
    return Due::yes;
}

// Calendar fields, not day numbers: after a short record the last-run date
// is 1 January 1900 whatever day number was read.
Due is_due_per_daily(const RunState& s) {
    bool same =
        s.last_day == s.today_day && s.last_month == s.today_month && s.last_year == s.today_year;
    return same ? Due::no : Due::yes;
}

static int64_t next_weekly(const RunState& s, int32_t weekday) {
    int32_t w = day_of_week(s.last_day_number);
    int64_t next = static_cast<int64_t>(s.last_day_number) + (static_cast<int64_t>(weekday) - w);
    if (weekday <= w) next += 7;
    return next;
}

// The schedule day is found in the month of the last run; a day that month
// lacks becomes its last day.
static int64_t next_monthly(const RunState& s, int32_t day) {
    int32_t length = days_in_month(s.last_year, s.last_month);
    int32_t d = length < day ? length : day;
    int64_t next = static_cast<int64_t>(s.last_day_number) + (static_cast<int64_t>(d) - s.last_day);
    if (d <= s.last_day) next += length;
    return next;
}

// The target date is taken in the year of the last run, one year being 365
// days whatever lies in between.
static int64_t next_yearly(const RunState& s, int32_t day, int32_t month) {
    int32_t target = day_of_year(day_number(s.last_year, month, day));
    int32_t last = day_of_year(s.last_day_number);
    int64_t next = static_cast<int64_t>(s.last_day_number) + (static_cast<int64_t>(target) - last);
    if (target <= last) next += 365;
    return next;
}

int64_t next_per_day(const RunState& s, const Entry& e) {
    switch (e.rule) {
    case Rule::per_weekly: return next_weekly(s, e.weekday);
    case Rule::per_monthly: return next_monthly(s, e.day);
    case Rule::per_yearly: return next_yearly(s, e.day, e.month);
    default: return static_cast<int64_t>(s.last_day_number) + 1;
    }
}

Due is_due_per_weekly(const RunState& s, int32_t weekday) {
    return due_from_day(s, next_weekly(s, weekday));
}

Due is_due_per_monthly(const RunState& s, int32_t day) {
    return due_from_day(s, next_monthly(s, day));
}

Due is_due_per_yearly(const RunState& s, int32_t day, int32_t month) {
    return due_from_day(s, next_yearly(s, day, month));
}

Due is_due_dop_weekdays(const RunState& s, std::string_view list) {
    if (ran_today(s)) return Due::no;
    char today = static_cast<char>('0' + day_of_week(s.today_day_number));
    return list.find(today) != std::string_view::npos ? Due::yes : Due::no;
}

Due is_due_dop_monthdays(const RunState& s, std::string_view list) {
    const std::string text(list);  // the values are read from a NUL-terminated copy
    bool last_day_of_month = s.today_day == days_in_month(s.today_year, s.today_month);
    bool matched = false;
    int32_t value = 0;
    for (const char* p = text.c_str(); !matched && (p = next_month_day(p, &value)) != nullptr;) {
        if (value < 1 || value > 31) return Due::bad_value;
        matched = last_day_of_month ? value >= s.today_day : value == s.today_day;
    }
    return matched && !ran_today(s) ? Due::yes : Due::no;
}

Due is_due_dop_yearday(const RunState& s, int32_t day, int32_t month) {
    bool today = day == s.today_day && month == s.today_month;
    return today && !ran_today(s) ? Due::yes : Due::no;
}

Due is_entry_due(const RunState& s, const Entry& e) {
    switch (e.rule) {
    case Rule::always: return is_due_always(s);
    case Rule::per_daily: return is_due_per_daily(s);
    case Rule::per_weekly: return is_due_per_weekly(s, e.weekday);
    case Rule::per_monthly: return is_due_per_monthly(s, e.day);
    case Rule::per_yearly: return is_due_per_yearly(s, e.day, e.month);
    case Rule::dop_weekdays: return is_due_dop_weekdays(s, e.weekdays.text);
    case Rule::dop_monthdays: return is_due_dop_monthdays(s, e.month_days.text);
    case Rule::dop_yearday: return is_due_dop_yearday(s, e.day, e.month);
    }
    return Due::no;
}

// ---- the quick form ---------------------------------------------------------

void prepare_due_days(DueDays& days, const RunState& s) {
    days = DueDays{};
    days.state = s;
    days.ran_today = ran_today(s);
    days.month_end = s.today_day == days_in_month(s.today_year, s.today_month);
    int32_t weekday = day_of_week(s.today_day_number);
    days.today_weekday = static_cast<int8_t>(weekday >= 0 ? weekday : -1);
}

// The rules read nothing of the run state but its dates and day numbers,
// which come first in it.
static bool same_days(const RunState& a, const RunState& b) {
    return std::memcmp(&a, &b, offsetof(RunState, now_hour)) == 0;
}

// A periodic answer depends on nothing but the run and the parameters, so
// it is worked out the first time it is asked for and kept: 0 in a slot is
// not asked yet, 1 due, 2 not due.
static Due kept(int8_t& slot, Due answer) {
    slot = answer == Due::yes ? 1 : 2;
    return answer;
}

static Due from_slot(int8_t slot) {
    return slot == 1 ? Due::yes : Due::no;
}

static Due quick_daily(DueDays& d) {
    return d.daily != 0 ? from_slot(d.daily) : kept(d.daily, is_due_per_daily(d.state));
}

static Due quick_weekly(DueDays& d, int32_t weekday) {
    if (weekday < 0 || weekday > 6) return is_due_per_weekly(d.state, weekday);
    int8_t& slot = d.weekly[weekday];
    return slot != 0 ? from_slot(slot) : kept(slot, is_due_per_weekly(d.state, weekday));
}

static Due quick_monthly(DueDays& d, int32_t day) {
    if (day < 1 || day > 31) return is_due_per_monthly(d.state, day);
    int8_t& slot = d.monthly[day];
    return slot != 0 ? from_slot(slot) : kept(slot, is_due_per_monthly(d.state, day));
}

static Due quick_yearly(DueDays& d, int32_t day, int32_t month) {
    if (day < 1 || day > 31 || month < 1 || month > 12)
        return is_due_per_yearly(d.state, day, month);
    int8_t& slot = d.yearly[month][day];
    return slot != 0 ? from_slot(slot) : kept(slot, is_due_per_yearly(d.state, day, month));
}

static Due quick_weekdays(const DueDays& d, const WeekdayList& list) {
    if (d.ran_today || d.today_weekday < 0) return Due::no;
    return (list.days >> d.today_weekday & 1) != 0 ? Due::yes : Due::no;
}

// Values are examined in order up to the first match, so a value outside
// 1-31 stops the entry only when no value before it matches.
static Due quick_monthdays(const DueDays& d, const MonthDayList& list) {
    int32_t today = d.state.today_day;
    bool matched = false;
    if (d.month_end)
        matched = today <= 31 && (list.before_bad & (today <= 0 ? ~0u : ~0u << today)) != 0;
    else
        matched = today >= 1 && today <= 31 && (list.before_bad >> today & 1) != 0;
    if (!matched && list.bad) return Due::bad_value;
    return matched && !d.ran_today ? Due::yes : Due::no;
}

Due is_entry_due(DueDays& d, const Entry& e) {
    switch (e.rule) {
    case Rule::always: return Due::yes;
    case Rule::per_daily: return quick_daily(d);
    case Rule::per_weekly: return quick_weekly(d, e.weekday);
    case Rule::per_monthly: return quick_monthly(d, e.day);
    case Rule::per_yearly: return quick_yearly(d, e.day, e.month);
    case Rule::dop_weekdays: return quick_weekdays(d, e.weekdays);
    case Rule::dop_monthdays: return quick_monthdays(d, e.month_days);
    case Rule::dop_yearday: return is_due_dop_yearday(d.state, e.day, e.month);
    }
    return Due::no;
}

// ---- the rules that run the commands ----------------------------------------

// The days of the process-wide run state, worked out again if it changed.
static uint64_t run_days_prepared = 0;  // how many times they were worked out

static DueDays& run_days() {
    static DueDays days;
    if (run_days_prepared == 0 || !same_days(days.state, run_state)) {
        prepare_due_days(days, run_state);
        ++run_days_prepared;
    }
    return days;
}

uint64_t run_days_generation() {
    run_days();
    return run_days_prepared;
}

Due entry_due_in_this_run(const Entry& entry) {
    return is_entry_due(run_days(), entry);
}

static void run_if_due(Due due, std::string_view command) {
    if (due == Due::yes) run_command(command);
}

void due_always(std::string_view command) {
    run_command(command);
}

void due_per_daily(std::string_view command) {
    run_if_due(quick_daily(run_days()), command);
}

void due_per_weekly(int32_t weekday, std::string_view command) {
    run_if_due(quick_weekly(run_days(), weekday), command);
}

void due_per_monthly(int32_t day, std::string_view command) {
    run_if_due(quick_monthly(run_days(), day), command);
}

void due_per_yearly(int32_t day, int32_t month, std::string_view command) {
    run_if_due(quick_yearly(run_days(), day, month), command);
}

void due_dop_weekdays(const WeekdayList& list, std::string_view command) {
    run_if_due(quick_weekdays(run_days(), list), command);
}

void due_dop_monthdays(const MonthDayList& list, std::string_view command) {
    Due due = quick_monthdays(run_days(), list);
    if (due == Due::bad_value) line_error(list.text, "Invalid day of month.");
    run_if_due(due, command);
}

void due_dop_yearday(int32_t day, int32_t month, std::string_view command) {
    run_if_due(is_due_dop_yearday(run_days().state, day, month), command);
}

void apply_due_rule(const Entry& entry) {
    switch (entry.rule) {
    case Rule::always: due_always(entry.command); break;
    case Rule::per_daily: due_per_daily(entry.command); break;
    case Rule::per_weekly: due_per_weekly(entry.weekday, entry.command); break;
    case Rule::per_monthly: due_per_monthly(entry.day, entry.command); break;
    case Rule::per_yearly: due_per_yearly(entry.day, entry.month, entry.command); break;
    case Rule::dop_weekdays: due_dop_weekdays(entry.weekdays, entry.command); break;
    case Rule::dop_monthdays: due_dop_monthdays(entry.month_days, entry.command); break;
    case Rule::dop_yearday: due_dop_yearday(entry.day, entry.month, entry.command); break;
    }
}
