// Day numbers and dates: Julian calendar up to 4 October 1582, Gregorian
// from 15 October 1582, negative years without a year 0.
#include <cmath>
#include <ctime>

#include "platform.h"
#include "quendral.h"
#include "test_entry_points.h"

// Real arithmetic truncates toward zero; the intermediate values are held in
// 64 bits so that no 32-bit input can overflow them.
static int64_t truncated(double value) {
    return static_cast<int64_t>(std::trunc(value));
}

int32_t day_number(int32_t year, int32_t month, int32_t day) {
    // Year -1 directly precedes year 1, so negative years move up by one to count without a gap:
    // -1 becomes 0.
    int64_t y = year < 0 ? static_cast<int64_t>(year) + 1 : year;
    int64_t m = month;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    int64_t gregorian = 0;
    // The shifted fields still compare in date order: January 1583 gives 15821301, past the
    // changeover. 4 October 1582 yields 2299159 and 15 October 2299160, so the numbers run on
    // without a gap.
    if (y * 10000 + m * 100 + day >= 15821015) {
        int64_t k = y / 100;
        gregorian = 2 - k + k / 4;
    }
    int64_t n = truncated(365.25 * static_cast<double>(y)) +
                truncated(30.6001 * static_cast<double>(m + 1)) + day + gregorian + 1720994;
    return static_cast<int32_t>(n);
}

// The quotients of the real formula with each divisor's fraction multiplied
// out, exact in integers, which truncate toward zero as `truncated` does:
// none lies near enough to an integer for a double's rounding to cross it,
// and both give the same date for every 32-bit day number. The divisions in
// doubles were a twentieth of a plan over a large file.
Date date_from_day_number(int32_t n) {
    int64_t j = static_cast<int64_t>(n) + 1;
    int64_t a = j;
    if (j >= 2299161) {
        int64_t alpha = (4 * j - 7468865) / 146097;  // (j - 1867216.25) / 36524.25
        a = j + 1 + alpha - alpha / 4;
    }
    int64_t b = a > 1721423 ? a + 1524 : a + 1158;
    int64_t yc = (20 * b - 2442) / 7305;  // (b - 122.1) / 365.25
    int64_t yd = 1461 * yc / 4;           // 365.25 * yc
    int64_t mi = (b - yd) * 10000 / 306001;
    int64_t d = b - yd - mi * 306001 / 10000;  // by 30.6001
    int64_t m = mi <= 13 ? mi - 1 : mi - 13;
    int64_t y = m >= 3 ? yc - 4716 : yc - 4715;
    return Date{static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d)};
}

// 0 is Sunday; below -2 the remainder turns negative, which run_days_of maps to -1.
int32_t day_of_week(int32_t n) {
    return static_cast<int32_t>((static_cast<int64_t>(n) + 2) % 7);
}

int32_t year_of_day_number(int32_t n) {
    return date_from_day_number(n).year;
}

// Counts from 0, so 1 January gives 0.
int32_t day_of_year(int32_t n) {
    int64_t first = day_number(year_of_day_number(n), 1, 1);
    return static_cast<int32_t>(static_cast<int64_t>(n) - first);
}

int32_t march_first_of_year(int32_t year) {
    return day_number(year, 3, 1) - day_number(year, 1, 1);
}

// Months 3-12 begin this many days after 1 March, whatever the year.
static const int32_t DAYS_FROM_MARCH[10] = {0, 31, 61, 92, 122, 153, 184, 214, 245, 275};

int32_t day_of_year_of_date(int32_t year, int32_t march_first, int32_t month, int32_t day) {
    if (month <= 2) return (month - 1) * 31 + day - 1;
    int32_t counted = march_first + DAYS_FROM_MARCH[month - 3] + day - 1;
    // The ten days the change to the Gregorian calendar left out.
    if (year == 1582 && (month > 10 || (month == 10 && day >= 15))) counted -= 10;
    return counted;
}

// A date that does not exist comes back as another one: 5 October 1582 returns as 15 October.
bool is_valid_date(int32_t year, int32_t month, int32_t day) {
    Date back = date_from_day_number(day_number(year, month, day));
    return back.year == year && back.month == month && back.day == day;
}

bool is_leap_year(int32_t year) {
    return is_valid_date(year, 2, 29);
}

int32_t days_in_month(int32_t year, int32_t month) {
    if (month < 1 || month > 12) return -1;
    if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
    if (month == 2) return is_leap_year(year) ? 29 : 28;
    return 31;
}

LocalTime local_time() {
    std::tm now = platform_local_time(std::time(nullptr));
    return LocalTime{now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min};
}
