// The due rules: for each kind of entry, the question whether it is due in
// this run, and the rule that asks it and runs the command.
#include "quendral.h"

// Day numbers are added in 64 bits: a run record may hold any value.
static Due due_from_day(const RunState& s, int64_t next) {
    return s.today_day_number >= next ? Due::yes : Due::no;
}

static int ran_today(const RunState& s) {
    return s.last_day_number == s.today_day_number;
}

Due is_due_always(const RunState&) {
    return Due::yes;
}

// Calendar fields, not day numbers: after a short record the last-run date
// is 1 January 1900 whatever day number was read.
Due is_due_per_daily(const RunState& s) {
    int same =
        s.last_day == s.today_day && s.last_month == s.today_month && s.last_year == s.today_year;
    return same ? Due::no : Due::yes;
}

Due is_due_per_weekly(const RunState& s, int32_t weekday) {
    int32_t w = day_of_week(s.last_day_number);
    int64_t next = static_cast<int64_t>(s.last_day_number) + (static_cast<int64_t>(weekday) - w);
    if (weekday <= w) next += 7;
    return due_from_day(s, next);
}

// The schedule day is found in the month of the last run; a day that month
// lacks becomes its last day.
Due is_due_per_monthly(const RunState& s, int32_t day) {
    int32_t length = days_in_month(s.last_year, s.last_month);
    int32_t d = length < day ? length : day;
    int64_t next = static_cast<int64_t>(s.last_day_number) + (static_cast<int64_t>(d) - s.last_day);
    if (d <= s.last_day) next += length;
    return due_from_day(s, next);
}

// The target date is taken in the year of the last run, one year being 365
// days whatever lies in between.
Due is_due_per_yearly(const RunState& s, int32_t day, int32_t month) {
    int32_t target = day_of_year(day_number(s.last_year, month, day));
    int32_t last = day_of_year(s.last_day_number);
    int64_t next = static_cast<int64_t>(s.last_day_number) + (static_cast<int64_t>(target) - last);
    if (target <= last) next += 365;
    return due_from_day(s, next);
}

Due is_due_dop_weekdays(const RunState& s, const char* list) {
    if (ran_today(s)) return Due::no;
    char today = static_cast<char>('0' + day_of_week(s.today_day_number));
    for (const char* p = list; *p != '\0'; ++p)
        if (*p == today) return Due::yes;
    return Due::no;
}

// Reads one space-separated piece of a month-day list: white space other
// than the space is skipped, and a piece without digits reads as 0.
static int32_t read_list_value(const char* piece) {
    if (*piece >= '0' && *piece <= '9') return read_decimal(piece, nullptr);
    while (*piece != ' ' && is_white_space(*piece)) ++piece;
    if (*piece == ' ' || *piece == '\0') return 0;
    return read_decimal(piece, nullptr);
}

const char* next_month_day(const char* list, int32_t* value) {
    while (*list == ' ') ++list;
    if (*list == '\0') return nullptr;
    *value = read_list_value(list);
    while (*list != ' ' && *list != '\0') ++list;
    return list;
}

Due is_due_dop_monthdays(const RunState& s, const char* list) {
    int last_day_of_month = s.today_day == days_in_month(s.today_year, s.today_month);
    int matched = 0;
    int32_t value = 0;
    for (const char* p = list; !matched && (p = next_month_day(p, &value)) != nullptr;) {
        if (value < 1 || value > 31) return Due::bad_value;
        matched = last_day_of_month ? value >= s.today_day : value == s.today_day;
    }
    return matched && !ran_today(s) ? Due::yes : Due::no;
}

Due is_due_dop_yearday(const RunState& s, int32_t day, int32_t month) {
    int today = day == s.today_day && month == s.today_month;
    return today && !ran_today(s) ? Due::yes : Due::no;
}

Due is_entry_due(const RunState& s, const Entry& entry) {
    switch (entry.rule) {
    case Rule::always: return is_due_always(s);
    case Rule::per_daily: return is_due_per_daily(s);
    case Rule::per_weekly: return is_due_per_weekly(s, entry.weekday);
    case Rule::per_monthly: return is_due_per_monthly(s, entry.day);
    case Rule::per_yearly: return is_due_per_yearly(s, entry.day, entry.month);
    case Rule::dop_weekdays: return is_due_dop_weekdays(s, entry.list);
    case Rule::dop_monthdays: return is_due_dop_monthdays(s, entry.list);
    case Rule::dop_yearday: return is_due_dop_yearday(s, entry.day, entry.month);
    }
    return Due::no;
}

static void run_if_due(Due due, const char* command) {
    if (due == Due::yes) run_command(command);
}

void due_always(const char* command) {
    run_if_due(is_due_always(run), command);
}

void due_per_daily(const char* command) {
    run_if_due(is_due_per_daily(run), command);
}

void due_per_weekly(int32_t weekday, const char* command) {
    run_if_due(is_due_per_weekly(run, weekday), command);
}

void due_per_monthly(int32_t day, const char* command) {
    run_if_due(is_due_per_monthly(run, day), command);
}

void due_per_yearly(int32_t day, int32_t month, const char* command) {
    run_if_due(is_due_per_yearly(run, day, month), command);
}

void due_dop_weekdays(const char* list, const char* command) {
    run_if_due(is_due_dop_weekdays(run, list), command);
}

void due_dop_monthdays(const char* list, const char* command) {
    Due due = is_due_dop_monthdays(run, list);
    if (due == Due::bad_value) line_error(list, "Invalid day of month.");
    run_if_due(due, command);
}

void due_dop_yearday(int32_t day, int32_t month, const char* command) {
    run_if_due(is_due_dop_yearday(run, day, month), command);
}

void apply_due_rule(const Entry& entry) {
    switch (entry.rule) {
    case Rule::always: due_always(entry.command); break;
    case Rule::per_daily: due_per_daily(entry.command); break;
    case Rule::per_weekly: due_per_weekly(entry.weekday, entry.command); break;
    case Rule::per_monthly: due_per_monthly(entry.day, entry.command); break;
    case Rule::per_yearly: due_per_yearly(entry.day, entry.month, entry.command); break;
    case Rule::dop_weekdays: due_dop_weekdays(entry.list, entry.command); break;
    case Rule::dop_monthdays: due_dop_monthdays(entry.list, entry.command); break;
    case Rule::dop_yearday: due_dop_yearday(entry.day, entry.month, entry.command); break;
    }
}
