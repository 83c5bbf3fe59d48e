// Calendar tests: the edge values of both calendars, every date of a wide
// range against an independent walk and the standard chrono calendar, and
// any day number's date against the formula in real arithmetic.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <vector>

#include "support.h"

namespace {

// Checks that dates and their day numbers convert both ways and that weekday, day of the year,
// validity, leap year and month length agree with them. Small tables of DateCase pin hand-picked
// dates and the roll-over of impossible ones. Walk then steps date by date beside a plain counter,
// so a wrong number shows at the first day it occurs. The chrono loop repeats the comparison from
// 15 October 1582 on. Throughout, year -1 is followed by year 1, and 4 October 1582 by 15 October,
// with consecutive numbers.
struct DateCase {
    int32_t year, month, day, number;
};

TEST(Calendar, DayNumbersOfKnownDates) {
    const DateCase cases[] = {
        {1900, 1, 1, 2415020},   {2000, 1, 1, 2451544}, {1582, 10, 15, 2299160},
        {1582, 10, 4, 2299159},  {1, 1, 1, 1721423},    {-1, 12, 31, 1721422},
        {9999, 12, 31, 5373483}, {2024, 4, 9, 2460409}, {2001, 1, 1, 2451910},
        {1999, 12, 31, 2451543}, {-1, 6, 15, 1721223},  {-4716, 3, 1, -1036},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(day_number(c.year, c.month, c.day), c.number);
        Date date = date_from_day_number(c.number);
        EXPECT_EQ(date.year, c.year);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
    }
}

TEST(Calendar, OutOfRangeDatesRollOverByTheFormula) {
    const DateCase cases[] = {
        {2000, 13, 1, 2451910},                        // January of the next year
        {2000, 1, 0, 2451543},                         // the day before 1 January
        {2001, 2, 29, 2451969},                        // 1 March 2001
        {1582, 10, 10, 2299165},                       // a skipped day counts as 20 October
        {1582, 10, 20, 2299165}, {0, 6, 15, 1721223},  // year 0 reads as year -1
        {2000, 15, 1, 2451971},  // months past 14 do not roll over: 3 March 2001
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(day_number(c.year, c.month, c.day), c.number);
    }
    // Month 0 would be December 1999 and month -10 February 1999, yet the formula lands three days
    // before 1 February. This pins the formula's own result, not a calendar roll-over.
    Date date = date_from_day_number(day_number(2000, -10, 1));
    EXPECT_EQ(std::make_tuple(date.year, date.month, date.day), std::make_tuple(1999, 1, 29));
}

TEST(Calendar, WeekdaysAndDaysOfTheYear) {
    EXPECT_EQ(day_of_week(day_number(1900, 1, 1)), 1);
    EXPECT_EQ(day_of_week(day_number(2000, 1, 1)), 6);
    // The weekday runs on unbroken over the skipped days: Thursday the 4th, then Friday the 15th.
    EXPECT_EQ(day_of_week(day_number(1582, 10, 4)), 4);
    EXPECT_EQ(day_of_week(day_number(1582, 10, 15)), 5);
    EXPECT_EQ(day_of_week(-2), 0);
    EXPECT_EQ(day_of_week(-3), -1);  // the remainder keeps the dividend's sign
    // Days of the year count from 0, so 31 December of a leap year is 365. In 1582 the ten skipped
    // days are not counted: 365 - 10 - 1 = 354.
    EXPECT_EQ(day_of_year(day_number(2024, 12, 31)), 365);
    EXPECT_EQ(day_of_year(day_number(2023, 3, 1)), 59);
    EXPECT_EQ(day_of_year(day_number(1582, 12, 31)), 354);
    EXPECT_EQ(year_of_day_number(1721422), -1);
    EXPECT_EQ(year_of_day_number(1721423), 1);
}

TEST(Calendar, ValidDatesLeapYearsAndMonthLengths) {
    EXPECT_FALSE(is_valid_date(1582, 10, 10));
    EXPECT_TRUE(is_valid_date(1582, 10, 4));
    EXPECT_TRUE(is_valid_date(1582, 10, 15));
    EXPECT_FALSE(is_valid_date(0, 6, 15));
    EXPECT_TRUE(is_valid_date(-1, 6, 15));
    EXPECT_FALSE(is_valid_date(2023, 4, 31));
    for (int32_t leap : {1500, 1600, 2000, 2024, 4, 1000, -4, -8})
        EXPECT_TRUE(is_leap_year(leap)) << leap;
    // Year 0 does not exist and is no leap year, though 4 divides it. Negative years go by their
    // written number, so -4 is leap and -1 is not.
    for (int32_t common : {1582, 1700, 1900, 2100, 2023, 0, -1, -5})
        EXPECT_FALSE(is_leap_year(common)) << common;
    EXPECT_EQ(days_in_month(2000, 2), 29);
    EXPECT_EQ(days_in_month(1900, 2), 28);
    EXPECT_EQ(days_in_month(2024, 2), 29);
    EXPECT_EQ(days_in_month(2024, 4), 30);
    EXPECT_EQ(days_in_month(2024, 12), 31);
    for (int32_t bad : {13, 0, -1}) EXPECT_EQ(days_in_month(2023, bad), -1) << bad;
}

// An independent calendar: Julian leap years up to 1582 (negative years
// divisible by 4 included), Gregorian after, 5-14 October 1582 skipped.
struct Walk {
    int32_t year = -4716, month = 3, day = 1;
    static bool leap(int32_t y) {
        if (y > 1582) return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        return y % 4 == 0;
    }
    int32_t length() const {
        static const int32_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        return month == 2 && leap(year) ? 29 : lengths[month - 1];
    }
    void next() {
        // Tested before the day is advanced, since length() knows nothing of the gap and would let
        // the 5th follow.
        if (year == 1582 && month == 10 && day == 4) {
            day = 15;
            return;
        }
        if (++day <= length()) return;
        day = 1;
        if (++month <= 12) return;
        month = 1;
        year = year == -1 ? 1 : year + 1;
    }
};

TEST(Calendar, EveryDateFromYearMinus4716To9999AgreesWithAWalk) {
    Walk walk;
    // The number of 1 March -4716, where Walk starts; both must change together.
    int32_t n = -1036;
    int32_t weekday = day_of_week(day_number(2000, 1, 1));
    int32_t first_of_year = 0;
    for (; walk.year <= 9999; walk.next(), ++n) {
        if (walk.month == 1 && walk.day == 1) first_of_year = n;
        ASSERT_EQ(day_number(walk.year, walk.month, walk.day), n)
            << walk.year << "-" << walk.month << "-" << walk.day;
        Date date = date_from_day_number(n);
        ASSERT_EQ(std::make_tuple(date.year, date.month, date.day),
                  std::make_tuple(walk.year, walk.month, walk.day))
            << n;
        ASSERT_TRUE(is_valid_date(walk.year, walk.month, walk.day)) << n;
        // Below 0 day_of_week may return a negative remainder, while the expected value is brought
        // into 0 to 6. For n = 0: -2451544 % 7 is -4, and (6 - 4 + 7) % 7 is 2.
        if (n >= 0) {
            ASSERT_EQ(day_of_week(n), (weekday + (n - 2451544) % 7 + 7) % 7) << n;
        }
        // The walk starts in March, so first_of_year is not set until 1 January -4715.
        if (walk.year > -4716) {
            ASSERT_EQ(day_of_year(n), n - first_of_year) << n;
        }
        if (walk.month == 1 && walk.day == 1 && walk.year > -4716) {
            ASSERT_EQ(is_leap_year(walk.year), Walk::leap(walk.year)) << walk.year;
        }
    }
    // One past the number of 31 December 9999, as n is advanced once more before the loop ends.
    EXPECT_EQ(n, 5373484);
}

// The conversion in real arithmetic, as the integer one must give it.
Date date_in_doubles(int32_t n) {
    auto truncated = [](double value) { return static_cast<int64_t>(std::trunc(value)); };
    int64_t j = static_cast<int64_t>(n) + 1;
    int64_t a = j;
    if (j >= 2299161) {
        int64_t alpha = truncated((static_cast<double>(j) - 1867216.25) / 36524.25);
        a = j + 1 + alpha - alpha / 4;
    }
    int64_t b = a > 1721423 ? a + 1524 : a + 1158;
    int64_t yc = truncated((static_cast<double>(b) - 122.1) / 365.25);
    int64_t yd = truncated(365.25 * static_cast<double>(yc));
    int64_t mi = truncated(static_cast<double>(b - yd) / 30.6001);
    int64_t d = b - yd - truncated(30.6001 * static_cast<double>(mi));
    int64_t m = mi <= 13 ? mi - 1 : mi - 13;
    int64_t y = m >= 3 ? yc - 4716 : yc - 4715;
    return Date{static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d)};
}

