// The plan: when each entry of the event file runs next and on which of the
// coming days, asked of the same reader, parser and due rules as a start.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quendral.h"

static const char* const WEEKDAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
static const char* const MONTHS[] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

// How far ahead a next run is looked for: a 29 February can be eight years away.
static const int32_t PLAN_HORIZON = 3000;

static std::string ordinal(int32_t n) {
    const char* suffix = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        if (n % 10 == 1) suffix = "st";
        if (n % 10 == 2) suffix = "nd";
        if (n % 10 == 3) suffix = "rd";
    }
    return "the " + std::to_string(n) + suffix;
}

static std::string date_words(int32_t day, int32_t month) {
    return std::to_string(day) + " " + MONTHS[month - 1];
}

// The date that `day`/`month` stands for in `year`: a day the month lacks
// counts as a day of the next month.
static std::string date_in_year(int32_t day, int32_t month, int32_t year) {
    int32_t y = 0, m = 0, d = 0;
    date_from_day_number(day_number(year, month, day), &y, &m, &d);
    return date_words(d, m);
}

static std::string yearly_words(const Entry& e) {
    std::string written = date_words(e.day, e.month);
    std::string common = date_in_year(e.day, e.month, 2023);
    std::string leap = date_in_year(e.day, e.month, 2024);
    if (common == written && leap == written) return written;
    if (leap == written) return written + " (" + common + " in common years)";
    if (common == leap) return written + " (that is " + common + ")";
    return written + " (" + common + "; " + leap + " in leap years)";
}

static std::string join_words(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
        text += words[i];
    }
    return text;
}

static std::string weekday_list_words(const char* list) {
    std::vector<std::string> days;
    for (int w = 0; w < 7; ++w)
        if (std::strchr(list, '0' + w) != nullptr) days.push_back(std::string(WEEKDAYS[w]) + "s");
    if (days.empty()) return "never (no weekday listed)";
    if (days.size() == 7) return "on every day of the week";
    return "on " + join_words(days);
}

static std::string month_day_list_words(const char* list) {
    std::vector<int32_t> values;
    int out_of_range = 0;
    int32_t value = 0;
    for (const char* p = list; (p = next_month_day(p, &value)) != nullptr;) {
        if (value < 1 || value > 31)
            out_of_range = 1;
        else
            values.push_back(value);
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    if (values.empty())
        return out_of_range ? "never (no day within 1-31)" : "never (no day listed)";
    std::vector<std::string> days(values.size());
    std::transform(values.begin(), values.end(), days.begin(), ordinal);
    std::string text = "on " + join_words(days);
    if (values.back() >= 29) text += ", or the last day of a shorter month";
    if (out_of_range) text += " (a value outside 1-31 stops it)";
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
    case Rule::per_weekly:
        return std::string("weekly on ") + WEEKDAYS[e.weekday] + ", made up if missed";
    case Rule::per_monthly:
        return "monthly on " + ordinal(e.day) +
               (e.day >= 29 ? " or a shorter month's last day" : "") + ", made up if missed";
    case Rule::per_yearly: return "yearly on " + yearly_words(e) + ", made up if missed";
    case Rule::dop_weekdays: return weekday_list_words(e.list);
    case Rule::dop_monthdays: return month_day_list_words(e.list);
    case Rule::dop_yearday: return year_day_words(e);
    }
    return "";
}

// The run state of a start on `today` after a complete start on `last`.
static RunState state_after_start(int32_t last, int32_t today) {
    RunState s;
    s.last_day_number = last;
    date_from_day_number(last, &s.last_year, &s.last_month, &s.last_day);
    s.today_day_number = today;
    date_from_day_number(today, &s.today_year, &s.today_month, &s.today_day);
    return s;
}

static RunState with_today(RunState s, int32_t today) {
    s.today_day_number = today;
    date_from_day_number(today, &s.today_year, &s.today_month, &s.today_day);
    return s;
}

