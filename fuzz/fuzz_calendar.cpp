// Fuzzes the calendar: day number and date round trips where they are exact
// inverses, weekday and day-of-year ranges, and no undefined behaviour for
// any 32-bit input.
#include <cstdlib>
#include <cstring>

#include "quendral.h"
#include "test_entry_points.h"

static void check(bool condition) {
    if (!condition) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    int32_t values[4] = {};
    std::memcpy(values, data, size < sizeof values ? size : sizeof values);
    const int32_t n = values[0];

    Date date = date_from_day_number(n);
    int32_t year = date.year, month = date.month, day = date.day;
    if (n >= -1036) {
        check(day_number(year, month, day) == n);
        check(month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month));
        check(is_valid_date(year, month, day));
        check(year_of_day_number(n) == year);
        int32_t yday = day_of_year(n);
        check(yday >= 0 && yday <= 365);
        // Leap days before 1 March -4716 fall outside the exact range.
        if (year > -4716) check(yday == 365 ? is_leap_year(year) : true);
    }
    if (n >= -2) {
        int32_t weekday = day_of_week(n);
        check(weekday >= 0 && weekday <= 6);
        if (n < INT32_MAX) check(day_of_week(n + 1) == (weekday + 1) % 7);
    }

    // Arbitrary dates: the formulas run without fault, and a valid date
    // converts back to itself.
    int32_t dn = day_number(values[1], values[2], values[3]);
    int32_t m = days_in_month(values[1], values[2]);
    check(m == -1 || (m >= 28 && m <= 31));
    if (is_valid_date(values[1], values[2], values[3])) {
        Date back = date_from_day_number(dn);
        check(back.year == values[1] && back.month == values[2] && back.day == values[3]);
    }
    (void)is_leap_year(values[1]);
    (void)day_of_year(values[2]);
    return 0;
}
