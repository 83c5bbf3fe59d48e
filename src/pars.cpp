// The entry parser: splits an entry line into prefix code, sub-code and
// command line, validates the sub-code and names the due rule.
#include <climits>
#include <cstring>

#include "quendral.h"

// Space, tab, line feed, vertical tab, form feed and carriage return; the
// last five are the codes 9 to 13.
int is_white_space(char c) {
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

static int is_digit(char c) {
    return c >= '0' && c <= '9';
}

static char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Reads a decimal number as strtol does, saturating at the 32-bit limits.
int32_t read_decimal(const char* text, const char** end) {
    const char* p = text;
    int negative = 0;
    if (!is_digit(*p)) {
        while (is_white_space(*p)) ++p;
        negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        if (!is_digit(*p)) {
            if (end != nullptr) *end = text;
            return 0;
        }
    }
    int64_t value = 0;
    for (; is_digit(*p); ++p)
        if (value <= INT32_MAX) value = value * 10 + (*p - '0');
    if (end != nullptr) *end = p;
    if (negative)
        return value > static_cast<int64_t>(INT32_MAX) + 1 ? INT32_MIN
                                                           : static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// Month, one separator character of any kind, then the day; a month that
// ends the text leaves no day, which reads as 0.
static void read_month_and_day(const char* text, int32_t* month, int32_t* day) {
    const char* end = text;
    *month = read_decimal(text, &end);
    *day = *end == '\0' ? 0 : read_decimal(end + 1, nullptr);
}

// The sub-code keeps its letters as written until it is shown or compared:
// an error shows it folded to upper case.
static void fold(char* text) {
    for (; *text != '\0'; ++text) *text = upper(*text);
}

static int subcode_error(char* subcode, const char* message) {
    fold(subcode);
    line_error(subcode, message);
    return 0;
}

// Checks a month and day read from `text` and stores them in the entry.
static int take_date(char* subcode, const char* text, Entry* entry) {
    read_month_and_day(text, &entry->month, &entry->day);
    if (entry->month < 1 || entry->month > 12) {
        return subcode_error(subcode, "Invalid month value.");
    }
    if (entry->day < 1 || entry->day > 31) {
        return subcode_error(subcode, "Invalid day of month value.");
    }
    return 1;
}

int parse_per_subcode(char* subcode, const char* command_line, Entry* entry) {
    entry->command = command_line;
    if (*subcode == '\0' || is_white_space(*subcode)) {
        return subcode_error(subcode, "PER code requires a sub-code.");
    }
    const char* parameter = subcode + 1;
    switch (upper(*subcode)) {
    case 'D': entry->rule = Rule::per_daily; return 1;
    case 'W':
        entry->rule = Rule::per_weekly;
        entry->weekday = *parameter >= '0' && *parameter <= '6' ? *parameter - '0' : 0;
        return 1;
    case 'M':
        entry->rule = Rule::per_monthly;
        entry->day = is_digit(*parameter) ? read_decimal(parameter, nullptr) : 1;
        if (entry->day < 1 || entry->day > 31) {
            return subcode_error(subcode, "Invalid day of month value.");
        }
        return 1;
    case 'Y':
        entry->rule = Rule::per_yearly;
        if (!is_digit(*parameter)) {
            entry->day = entry->month = 1;
            return 1;
        }
        return take_date(subcode, parameter, entry);
    default: return subcode_error(subcode, "Unknown sub-code given with PER code.");
    }
}

// Every character of `list` is white space or lies between `low` and `high`.
static int list_holds_only(const char* list, char low, char high) {
    for (const char* p = list; *p != '\0'; ++p)
        if (!is_white_space(*p) && (*p < low || *p > high)) return 0;
    return 1;
}

int parse_dop_subcode(char* subcode, const char* command_line, Entry* entry) {
    entry->command = command_line;
    if (*subcode == '\0' || is_white_space(*subcode)) {
        return subcode_error(subcode, "DOP code requires a sub-code.");
    }
    const char* list = subcode + 1;
    entry->list = list;
    switch (upper(*subcode)) {
    case 'W':
        entry->rule = Rule::dop_weekdays;
        if (!list_holds_only(list, '0', '6')) {
            return subcode_error(subcode, "Invalid day of week value.");
        }
        return 1;
    case 'M':
        entry->rule = Rule::dop_monthdays;
        if (!list_holds_only(list, '0', '9')) {
            return subcode_error(subcode, "Invalid day of month.");
        }
        return 1;
    case 'Y':
        entry->rule = Rule::dop_yearday;
        if (!is_digit(*list)) {
            return subcode_error(subcode, "Day of year not specified.");
        }
        return take_date(subcode, list, entry);
    default: return subcode_error(subcode, "Invalid sub-code.");
    }
}

int parse_entry_in_place(char* line, Entry* entry) {
    char* field = line;
    while (*field == ',') ++field;
    if (*field == '\0') {
        line_error(line, "Invalid line format.");
        return 0;
    }
    char* end = field;
    while (*end != ',' && *end != '\0') ++end;
    if (*end == '\0' || end[1] == '\0') {
        line_error(line, "No command line to execute.");
        return 0;
    }
    // The prefix is the line's own first three characters, whatever the field.
    const char prefix[3] = {upper(line[0]), upper(line[1]), upper(line[2])};
    *end = '\0';
    char* command_line = end + 1;
    char* subcode = end - field > 3 ? field + 3 : end;

    *entry = Entry{};
    entry->command = command_line;
    if (prefix[0] == 'A' && prefix[1] == 'W' && prefix[2] == 'S') {
        entry->rule = Rule::always;
        return 1;
    }
    if (prefix[0] == 'P' && prefix[1] == 'E' && prefix[2] == 'R')
        return parse_per_subcode(subcode, command_line, entry);
    if (prefix[0] == 'D' && prefix[1] == 'O' && prefix[2] == 'P')
        return parse_dop_subcode(subcode, command_line, entry);
    return subcode_error(subcode, "Invalid prefix code.");
}

int parse_entry(const char* line, ParsedLine* parsed) {
    std::size_t length = std::strlen(line);
    if (length > EVENT_PIECE_MAX) length = EVENT_PIECE_MAX;
    std::memcpy(parsed->copy, line, length);
    parsed->copy[length] = '\0';
    return parse_entry_in_place(parsed->copy, &parsed->entry);
}

void parse_event_line(char* line) {
    Entry entry;
    if (parse_entry_in_place(line, &entry)) apply_due_rule(entry);
}