// A first start only records the day, so it runs nothing.
static int runs_at(const RunState& s, const Entry& e) {
    return s.last_day_number != NEVER_RUN_DAY && is_entry_due(s, e) == Due::yes;
}

int32_t plan_next_run(const RunState& now, const Entry& e) {
    if (runs_at(now, e)) return now.today_day_number;
    // Without a recorded run, the first start today records today.
    RunState last = now.last_day_number == NEVER_RUN_DAY
                        ? state_after_start(now.today_day_number, now.today_day_number)
                        : now;
    for (int32_t k = 1; k <= PLAN_HORIZON; ++k) {
        int32_t day = now.today_day_number + k;
        if (runs_at(with_today(last, day), e)) return day;
    }
    return PLAN_NEVER;
}

std::vector<int> plan_strip(const RunState& now, const Entry& e, int days) {
    std::vector<int> marks;
    for (int k = 0; k < days; ++k) {
        int32_t day = now.today_day_number + k;
        RunState s = k == 0 ? now : state_after_start(day - 1, day);
        marks.push_back(runs_at(s, e));
    }
    return marks;
}

std::string format_plan_day(int32_t n) {
    static const char* const SHORT[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    int32_t y = 0, m = 0, d = 0;
    date_from_day_number(n, &y, &m, &d);
    int32_t w = day_of_week(n);
    char text[40];
    std::snprintf(text, sizeof text, "%s %04d-%02d-%02d", w >= 0 ? SHORT[w] : "???", y, m, d);
    return text;
}

struct PlannedEntry {
    long line_number = 0;
    std::string text;
    ParsedLine parsed;
};

static std::string shown(const std::string& text, std::size_t width) {
    std::string out;
    for (char c : text) out += static_cast<unsigned char>(c) < 32 ? '?' : c;
    if (out.size() > width) out.replace(width - 3, std::string::npos, "...");
    return out;
}

static void print_table(const std::vector<std::unique_ptr<PlannedEntry>>& entries, int line_width,
                        std::FILE* out) {
    std::size_t entry_width = 5, schedule_width = 8;
    std::vector<std::string> schedules;
    for (const auto& p : entries) {
        schedules.push_back(schedule_text(p->parsed.entry));
        entry_width = std::max(entry_width, std::min<std::size_t>(p->text.size(), 32));
        schedule_width = std::max(schedule_width, schedules.back().size());
    }
    auto width = static_cast<int>(entry_width);
    auto schedule = static_cast<int>(schedule_width);
    std::fprintf(out, "%*s  %-*s  %-*s  %s\n", line_width, "Line", width, "Entry", schedule,
                 "Schedule", "Next run");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PlannedEntry& p = *entries[i];
        int32_t next = plan_next_run(run, p.parsed.entry);
        std::string when = next == PLAN_NEVER             ? "never"
                           : next == run.today_day_number ? "now"
                                                          : format_plan_day(next);
        std::fprintf(out, "%*ld  %-*s  %-*s  %s\n", line_width, p.line_number, width,
                     shown(p.text, entry_width).c_str(), schedule, schedules[i].c_str(),
                     when.c_str());
    }
}

static int32_t day_of_month(int32_t n) {
    int32_t y = 0, m = 0, d = 0;
    date_from_day_number(n, &y, &m, &d);
    return d;
}

static void print_line(std::string line, std::FILE* out) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(out, "%s\n", line.c_str());
}

