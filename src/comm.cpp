// The due rules: for each kind of entry, whether it is due in this run, and
// the step that asks it and runs the command.
#include <string>
#include <vector>

#include "quendral.h"

RunDays run_days_of(const RunState& s) {
    RunDays d;
    d.state = s;
    d.ran_today = s.last_day_number == s.today_day_number;
    d.month_end = s.today_day == days_in_month(s.today_year, s.today_month);
    int32_t weekday = day_of_week(s.today_day_number);
    d.today_weekday = weekday >= 0 ? weekday : -1;
    d.last_weekday = day_of_week(s.last_day_number);
    d.last_month_length = days_in_month(s.last_year, s.last_month);
    d.last_day_of_year = day_of_year(s.last_day_number);
    d.last_march_first = march_first_of_year(s.last_year);
    return d;
}

// Day numbers are added in 64 bits: a run record may hold any value.
static int64_t next_weekly(const RunDays& d, int32_t weekday) {
    int32_t w = d.last_weekday;
    int64_t next =
        static_cast<int64_t>(d.state.last_day_number) + (static_cast<int64_t>(weekday) - w);
    if (weekday <= w) next += 7;
    return next;
}

// The schedule day is found in the month of the last run; a day that month
// lacks becomes its last day.
static int64_t next_monthly(const RunDays& d, int32_t day) {
    int32_t length = d.last_month_length;
    int32_t target = length < day ? length : day;
    int64_t next = static_cast<int64_t>(d.state.last_day_number) +
                   (static_cast<int64_t>(target) - d.state.last_day);
    if (target <= d.state.last_day) next += length;
    return next;
}

// The target date is taken in the year of the last run, one year being 365
// days whatever lies in between. Its day of the year is counted in integers:
// converting dates for every entry was a tenth of a start over a large file.
static int64_t next_yearly(const RunDays& d, int32_t day, int32_t month) {
    int32_t target = day_of_year_of_date(d.state.last_year, d.last_march_first, month, day);
    int32_t last = d.last_day_of_year;
    int64_t next =
        static_cast<int64_t>(d.state.last_day_number) + (static_cast<int64_t>(target) - last);
    if (target <= last) next += 365;
    return next;
}

int64_t next_per_day(const RunDays& d, const Entry& e) {
    switch (e.rule) {
    case Rule::per_weekly: return next_weekly(d, e.weekday);
    case Rule::per_monthly: return next_monthly(d, e.day);
    case Rule::per_yearly: return next_yearly(d, e.day, e.month);
    default: return static_cast<int64_t>(d.state.last_day_number) + 1;
    }
}

// Calendar fields, not day numbers: after a short record the last-run date
// is 1 January 1900 whatever day number was read.
static Due due_daily(const RunDays& d) {
    const RunState& s = d.state;
    bool same =
        s.last_day == s.today_day && s.last_month == s.today_month && s.last_year == s.today_year;
    return same ? Due::no : Due::yes;
}

static Due due_weekdays(const RunDays& d, const WeekdayList& list) {
    if (d.ran_today || d.today_weekday < 0) return Due::no;
    return (list.days >> d.today_weekday & 1) != 0 ? Due::yes : Due::no;
}

// Values are examined in order up to the first match, so a value outside
// 1-31 stops the entry only when no value before it matches. On the last
// day of a month, a listed day that the month lacks matches too.
static Due due_monthdays(const RunDays& d, const MonthDayList& list) {
    int32_t today = d.state.today_day;
    bool matched = false;
    if (d.month_end)
        matched = today <= 31 && (list.before_bad & (today <= 0 ? ~0u : ~0u << today)) != 0;
    else
        matched = today >= 1 && today <= 31 && (list.before_bad >> today & 1) != 0;
    if (!matched && list.bad) return Due::bad_value;
    return matched && !d.ran_today ? Due::yes : Due::no;
}

static Due due_yearday(const RunDays& d, int32_t day, int32_t month) {
    bool today = day == d.state.today_day && month == d.state.today_month;
    return today && !d.ran_today ? Due::yes : Due::no;
}

Due due_in_run(const RunDays& d, const Entry& e) {
    switch (e.rule) {
    case Rule::always: return Due::yes;
    case Rule::per_daily: return due_daily(d);
    case Rule::per_weekly:
    case Rule::per_monthly:
    case Rule::per_yearly:
        return d.state.today_day_number >= next_per_day(d, e) ? Due::yes : Due::no;
    case Rule::dop_weekdays: return due_weekdays(d, e.weekdays);
    case Rule::dop_monthdays: return due_monthdays(d, e.month_days);
    case Rule::dop_yearday: return due_yearday(d, e.day, e.month);
    }
    return Due::no;
}

std::string run_if_due(StartRun& run, const Entry& entry, const char* line) {
    Due due = due_in_run(run.days, entry);
    if (due == Due::bad_value) line_error(list_text(entry), "Invalid day of month.");
    if (!may_start(run, entry, due)) return "";
    NotedEntry noted;
    const bool met = run.cut_off_line != 0;
    const bool runs = start_runs(run, entry, due, line, &noted);
    if (!met && run.cut_off_line != 0) tell_cut_off(run);
    if (!runs) return "";
    // A command too long to run starts nothing to note.
    if (is_command_too_long(entry.command)) return run_command(entry.command);
    if (!note_started(noted)) return "Unable to save the run's progress.";
    std::string failure = run_command(entry.command);
    if (failure.empty()) note_ended();
    return failure;
}