// Where the walk does not go: the ends of the 32-bit range, the negative
// day numbers (whose quotients truncate toward zero), and a stride over all.
TEST(Calendar, DatesOfAnyDayNumberAgreeWithTheFormulaInRealArithmetic) {
    const int64_t spans[][2] = {{INT32_MIN, INT32_MIN + 2000000},
                                {-3000000, 10},
                                {2299100, 2299200},
                                {INT32_MAX - 2000000, INT32_MAX}};
    auto agrees = [](int64_t n) {
        const Date integer = date_from_day_number(static_cast<int32_t>(n));
        const Date real = date_in_doubles(static_cast<int32_t>(n));
        return integer.year == real.year && integer.month == real.month && integer.day == real.day;
    };
    for (const auto& span : spans)
        for (int64_t n = span[0]; n <= span[1]; ++n) ASSERT_TRUE(agrees(n)) << n;
    for (int64_t n = INT32_MIN; n <= INT32_MAX; n += 997) ASSERT_TRUE(agrees(n)) << n;
}

TEST(Calendar, GregorianRangeAgreesWithChrono) {
    using namespace std::chrono;
    // chrono applies Gregorian rules to earlier dates too, so the two calendars part before this
    // day.
    const sys_days first = year{1582} / October / 15;
    const sys_days last = year{9999} / December / 31;
    for (sys_days date = first; date <= last; date += days{1}) {
        year_month_day ymd{date};
        int32_t y = static_cast<int>(ymd.year());
        auto m = static_cast<int32_t>(static_cast<unsigned>(ymd.month()));
        auto d = static_cast<int32_t>(static_cast<unsigned>(ymd.day()));
        int32_t n = day_number(y, m, d);
        // 2440587 is the day number of 1 January 1970, chrono's day 0; 1 January 2000 is day
        // 10957, which gives 2451544.
        ASSERT_EQ(n, date.time_since_epoch().count() + 2440587) << y << "-" << m << "-" << d;
        ASSERT_EQ(day_of_week(n), static_cast<int32_t>(weekday{date}.c_encoding())) << n;
        // For October 1582 this expects the full 31 days: the gap does not shorten the month's
        // length.
        ASSERT_EQ(days_in_month(y, m),
                  static_cast<int32_t>(static_cast<unsigned>(
                      year_month_day_last{ymd.year(), month_day_last{ymd.month()}}.day())));
        ASSERT_EQ(is_leap_year(y), ymd.year().is_leap()) << y;
    }
}

