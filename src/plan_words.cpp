// The plan's words: each schedule as the table tells it, and the names of
// the weekdays and the months that the table and the strip show.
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

// "the 1st", "the 12th", "the 22nd", appended to `text`.
static void append_ordinal(std::string& text, int32_t n) {
    const char* suffix = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        if (n % 10 == 1) suffix = "st";
        if (n % 10 == 2) suffix = "nd";
        if (n % 10 == 3) suffix = "rd";
    }
    text += "the ";
    text += std::to_string(n);
    text += suffix;
}

static std::string ordinal(int32_t n) {
    std::string text;
    append_ordinal(text, n);
    return text;
}

static std::string date_words(int32_t day, int32_t month) {
    return std::to_string(day) + " " + MONTHS[month - 1];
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

static std::string weekday_list_words(const WeekdayList& list) {
    const int count = bits_set(list.days);
    if (count == 0) return "never (no weekday listed)";
    if (count == 7) return "on every day of the week";
    std::string text = "on ";
    for (int w = 0, i = 0; w < 7; ++w) {
        if (!(list.days >> w & 1)) continue;
        text += list_separator(i++, count);
        text += WEEKDAYS[w];
        text += 's';
    }
    return text;
}

static std::string month_day_list_words(const MonthDayList& list) {
    const int count = bits_set(list.all);
    if (count == 0) return list.bad ? "never (no day within 1-31)" : "never (no day listed)";
    std::string text = "on ";
    int32_t last = 0;
    for (int32_t d = 1, i = 0; d <= 31; ++d) {
        if (!(list.all >> d & 1)) continue;
        text += list_separator(i++, count);
        append_ordinal(text, d);
        last = d;
    }
    if (last >= 29) text += " or the month's last day";
    if (list.bad) text += " (a value outside 1-31 stops it)";
    return text;
}

static std::string year_day_words(const Entry& e) {
    std::string written = date_words(e.day, e.month);
    if (!is_valid_date(2024, e.month, e.day)) return "never (" + written + " does not exist)";
    if (!is_valid_date(2023, e.month, e.day)) return "on " + written + ", in leap years only";
    return "on " + written;
}

std::string schedule_text(const Entry& e) {
    switch (e.rule) {
    case Rule::always: return "every start";
    case Rule::per_daily: return "once a day";
    // "or after": a periodic entry runs at the first start on or after its day.
    case Rule::per_weekly: return std::string("weekly on ") + WEEKDAYS[e.weekday] + " or after";
    case Rule::per_monthly:
        return "monthly on " + ordinal(e.day) + (e.day >= 29 ? " or last day," : "") + " or after";
    case Rule::per_yearly: {
        std::string meaning = yearly_meaning(e);
        return "yearly on " + date_words(e.day, e.month) + (meaning.empty() ? "" : " " + meaning) +
               " or after";
    }
    case Rule::dop_weekdays: return weekday_list_words(e.weekdays);
    case Rule::dop_monthdays: return month_day_list_words(e.month_days);
    case Rule::dop_yearday: return year_day_words(e);
    }
    return "";
}
