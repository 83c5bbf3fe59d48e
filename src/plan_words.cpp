// The plan's words: each schedule as the table tells it, and the names of
// the weekdays and the months that the table and the strip show.
#include <charconv>
#include <string>

#include "quendral.h"

static const char* const WEEKDAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
static const char* const MONTHS[] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

const char* weekday_name(int32_t weekday) {
    return WEEKDAYS[weekday];
}

const char* month_name(int32_t month) {
    return MONTHS[month - 1];
}

// The schedule's words are appended to one text that the table keeps from
// row to row: built from pieces, each row took several allocations.
static void append_number(std::string& text, int32_t n) {
    char digits[16];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// "the 1st", "the 12th", "the 22nd", appended to `text`.
static void append_ordinal(std::string& text, int32_t n) {
    const char* suffix = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        if (n % 10 == 1) suffix = "st";
        if (n % 10 == 2) suffix = "nd";
        if (n % 10 == 3) suffix = "rd";
    }
    text += "the ";
    append_number(text, n);
    text += suffix;
}

// "7 March", appended to `text`.
static void append_date_words(std::string& text, int32_t day, int32_t month) {
    append_number(text, day);
    text += ' ';
    text += MONTHS[month - 1];
}

static std::string date_words(int32_t day, int32_t month) {
    std::string text;
    append_date_words(text, day, month);
    return text;
}

// The date that `day`/`month` stands for in `year`: a day the month lacks
// counts as a day of the next month.
static std::string date_in_year(int32_t day, int32_t month, int32_t year) {
    Date date = date_from_day_number(day_number(year, month, day));
    return date_words(date.day, date.month);
}

// What a yearly date the month lacks stands for, in brackets; empty for a
// date that exists in leap years at least.
static std::string yearly_meaning(const Entry& e) {
    // Most dates exist every year: told without words.
    if (e.day <= days_in_month(2023, e.month)) return "";
    std::string written = date_words(e.day, e.month);
    std::string common = date_in_year(e.day, e.month, 2023);
    std::string leap = date_in_year(e.day, e.month, 2024);
    if (common == written && leap == written) return "";
    if (leap == written) return "(" + common + " in common years)";
    if (common == leap) return "(that is " + common + ")";
    return "(" + common + "; " + leap + " in leap years)";
}

// The day a yearly date that no month has runs on, in words.
std::string yearly_stand_in(const Entry& e) {
    std::string common = date_in_year(e.day, e.month, 2023);
    std::string leap = date_in_year(e.day, e.month, 2024);
    return common == leap ? common : common + " (" + leap + " in leap years)";
}

// What comes before the `i`th of `count` words of a list: ", " between
// them, " and " before the last.
static const char* list_separator(int i, int count) {
    return i == 0 ? "" : i + 1 == count ? " and " : ", ";
}

static int bits_set(uint32_t bits) {
    int count = 0;
    for (; bits != 0; bits &= bits - 1) ++count;
    return count;
}

static void append_weekday_list_words(std::string& text, const WeekdayList& list) {
    const int count = bits_set(list.days);
    if (count == 0) {
        text += "never (no weekday listed)";
        return;
    }
    if (count == 7) {
        text += "on every day of the week";
        return;
    }
    text += "on ";
    for (int w = 0, i = 0; w < 7; ++w) {
        if (!(list.days >> w & 1)) continue;
        text += list_separator(i++, count);
        text += WEEKDAYS[w];
        text += 's';
    }
}

static void append_month_day_list_words(std::string& text, const MonthDayList& list) {
    const int count = bits_set(list.all);
    if (count == 0) {
        text += list.bad ? "never (no day within 1-31)" : "never (no day listed)";
        return;
    }
    text += "on ";
    int32_t last = 0;
    for (int32_t d = 1, i = 0; d <= 31; ++d) {
        if (!(list.all >> d & 1)) continue;
        text += list_separator(i++, count);
        append_ordinal(text, d);
        last = d;
    }
    if (last >= 29) text += " or the month's last day";
    if (list.bad) text += " (a value outside 1-31 stops it)";
}

static void append_year_day_words(std::string& text, const Entry& e) {
    if (!is_valid_date(2024, e.month, e.day)) {
        text += "never (";
        append_date_words(text, e.day, e.month);
        text += " does not exist)";
        return;
    }
    text += "on ";
    append_date_words(text, e.day, e.month);
    if (!is_valid_date(2023, e.month, e.day)) text += ", in leap years only";
}

void schedule_text(const Entry& e, std::string& text) {
    text.clear();
    switch (e.rule) {
    case Rule::always: text += "every start"; return;
    case Rule::per_daily: text += "once a day"; return;
    // "or after": a periodic entry runs at the first start on or after its day.
    case Rule::per_weekly:
        text += "weekly on ";
        text += WEEKDAYS[e.weekday];
        text += " or after";
        return;
    case Rule::per_monthly:
        text += "monthly on ";
        append_ordinal(text, e.day);
        if (e.day >= 29) text += " or last day,";
        text += " or after";
        return;
    case Rule::per_yearly: {
        text += "yearly on ";
        append_date_words(text, e.day, e.month);
        const std::string meaning = yearly_meaning(e);
        if (!meaning.empty()) {
            text += ' ';
            text += meaning;
        }
        text += " or after";
        return;
    }
    case Rule::dop_weekdays: append_weekday_list_words(text, e.weekdays); return;
    case Rule::dop_monthdays: append_month_day_list_words(text, e.month_days); return;
    case Rule::dop_yearday: append_year_day_words(text, e); return;
    }
}