// The yearly rule counts a date's day of the year in integers: for every
// month and day it can be given (a day the month lacks included), in every
// year from the calendar's first whole year through the Gregorian change, the
// leap centuries and far beyond, the count is the date converted there and back.
TEST(Calendar, DayOfYearOfADateCountedWithoutConversion) {
    std::vector<int32_t> years;
    for (int32_t year = -4715; year <= 2500; ++year) years.push_back(year);
    for (int32_t year = 2800; year <= 1000000; year += 100) years.push_back(year);
    for (int32_t year : years) {
        if (year == 0) continue;
        const int32_t march = march_first_of_year(year);
        for (int32_t month = 1; month <= 12; ++month)
            for (int32_t day = 1; day <= 31; ++day)
                ASSERT_EQ(day_of_year_of_date(year, march, month, day),
                          day_of_year(day_number(year, month, day)))
                    << year << "-" << month << "-" << day;
    }
    EXPECT_EQ(march_first_of_year(1582), 59);
    EXPECT_EQ(march_first_of_year(1600), 60);
    EXPECT_EQ(march_first_of_year(1700), 59);
    EXPECT_EQ(march_first_of_year(1500), 60);  // a Julian leap century
    EXPECT_EQ(day_of_year_of_date(1582, 59, 10, 15), day_of_year_of_date(1582, 59, 10, 5));
}

TEST(Calendar, TodayIsTheLocalDate) {
    RunState s;
    set_today_from_clock(s);
    EXPECT_EQ(s.today_day_number, local_today_day_number());
    EXPECT_TRUE(s.now_hour >= 0 && s.now_hour < 24 && s.now_minute >= 0 && s.now_minute < 60);
}

}  // namespace
