// Parser tests: every entry form the program knows and every message of the
// failure table, with the exact text shown after the arrow.
#include "support.h"

namespace {

struct Valid {
    const char* line;
    Rule rule;
    int32_t weekday, day, month;
    const char* list;
    const char* command;
};

TEST(Parser, ValidEntries) {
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
        {"DOPY7/4,flag.cmd", Rule::dop_yearday, 0, 4, 7, "7/4", "flag.cmd"},
        {"dopy4/31,cmd", Rule::dop_yearday, 0, 31, 4, "4/31", "cmd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedLine parsed;
        std::string errors;
        int valid = 0;
        errors = capture_stderr([&] { valid = parse_entry(c.line, &parsed); });
        ASSERT_EQ(valid, 1) << errors;
        EXPECT_EQ(errors, "");
        const Entry& e = parsed.entry;
        EXPECT_EQ(e.rule, c.rule);
        EXPECT_STREQ(e.command, c.command);
        EXPECT_EQ(std::make_tuple(e.weekday, e.day, e.month),
                  std::make_tuple(c.weekday, c.day, c.month));
        EXPECT_STREQ(e.list, c.list);
    }
}

struct Invalid {
    const char* line;
    const char* message;
    const char* text;
};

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
        int valid = -1;
        std::string errors = capture_stderr([&] { valid = parse_entry(c.line, &parsed); });
        if (*c.message == '\0') {
            EXPECT_EQ(valid, 1);
            EXPECT_EQ(errors, "");
            continue;
        }
        EXPECT_EQ(valid, 0);
        EXPECT_EQ(errors, std::string("\n\a") + c.message + "\n--> " + c.text + "\n");
    }
}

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
    for (const auto& [text, value] : cases) EXPECT_EQ(read_decimal(text, nullptr), value) << text;
    const char* end = nullptr;
    const char* text = "12/25";
    EXPECT_EQ(read_decimal(text, &end), 12);
    EXPECT_EQ(end, text + 2);
}

}  // namespace