static void print_strip(const std::vector<std::unique_ptr<PlannedEntry>>& entries, int line_width,
                        int days, std::FILE* out) {
    static const char WEEKDAY_LETTERS[] = "SMTWTFS";
    std::vector<std::vector<int>> marks(entries.size());
    std::transform(entries.begin(), entries.end(), marks.begin(),
                   [days](const auto& p) { return plan_strip(run, p->parsed.entry, days); });
    int label = line_width + 2;
    int block = std::max(7, (80 - label) / 2 / 7 * 7);
    std::fprintf(out, "\nThe next %d days, started once a day (* runs):\n", days);
    for (int first = 0; first < days; first += block) {
        int count = std::min(block, days - first);
        std::string months(label + 2 * count, ' '), letters(label, ' '), tens(label, ' '),
            units(label, ' ');
        for (int k = 0; k < count; ++k) {
            int32_t n = run.today_day_number + first + k;
            int32_t y = 0, m = 0, d = 0;
            date_from_day_number(n, &y, &m, &d);
            // A month's name stands over its first day, and over the first
            // column unless the next month's name begins right after it.
            int next_is_first = k + 1 < count && day_of_month(n + 1) == 1;
            if ((d == 1 || (k == 0 && !next_is_first)) && m >= 1 && m <= 12)
                months.replace(label + 2 * k, 3, std::string(MONTHS[m - 1]).substr(0, 3));
            int32_t w = day_of_week(n);
            letters += w >= 0 ? WEEKDAY_LETTERS[w] : '?';
            tens += d >= 10 ? static_cast<char>('0' + d / 10 % 10) : ' ';
            units += static_cast<char>('0' + d % 10);
            letters += ' ';
            tens += ' ';
            units += ' ';
        }
        std::fputs("\n", out);
        print_line(months.substr(0, label + 2 * count + 2), out);
        print_line(letters, out);
        print_line(tens, out);
        print_line(units.replace(line_width - 4, 4, "Line"), out);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            char number[24];
            std::snprintf(number, sizeof number, "%*ld", line_width, entries[i]->line_number);
            std::string row = std::string(number) + "  ";
            for (int k = 0; k < count; ++k) row += marks[i][first + k] ? "* " : ". ";
            print_line(row, out);
        }
    }
}

// A month-day value outside 1-31 stops the entry on the days it is reached;
// the plan reports it at once with the message a start would print.
static int has_bad_month_day(const Entry& e) {
    if (e.rule != Rule::dop_monthdays) return 0;
    int32_t value = 0;
    for (const char* p = e.list; (p = next_month_day(p, &value)) != nullptr;)
        if (value < 1 || value > 31) return 1;
    return 0;
}

int plan_report(const char* event_path, int days, std::FILE* out) {
    static EventReader reader;
    open_event_file_or_end(&reader, event_path, 2);
    std::vector<std::unique_ptr<PlannedEntry>> entries;
    int invalid = 0;
    while (char* line = next_event_line(&reader)) {
        auto planned = std::make_unique<PlannedEntry>();
        planned->line_number = reader.line_number;
        planned->text = line;
        if (!parse_entry(line, &planned->parsed)) {
            invalid = 1;
            continue;
        }
        if (has_bad_month_day(planned->parsed.entry)) {
            line_error(planned->parsed.entry.list, "Invalid day of month.");
            invalid = 1;
        }
        entries.push_back(std::move(planned));
    }
    close_event_file(&reader);

    std::fputs(status_line().c_str(), out);
    std::fputs("\n", out);
    if (entries.empty()) {
        std::fputs("No valid entries.\n", out);
        return invalid;
    }
    int line_width = std::max(4, std::snprintf(nullptr, 0, "%ld", entries.back()->line_number));
    print_table(entries, line_width, out);
    print_strip(entries, line_width, days, out);
    return invalid;
}

int quendral_plan_main(int argc, char** argv) {
    int days = PLAN_DEFAULT_DAYS;
    if (argc > 1) {
        char* end = nullptr;
        long value = std::strtol(argv[1], &end, 10);
        if (*argv[1] == '\0' || *end != '\0' || value < 1 || value > PLAN_MAX_DAYS)
            fatal_error("The number of days must be from 1 to 366.", 2);
        days = static_cast<int>(value);
    }
    std::string directory = load_run_state(2);
    return plan_report((directory + EVENT_FILE_NAME).c_str(), days, stdout);
}
