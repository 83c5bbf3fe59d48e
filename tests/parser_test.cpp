// Parser tests: every entry form the program knows and every finding of the
// failure table, with the exact text shown after the arrow.
#include "support.h"

namespace {

// One accepted line and what the parser must make of it. A row gives 0 for each number its rule
// does not use and an empty list where the rule has none, so a value that turns up in the wrong
// field fails the row.
struct Valid {
    const char* line;
    Rule rule;
    int32_t weekday, day, month;
    const char* list;
    const char* command;
};

// The first comma ends the schedule field, and everything after it is the command, kept as
// written: "AWS, echo hi, there" gives " echo hi, there", with its leading space, second comma and
// letter case intact.
TEST(Parser, ValidEntries) {
    // Several rows pin down lenient reading. PERW takes a single digit, so PERW35 means weekday 3,
    // while 9, X or nothing gives 0. PERM followed by a space or a letter falls back to day 1, and
    // PERY without numbers to 1 January. Month and day may be separated by other text, as in "7x
    // 4". A day is checked against 1-31 only, not against its month, so 2-31 and 4/31 are
    // accepted.
    const Valid cases[] = {
        {"aws,echo hi", Rule::always, 0, 0, 0, "", "echo hi"},
        {"AWSX,cmd", Rule::always, 0, 0, 0, "", "cmd"},
        {"AWS   ,cmd", Rule::always, 0, 0, 0, "", "cmd"},
        {"AWS, echo hi, there", Rule::always, 0, 0, 0, "", " echo hi, there"},
        {"AWS,Mixed Case CMD", Rule::always, 0, 0, 0, "", "Mixed Case CMD"},
        {"PERD,cleanup.cmd", Rule::per_daily, 0, 0, 0, "", "cleanup.cmd"},
        {"perdaily,x", Rule::per_daily, 0, 0, 0, "", "x"},
        {"PERW1,report.cmd", Rule::per_weekly, 1, 0, 0, "", "report.cmd"},
        {"PERW3,cmd", Rule::per_weekly, 3, 0, 0, "", "cmd"},
        {"PERW35,cmd", Rule::per_weekly, 3, 0, 0, "", "cmd"},
        {"PERW6,cmd", Rule::per_weekly, 6, 0, 0, "", "cmd"},
        {"PERW9,cmd", Rule::per_weekly, 0, 0, 0, "", "cmd"},
        {"PERW,cmd", Rule::per_weekly, 0, 0, 0, "", "cmd"},
        {"PERWX,cmd", Rule::per_weekly, 0, 0, 0, "", "cmd"},
        {"PERM15,bills.cmd", Rule::per_monthly, 0, 15, 0, "", "bills.cmd"},
        {"PERM15x,cmd", Rule::per_monthly, 0, 15, 0, "", "cmd"},
        {"PERM31,cmd", Rule::per_monthly, 0, 31, 0, "", "cmd"},
        {"PERM 15,cmd", Rule::per_monthly, 0, 1, 0, "", "cmd"},
        {"PERMX,cmd", Rule::per_monthly, 0, 1, 0, "", "cmd"},
        {"PERM,cmd", Rule::per_monthly, 0, 1, 0, "", "cmd"},
        {"PERY12/25,greet.cmd", Rule::per_yearly, 0, 25, 12, "", "greet.cmd"},
        {"PERY12/25/99,cmd", Rule::per_yearly, 0, 25, 12, "", "cmd"},
        {"PERY2-31,cmd", Rule::per_yearly, 0, 31, 2, "", "cmd"},
        {"PERY7x 4,cmd", Rule::per_yearly, 0, 4, 7, "", "cmd"},
        {"PERY,cmd", Rule::per_yearly, 0, 1, 1, "", "cmd"},
        {"PERYX,cmd", Rule::per_yearly, 0, 1, 1, "", "cmd"},
        {"DOPW135,sync.cmd", Rule::dop_weekdays, 0, 0, 0, "135", "sync.cmd"},
        {"DOPW1 3 5,cmd", Rule::dop_weekdays, 0, 0, 0, "1 3 5", "cmd"},
        {"DOPW,cmd", Rule::dop_weekdays, 0, 0, 0, "", "cmd"},
        {"DOPM1 15,pay.cmd", Rule::dop_monthdays, 0, 0, 0, "1 15", "pay.cmd"},
        {"DOPM1 15 31,cmd", Rule::dop_monthdays, 0, 0, 0, "1 15 31", "cmd"},
        {"DOPM1,15,cmd", Rule::dop_monthdays, 0, 0, 0, "1", "15,cmd"},
        {"DOPM0 5,cmd", Rule::dop_monthdays, 0, 0, 0, "0 5", "cmd"},
        {"DOPM1 \t,cmd", Rule::dop_monthdays, 0, 0, 0, "1 \t", "cmd"},
        {"DOPY7/4,flag.cmd", Rule::dop_yearday, 0, 4, 7, "", "flag.cmd"},
        {"dopy4/31,cmd", Rule::dop_yearday, 0, 31, 4, "", "cmd"},
    };
    for (const auto& c : cases) {
        // All rows share the same assertions, so the trace is what tells which line failed.
        SCOPED_TRACE(c.line);
        // A new ParsedLine for each row keeps results of the row before from hiding a field that
        // was not set.
        ParsedLine parsed;
        const ParseResult& found = parse_entry(c.line, &parsed);
        // A rejected line has no entry worth comparing, so this stops the whole test, later rows
        // included, and prints the finding.
        ASSERT_TRUE(found.valid()) << found.finding.message << " --> " << found.finding.text;
        const Entry& e = found.entry;
        EXPECT_EQ(e.rule, c.rule);
        EXPECT_EQ(e.command, c.command);
        EXPECT_EQ(std::make_tuple(e.weekday, e.day, e.month),
                  std::make_tuple(c.weekday, c.day, c.month));
        // Only these two rules carry a list. For the others list_text is not called, and the row
        // must expect an empty string.
        bool listed = e.rule == Rule::dop_weekdays || e.rule == Rule::dop_monthdays;
        std::string_view list = listed ? list_text(e) : "";
        EXPECT_EQ(list, c.list);
    }
}

// One line with its expected finding. An empty message marks a line that must be accepted.
struct Invalid {
    const char* line;
    const char* message;
    const char* text;
};

// Format errors and missing commands show the whole line. Other findings show the schedule field
// without its first three characters and in upper case: "XYZw" leaves "W", and "  AWS" leaves "WS"
// because the two spaces count. The month is checked before the day, so PERY13 is reported for its
// month although its day is missing too, while PERY12 is reported for its day.
TEST(Parser, FailureTable) {
    const Invalid cases[] = {
        {",,,", "Invalid line format.", ",,,"},
        {",,,,,,", "Invalid line format.", ",,,,,,"},
        {"PERD,", "No command line to execute.", "PERD,"},
        {"PERD", "No command line to execute.", "PERD"},
        {"ABC", "No command line to execute.", "ABC"},
        {"   ", "No command line to execute.", "   "},
        {"aws no comma", "No command line to execute.", "aws no comma"},
        {",,,PERD,cmd", "Invalid prefix code.", "D"},
        {"  AWS,cmd", "Invalid prefix code.", "WS"},
        {"XYZ,cmd", "Invalid prefix code.", ""},
        {"AW,cmd", "Invalid prefix code.", ""},
        {"XYZw,cmd", "Invalid prefix code.", "W"},
        {"PER,cmd", "PER code requires a sub-code.", ""},
        {"PER ,cmd", "PER code requires a sub-code.", " "},
        {"PER\tD,cmd", "PER code requires a sub-code.", "\tD"},
        {"PERM0,cmd", "Invalid day of month value.", "M0"},
        {"PERM32,cmd", "Invalid day of month value.", "M32"},
        {"PERM99999999999,cmd", "Invalid day of month value.", "M99999999999"},
        {"PERY12,cmd", "Invalid day of month value.", "Y12"},
        {"PERY12,5 cmd", "Invalid day of month value.", "Y12"},
        {"PERY12/,cmd", "Invalid day of month value.", "Y12/"},
        {"PERY12/-5,cmd", "Invalid day of month value.", "Y12/-5"},
        {"PERY12/32,cmd", "Invalid day of month value.", "Y12/32"},
        {"PERY13/1,cmd", "Invalid month value.", "Y13/1"},
        {"PERY0/1,cmd", "Invalid month value.", "Y0/1"},
        {"PERY13,cmd", "Invalid month value.", "Y13"},
        {"PERQ,cmd", "Unknown sub-code given with PER code.", "Q"},
        {"DOP,cmd", "DOP code requires a sub-code.", ""},
        {"DOP W1,cmd", "DOP code requires a sub-code.", " W1"},
        {"DOPW7,cmd", "Invalid day of week value.", "W7"},
        {"DOPW1,3,cmd", "", ""},  // valid: the list is "1", the command "3,cmd"
        {"DOPW1;3,cmd", "Invalid day of week value.", "W1;3"},
        {"DOPMX,cmd", "Invalid day of month.", "MX"},
        {"DOPM1-5,cmd", "Invalid day of month.", "M1-5"},
        {"DOPY,cmd", "Day of year not specified.", "Y"},
        {"DOPY/4,cmd", "Day of year not specified.", "Y/4"},
        {"DOPY13/4,cmd", "Invalid month value.", "Y13/4"},
        {"DOPY12,cmd", "Invalid day of month value.", "Y12"},
        {"DOPX,cmd", "Invalid sub-code.", "X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedLine parsed;
        const ParseResult& found = parse_entry(c.line, &parsed);
        // Validity is derived from the message, which lets the accepted DOPW1,3 row sit among the
        // failures.
        EXPECT_EQ(found.valid(), *c.message == '\0');
        EXPECT_EQ(found.finding.message, c.message);
        EXPECT_EQ(found.finding.text, c.text);
    }
}

// Leading white space and one sign are accepted, and reading stops at the first character that is
// not a digit. Text without a leading number gives 0. Values out of range stop at the nearest
// limit instead of wrapping: 2147483648, one above the maximum, reads as INT32_MAX.
TEST(Parser, DecimalReading) {
    const std::pair<const char*, int32_t> cases[] = {
        {"06", 6},
        {"  12x", 12},
        {"\t-3", -3},
        {"+7", 7},
        {"", 0},
        {"x1", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999", INT32_MIN},
        {"999999999999999999999999", INT32_MAX},
    };
    // The end pointer is optional, so null is passed where only the value matters.
    for (const auto& [text, value] : cases) EXPECT_EQ(read_decimal(text, nullptr), value) << text;
    const char* end = nullptr;
    const char* text = "12/25";
    EXPECT_EQ(read_decimal(text, &end), 12);
    // The end pointer is left on the slash, two characters in, so a caller can go on to the number
    // behind it.
    EXPECT_EQ(end, text + 2);
}

// What the lists hold, read once by the parser for the rules to use.
TEST(Parser, ListsAreReadIntoTheDaysTheyName) {
    // Builds the expected mask with bit v set for value v, so 1 and 15 give 0x8002. The shifted
    // one is unsigned because day 31 needs the top bit.
    auto days = [](std::initializer_list<int> values) {
        uint32_t mask = 0;
        for (int v : values) mask |= 1u << v;
        return mask;
    };
    // Bits 1, 3 and 5 are set, 2 + 8 + 32 = 42. White space between the digits changes nothing,
    // and repeated digits set the same bit again, so "0660" gives 1 + 64 = 65.
    EXPECT_EQ(weekday_list("135").days, 0b0101010);
    EXPECT_EQ(weekday_list(" 1 3\t5 ").days, 0b0101010);
    EXPECT_EQ(weekday_list("0660").days, 0b1000001);
    EXPECT_EQ(weekday_list("").days, 0);
    struct Case {
        const char* text;
        // The mask before_bad stops at the first value outside 1-31, while all also takes the good
        // values after it: "15 40 3" gives 15 alone, then 15 and 3.
        uint32_t before_bad, all;
        bool bad;
    };
    // White space after the last value counts as bad, as "1 \t" shows, yet a list of nothing but
    // spaces is merely empty.
    const Case cases[] = {
        {"1 15 31", days({1, 15, 31}), days({1, 15, 31}), false},
        {"15 40 3", days({15}), days({15, 3}), true},
        {"0 5", 0, days({5}), true},
        {"1 \t", days({1}), days({1}), true},
        {"6\t9", days({6}), days({6}), false},
        {"06  006", days({6}), days({6}), false},
        {"99999999999 2", 0, days({2}), true},
        {"", 0, 0, false},
        {"   ", 0, 0, false},
    };
    for (const auto& c : cases) {
        MonthDayList list = month_day_list(c.text);
        EXPECT_EQ(std::make_tuple(list.before_bad, list.all, list.bad),
                  std::make_tuple(c.before_bad, c.all, c.bad))
            << '"' << c.text << '"';
    }
}

TEST(Parser, QuirksOfEntriesThatRarelyMeanWhatTheySay) {
    // Quirks mark lines that are valid but may surprise. A missing date or weekday is reported
    // alone, without the ignored-text flag, as for PERMX. In DOPW1,3,5,c the list ends at the
    // first comma, and the 3 that starts the command looks like a further value; "7z a x.7z" does
    // not, and AWS has no list to continue.
    const std::pair<const char*, unsigned> cases[] = {
        {"PERD,c", 0},
        {"PERW3,c", 0},
        {"PERW,c", QUIRK_NO_WEEKDAY},
        {"PERW9,c", QUIRK_NO_WEEKDAY},
        {"PERWX,c", QUIRK_NO_WEEKDAY},
        {"PERW35,c", QUIRK_IGNORED_TEXT},
        {"PERM15,c", 0},
        {"PERM,c", QUIRK_NO_DATE},
        {"PERMX,c", QUIRK_NO_DATE},
        {"PERM 15,c", QUIRK_NO_DATE},
        {"PERM15x,c", QUIRK_IGNORED_TEXT},
        {"PERY12/25,c", 0},
        {"PERY,c", QUIRK_NO_DATE},
        {"PERY12/25th,c", QUIRK_IGNORED_TEXT},
        {"PERY12/25/99,c", QUIRK_IGNORED_TEXT},
        {"DOPY7/4,c", 0},
        {"DOPY7/4x,c", QUIRK_IGNORED_TEXT},
        {"DOPW1,3,5,c", QUIRK_MORE_VALUES},
        {"DOPM1,15,c", QUIRK_MORE_VALUES},
        {"DOPM1, 15 ,c", QUIRK_MORE_VALUES},
        {"DOPW1,c", 0},
        {"DOPW1,7z a x.7z,c", 0},
        {"AWS,1,2", 0},
    };
    for (const auto& [line, quirks] : cases) {
        ParsedLine parsed;
        const ParseResult& found = parse_entry(line, &parsed);
        ASSERT_TRUE(found.valid()) << line;
        // The flags are compared as a whole, so an extra quirk fails a row just as a missing one
        // does.
        EXPECT_EQ(found.entry.quirks, quirks) << line;
    }
}

}  // namespace
