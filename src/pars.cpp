// The entry parser: splits an entry line into prefix code, sub-code and
// command line, validates the sub-code and names the due rule, or returns
// the finding that makes the line no entry.
#include <algorithm>
#include <climits>
#include <cstring>

#include "quendral.h"
#include "test_entry_points.h"

// Space, tab, line feed, vertical tab, form feed and carriage return; the
// last five are the codes 9 to 13.
static bool is_white_space(char c) {
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

static bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char upper_case(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Reads a decimal number as strtol does, saturating at the 32-bit limits.
// Inline where the parser reads an entry's numbers: a call for each number
// cost more than the reading.
static inline int32_t decimal(const char* text, const char** end) {
    const char* p = text;
    bool negative = false;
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

int32_t read_decimal(const char* text, const char** end) {
    return decimal(text, end);
}

// One pass over a DOP W list: every character a digit 0-6 or white space.
static bool read_weekdays(std::string_view text, WeekdayList* list) {
    list->days = 0;
    for (char c : text) {
        if (c >= '0' && c <= '6')
            list->days = static_cast<uint8_t>(list->days | 1u << (c - '0'));
        else if (!is_white_space(c))
            return false;
    }
    return true;
}

// Adds a value of a DOP M list to it.
static void add_month_day(MonthDayList* list, int32_t value) {
    if (value < 1 || value > 31) {
        list->bad = true;
        return;
    }
    list->all |= 1u << value;
    if (!list->bad) list->before_bad |= 1u << value;
}

// One pass over a DOP M list: every character a digit or white space. The
// values are separated by spaces; each is the first run of digits in its
// piece (0 in a piece without digits), any value above 31 read as 32.
static bool read_month_days(std::string_view text, MonthDayList* list) {
    *list = MonthDayList{};
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        for (; p < end && *p != ' ' && !is_digit(*p); ++p)
            if (!is_white_space(*p)) return false;
        int32_t value = 0;
        for (; p < end && is_digit(*p); ++p) value = std::min(value * 10 + (*p - '0'), 32);
        for (; p < end && *p != ' '; ++p)
            if (!is_digit(*p) && !is_white_space(*p)) return false;
        add_month_day(list, value);
    }
    return true;
}

WeekdayList weekday_list(std::string_view text) {
    WeekdayList list;
    read_weekdays(text, &list);
    return list;
}

MonthDayList month_day_list(std::string_view text) {
    MonthDayList list;
    read_month_days(text, &list);
    return list;
}

// Each step below returns the message of what is wrong with the sub-code,
// or nullptr.

// Month, one separator character of any kind, then the day; a month that
// ends the text leaves no day, which reads as 0. Text after the day is
// ignored.
static const char* take_date(const char* text, Entry* entry) {
    const char* end = text;
    entry->month = decimal(text, &end);
    entry->day = 0;
    if (*end != '\0') {
        entry->day = decimal(end + 1, &end);
        if (*end != '\0') entry->quirks |= QUIRK_IGNORED_TEXT;
    }
    if (entry->month < 1 || entry->month > 12) return "Invalid month value.";
    if (entry->day < 1 || entry->day > 31) return "Invalid day of month value.";
    return nullptr;
}

static const char* parse_per_subcode(const char* subcode, Entry* entry) {
    if (*subcode == '\0' || is_white_space(*subcode)) return "PER code requires a sub-code.";
    const char* parameter = subcode + 1;
    switch (upper_case(*subcode)) {
    case 'D': entry->rule = Rule::per_daily; return nullptr;
    case 'W':
        entry->rule = Rule::per_weekly;
        if (*parameter >= '0' && *parameter <= '6') {
            entry->weekday = *parameter - '0';
            if (parameter[1] != '\0') entry->quirks |= QUIRK_IGNORED_TEXT;
        } else {
            entry->weekday = 0;
            entry->quirks |= QUIRK_NO_WEEKDAY;
        }
        return nullptr;
    case 'M': {
        entry->rule = Rule::per_monthly;
        entry->day = 1;
        if (!is_digit(*parameter)) {
            entry->quirks |= QUIRK_NO_DATE;
            return nullptr;
        }
        const char* end = parameter;
        entry->day = decimal(parameter, &end);
        if (*end != '\0') entry->quirks |= QUIRK_IGNORED_TEXT;
        if (entry->day < 1 || entry->day > 31) return "Invalid day of month value.";
        return nullptr;
    }
    case 'Y':
        entry->rule = Rule::per_yearly;
        if (!is_digit(*parameter)) {
            entry->day = entry->month = 1;
            entry->quirks |= QUIRK_NO_DATE;
            return nullptr;
        }
        return take_date(parameter, entry);
    default: return "Unknown sub-code given with PER code.";
    }
}

// "DOPW1,3,5,cmd" lists only the 1: the command line is "3,5,cmd".
static bool looks_like_more_values(std::string_view command) {
    bool digit = false;
    for (char c : command) {
        if (c == ',') return digit;
        if (!is_digit(c) && c != ' ') return false;
        digit = digit || is_digit(c);
    }
    return false;
}

static const char* parse_dop_subcode(const char* subcode, Entry* entry) {
    if (*subcode == '\0' || is_white_space(*subcode)) return "DOP code requires a sub-code.";
    const char* list = subcode + 1;
    // The sub-code ends at the field's end: the line holds no NUL before it.
    const std::string_view listed = list_text(*entry);
    switch (upper_case(*subcode)) {
    case 'W':
        entry->rule = Rule::dop_weekdays;
        if (!read_weekdays(listed, &entry->weekdays)) return "Invalid day of week value.";
        if (looks_like_more_values(entry->command)) entry->quirks |= QUIRK_MORE_VALUES;
        return nullptr;
    case 'M':
        entry->rule = Rule::dop_monthdays;
        if (!read_month_days(listed, &entry->month_days)) return "Invalid day of month.";
        if (looks_like_more_values(entry->command)) entry->quirks |= QUIRK_MORE_VALUES;
        return nullptr;
    case 'Y':
        entry->rule = Rule::dop_yearday;
        if (!is_digit(*list)) return "Day of year not specified.";
        return take_date(list, entry);
    default: return "Invalid sub-code.";
    }
}

// ---- the entry ------------------------------------------------------------------

// The entry's command line is set: only the sub-code is left to read.
static const char* parse_by_prefix(const char* prefix, const char* subcode, Entry* entry) {
    if (prefix[0] == 'A' && prefix[1] == 'W' && prefix[2] == 'S') return nullptr;
    if (prefix[0] == 'P' && prefix[1] == 'E' && prefix[2] == 'R')
        return parse_per_subcode(subcode, entry);
    if (prefix[0] == 'D' && prefix[1] == 'O' && prefix[2] == 'P')
        return parse_dop_subcode(subcode, entry);
    return "Invalid prefix code.";
}

void parse_entry_in_place(char* line, std::size_t length, ParseResult& result) {
    result.entry = Entry{};
    result.finding = EntryFinding{};
    char* field = line;
    while (*field == ',') ++field;
    if (*field == '\0') {
        result.finding = {"Invalid line format.", line};
        return;
    }
    char* line_end = line + length;
    char* end = std::find(field, line_end, ',');
    if (end >= line_end - 1) {
        result.finding = {"No command line to execute.", line};
        return;
    }
    // The prefix is the line's own first three characters, whatever the field.
    const char prefix[3] = {upper_case(line[0]), upper_case(line[1]), upper_case(line[2])};
    *end = '\0';
    char* command_start = end + 1;
    std::string_view command_line(command_start,
                                  static_cast<std::size_t>(line_end - command_start));
    char* subcode = end - field > 3 ? field + 3 : end;

    // The entry is made where the caller keeps it. Made apart and returned,
    // its fields just stored one by one were copied out in wider loads,
    // which the processor cannot serve from the narrow stores and waits
    // for: that wait was about a quarter of a start over a large file.
    Entry& entry = result.entry;
    entry.subcode = std::string_view(subcode, static_cast<std::size_t>(end - subcode));
    entry.command = command_line;
    const char* message = parse_by_prefix(prefix, subcode, &entry);
    if (message == nullptr) return;
    // The sub-code keeps its letters as written until it is shown or
    // compared: a finding shows it folded to upper case, in place.
    std::transform(subcode, end, subcode, upper_case);
    result.finding = {message, entry.subcode};
}

const ParseResult& parse_entry(std::string_view line, ParsedLine* parsed) {
    std::size_t length = std::min(line.size(), EVENT_LINE_MAX);
    std::memcpy(parsed->copy, line.data(), length);
    parsed->copy[length] = '\0';
    // A NUL ends the line, as it does in the reader.
    length = std::strlen(parsed->copy);
    parse_entry_in_place(parsed->copy, length, parsed->result);
    return parsed->result;
}

void entry_line_text(const char* line, const Entry& entry, std::string& text) {
    text.assign(line, static_cast<std::size_t>(entry.command.data() + entry.command.size() - line));
    text[static_cast<std::size_t>(entry.command.data() - line) - 1] = ',';
}
