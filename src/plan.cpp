// The plan: checks the event file as a start would read it, then tells when
// each entry runs next and on which of the coming days, asked of the same
// reader, parser and due rules as a start. It reads the file once and keeps
// the parser's entries for the table and the strip; plan_words.cpp words them.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "quendral.h"
#include "test_entry_points.h"

static const char* const PLAN_USAGE =
    "Usage: quendral-plan [DAYS] [--] [EVENT-FILE]\n"
    "       quendral-plan --help | --version\n"
    "Checks an event file the way quendral reads it, then tells when each entry\n"
    "runs next and draws the coming DAYS (28 unless given, at most 366). Without\n"
    "EVENT-FILE it reads QUENDRAL.DAT of the working directory; the last run\n"
    "comes from the QUENDRAL.REC beside the event file, or the report is that of\n"
    "a first run when there is none. A first argument that starts with a digit,\n"
    "\"+\" or \"-\" is DAYS: name a file such as 7.DAT as ./7.DAT, or after \"--\",\n"
    "which ends the options (quendral-plan -- 7.DAT). It runs nothing and writes\n"
    "no file.\n"
    "\n"
    "Findings go to the standard error stream, one per line, naming the event\n"
    "file as given, in the form editors and CI read (FILE:LINE:):\n"
    "  FILE:LINE: error: TEXT     what quendral reports for the entry\n"
    "  FILE:LINE: warning: TEXT   what quendral accepts but rarely is meant\n"
    "\n"
    "The table has a row per entry: its line, the entry, its schedule in words\n"
    "and the next run: \"now\" when a start now runs it, else the day of the first\n"
    "start that will (if none comes before), or \"never\" when no day within some\n"
    "years does. \"or after\" marks the periodic entries, which run at the first\n"
    "start on or after their day. The strip below has a column per coming day,\n"
    "the program started once a day: \"*\" when the entry runs, \".\" when not.\n"
    "\n"
    "Exit status: 0 without errors, 1 with errors or when the report cannot be\n"
    "written, 2 when the event file (at most 64 MiB) or the record cannot be\n"
    "read, or the arguments are wrong.\n"
    "\n"
    "  --help, -h, /?  show this text\n"
    "  --version       show the version, the copyright and the licence\n"
    "\n";

static const int PLAN_DEFAULT_DAYS = 28;
// How far ahead a next run is looked for: a 29 February can be eight years away.
static const int32_t PLAN_HORIZON = 3000;
// The table's widest entry text, and the columns of the date of the next run.
static const std::size_t ENTRY_WIDTH_MAX = 20;
static const std::size_t NEXT_RUN_WIDTH = 14;
static const std::size_t TABLE_WIDTH = 80;

// ---- when an entry runs -----------------------------------------------------

// An entry of the file as the check found it: where its line lies in the
// reader's bytes and its length, its line number and the day a start next
// runs it. The entry is parsed again from the line where it is shown: kept
// whole, the entries of a large file took more than twice the memory of the
// file. The length spares a search for the line's end at each parse.
struct PlanEntry {
    uint32_t at;
    uint16_t length;  // at most EVENT_LINE_MAX
    uint16_t comma;   // where its first comma is, made a NUL by the parser
    int32_t line_number;
    int32_t next;  // today when a start now runs it
};

// A start on a day before its last run runs nothing: the clock is wrong.
bool runs_on(const RunDays& day, const Entry& e) {
    return day.state.last_day_number != NEVER_RUN_DAY &&
           day.state.today_day_number >= day.state.last_day_number &&
           !is_command_too_long(e.command) && due_in_run(day, e) == Due::yes;
}

// The most days a rule of listed weekdays or month days is asked for a day
// it runs on: a day of the month comes back within 31 days, within 51 over
// October 1582, which lacks the days 5-14, and one day more when the first
// day asked is the last run's own.
static const std::size_t WALKED_DAYS = 52;

// The starts after today when none comes in between, as the table asks
// them: all go by the same last run (today, for a first run), on the days
// from the first that run allows up to the horizon.
struct ComingStarts {
    RunState start;  // its today is that of the day asked
    RunDays from;    // what the periodic rules count their next day from
    int64_t first = 0;
    int64_t last = 0;
    int32_t first_year = 0;  // the years from `first` to `last`
    int32_t last_year = 0;
    std::vector<RunDays> days;  // the first WALKED_DAYS of those days, worked out once
};

static RunDays start_on(RunState start, int64_t day) {
    set_today(start, static_cast<int32_t>(day));
    return run_days_of(start);
}

static ComingStarts coming_starts(const RunState& now) {
    ComingStarts coming;
    coming.start = now;
    // Without a recorded run, the first start today records today.
    if (now.last_day_number == NEVER_RUN_DAY) set_last_run_day(coming.start, now.today_day_number);
    coming.from = run_days_of(coming.start);
    coming.first =
        std::max<int64_t>(int64_t{now.today_day_number} + 1, coming.start.last_day_number);
    coming.last = std::min<int64_t>(int64_t{now.today_day_number} + PLAN_HORIZON, INT32_MAX);
    coming.first_year = date_from_day_number(static_cast<int32_t>(coming.first)).year;
    coming.last_year = date_from_day_number(static_cast<int32_t>(coming.last)).year;
    for (int64_t day = coming.first; day <= coming.last && coming.days.size() < WALKED_DAYS; ++day)
        coming.days.push_back(start_on(coming.start, day));
    return coming;
}

// A fixed date comes once a year, in the years that have it.
static int32_t next_year_day(const ComingStarts& coming, const Entry& e) {
    for (int32_t year = coming.first_year; year <= coming.last_year; ++year) {
        if (!is_valid_date(year, e.month, e.day)) continue;
        const int32_t day = day_number(year, e.month, e.day);
        if (day >= coming.first && day <= coming.last && runs_on(start_on(coming.start, day), e))
            return day;
    }
    return PLAN_NEVER;
}

// The first of the coming days on which a start runs the entry, asked of
// each rule by its own step: a periodic entry from the day its rule counts,
// a fixed date in each year, the others on the days they can need.
static int32_t next_run(const ComingStarts& coming, const Entry& e) {
    if (coming.start.last_day_number == NEVER_RUN_DAY || is_command_too_long(e.command))
        return PLAN_NEVER;
    switch (e.rule) {
    case Rule::per_weekly:
    case Rule::per_monthly:
    case Rule::per_yearly: {
        const int64_t day = std::max(coming.first, next_per_day(coming.from, e));
        return day <= coming.last ? static_cast<int32_t>(day) : PLAN_NEVER;
    }
    case Rule::dop_yearday: return next_year_day(coming, e);
    default: {
        const auto day = std::find_if(coming.days.begin(), coming.days.end(),
                                      [&](const RunDays& d) { return runs_on(d, e); });
        return day != coming.days.end() ? day->state.today_day_number : PLAN_NEVER;
    }
    }
}

int32_t plan_next_run(const RunState& now, const Entry& e) {
    return runs_on(run_days_of(now), e) ? now.today_day_number : next_run(coming_starts(now), e);
}

// A start records its day, but one before its last run records nothing.
void plan_days(const RunState& now, int days, RunDays* out) {
    out[0] = run_days_of(now);
    RunState start = now;
    for (int k = 1; k < days; ++k) {
        set_last_run_day(start, std::max(start.today_day_number, start.last_day_number));
        set_today(start, now.today_day_number + k);
        out[k] = run_days_of(start);
    }
}

// `value` in decimal at `p`, zeros before its digits up to `width`
// characters with its sign, as "%0*d" writes it; returns the end.
static char* put_zero_padded(char* p, int32_t value, int width) {
    char digits[16];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const bool negative = value < 0;
    if (negative) *p++ = '-';
    for (auto length = end - digits; length < width; ++length) *p++ = '0';
    return std::copy(digits + (negative ? 1 : 0), end, p);
}

// "Mon 2024-04-08", made in place and copied once: one row each, printf
// took a tenth of a plan, and appending it piece by piece some 4%.
static std::string format_plan_day(int32_t n) {
    const Date date = date_from_day_number(n);
    const int32_t w = day_of_week(n);
    char text[48];
    char* p = std::copy_n(w >= 0 ? weekday_name(w) : "???", 3, text);
    *p++ = ' ';
    p = put_zero_padded(p, date.year, 4);
    *p++ = '-';
    p = put_zero_padded(p, date.month, 2);
    *p++ = '-';
    p = put_zero_padded(p, date.day, 2);
    return std::string(text, p);
}

// ---- the check ----------------------------------------------------------------

// What the check found: the entries, the width of the table's column and
// the count of errors.
struct Survey {
    EventReader reader;
    std::vector<PlanEntry> entries;
    std::size_t entry_width = 5;
    long errors = 0;
};

static char* line_of(const Survey& survey, const PlanEntry& p) {
    return survey.reader.bytes.get() + p.at;
}

// The entry of a checked line, parsed again where the line lies, its first
// comma put back, made in `parsed`.
static const Entry& parsed_again(const Survey& survey, const PlanEntry& p, ParseResult& parsed) {
    char* line = line_of(survey, p);
    line[p.comma] = ',';
    parse_entry_in_place(line, p.length, parsed);
    return parsed.entry;
}

// One warning, showing `shown` after the arrow, folded to upper case for a
// sub-code as an error shows it.
static void warn(std::string_view text, std::string_view shown, bool fold = false) {
    std::string folded;
    if (fold) {
        folded = shown;
        std::transform(folded.begin(), folded.end(), folded.begin(), upper_case);
        shown = folded;
    }
    report_finding("warning", {text, " (--> ", shown, ")"});
}

// An error of the line being checked, showing what a start shows after the
// arrow; where that is nothing, the whole line instead, its first comma
// back where the parser cut the line.
static void entry_error(Survey& survey, std::string_view message, std::string_view text,
                        std::string_view line) {
    std::string whole;
    if (text.empty()) {
        whole = line;
        std::replace(whole.begin(), whole.end(), '\0', ',');
        text = whole;
    }
    ++survey.errors;
    report_finding("error", {message, " (--> ", text, ")"});
}

// A finding about a file as a whole, shown on its first line.
static void file_finding(Survey& survey, const std::string& shown, const std::string& message) {
    error_report.file_name = shown;
    error_report.line_number = 1;
    ++survey.errors;
    report_finding("error", {message});
}

static void warn_about_reading(const EventReader& reader, std::string_view line) {
    if (reader.marks & LINE_HAD_NUL)
        warn(reader.marks & LINE_SKIPPED ? "A NUL character cuts the line short, so it is skipped"
                                         : "A NUL character ends the line early; the rest is "
                                           "ignored",
             line);
    if (reader.marks & LINE_HAD_CR) warn("A carriage return inside the line is dropped", line);
    if (reader.marks & LINE_TOO_LONG)
        warn("The line is longer than 255 characters; the rest is ignored", line);
}

static void warn_about_entry(const Entry& e) {
    const std::string_view subcode = e.subcode;
    if (e.quirks & QUIRK_NO_WEEKDAY)
        warn("No weekday 0-6 follows the W: read as weekly on Sunday", subcode, true);
    if (e.quirks & QUIRK_NO_DATE)
        warn(e.rule == Rule::per_monthly ? "No day follows the M: read as monthly on the 1st"
                                         : "No date follows the Y: read as yearly on 1 January",
             subcode, true);
    if (e.quirks & QUIRK_IGNORED_TEXT) warn("The text after the number is ignored", subcode, true);
    bool dated = e.rule == Rule::per_yearly || e.rule == Rule::dop_yearday;
    if (dated && e.day > days_in_month(2024, e.month))  // not even in a leap year
        warn(e.rule == Rule::per_yearly
                 ? "The month never has this day: runs on " + yearly_stand_in(e)
                 : std::string("The month never has this day: the entry never runs"),
             subcode, true);
    if ((e.rule == Rule::dop_weekdays && e.weekdays.days == 0) ||
        (e.rule == Rule::dop_monthdays && e.month_days.all == 0 && !e.month_days.bad))
        warn("The list is empty: the entry never runs", subcode, true);
    if (e.quirks & QUIRK_MORE_VALUES)
        warn(
            "The command line starts like more list values: only the list before the first "
            "comma counts",
            e.command);
}

// The errors a start reports for the entry whatever the day, beyond the
// parser's: a month-day value outside 1-31 stops it on the days it is
// reached, and a command line over the limit never runs.
static void check_entry(Survey& survey, const Entry& e, std::string_view line) {
    if (e.rule == Rule::dop_monthdays && e.month_days.bad)
        entry_error(survey, "Invalid day of month.", list_text(e), line);
    if (is_command_too_long(e.command)) entry_error(survey, COMMAND_TOO_LONG, e.command, line);
}

// What a start now runs: the entries due since its last run, and those a
// cut-off run it finishes had not started.
static bool runs_now(StartRun& start, const Entry& e, const char* line) {
    if (start.days.state.last_day_number == NEVER_RUN_DAY) return false;
    const Due due = due_in_run(start.days, e);
    NotedEntry noted;
    return may_start(start, e, due) && start_runs(start, e, due, line, &noted) &&
           !is_command_too_long(e.command);
}

// Reads and checks the file, and finds when each entry runs next. A file
// that a start refuses is one finding, the start's message, and false:
// there are no entries to go by.
static bool check_file(Survey& survey, const std::string& path, StartRun& start) {
    EventReader& reader = survey.reader;
    error_report.line_number = 0;
    const std::string refusal = read_event_file(reader, path, 2);
    if (!refusal.empty()) {
        const std::string shown = error_report.file_name;
        file_finding(survey, shown, refusal);
        return false;
    }
    // At most an entry a line, reserved once: grown step by step, the list
    // took half as much memory again.
    const char* bytes = reader.bytes.get();
    survey.entries.reserve(
        static_cast<std::size_t>(std::count(bytes + reader.pos, bytes + reader.end, '\n')) + 1);
    const RunState& now = start.days.state;
    const ComingStarts coming = coming_starts(now);
    // A start that runs nothing runs nothing now.
    const bool runs_nothing = now.today_day_number < now.last_day_number;
    reader.report_skipped = true;
    if (reader.utf8_mark) {
        error_report.line_number = 1;
        report_finding("warning", {"A UTF-8 byte-order mark starts the file; it is skipped"});
    }
    ParseResult parsed;
    while (char* line = next_event_line(reader)) {
        error_report.line_number = reader.line_number;
        warn_about_reading(reader, std::string_view(line, reader.length));
        if (reader.marks & LINE_SKIPPED) continue;
        const std::string_view whole(line, reader.length);
        parse_entry_in_place(line, reader.length, parsed);
        if (!parsed.valid()) {
            entry_error(survey, parsed.finding.message, parsed.finding.text, whole);
            continue;
        }
        const Entry& entry = parsed.entry;
        check_entry(survey, entry, whole);
        warn_about_entry(entry);
        const bool now_runs = runs_now(start, entry, line) && !runs_nothing;
        survey.entries.push_back({static_cast<uint32_t>(line - bytes),
                                  static_cast<uint16_t>(reader.length),
                                  static_cast<uint16_t>(entry.command.data() - 1 - line),
                                  static_cast<int32_t>(reader.line_number),
                                  now_runs ? now.today_day_number : next_run(coming, entry)});
        survey.entry_width = std::max(survey.entry_width, reader.length);
    }
    survey.entry_width = std::min(survey.entry_width, ENTRY_WIDTH_MAX);
    return true;
}

// Control characters show as "?", and a long text ends in "...".
static void append_shown(std::string& out, std::string_view text, std::size_t width) {
    std::size_t start = out.size();
    if (text.size() > width) {
        out.append(text.substr(0, width - 3));
        out += "...";
    } else {
        out.append(text);
    }
    for (std::size_t i = start; i < out.size(); ++i)
        if (static_cast<unsigned char>(out[i]) < 32) out[i] = '?';
}

// Cuts `text` into lines of at most `width` characters at its spaces.
static std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (text.size() - start > width) {
        std::size_t cut = text.rfind(' ', start + width);
        if (cut == std::string::npos || cut <= start) cut = start + width;
        lines.push_back(text.substr(start, cut - start));
        start = cut < text.size() && text[cut] == ' ' ? cut + 1 : cut;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The table's and the strip's text not yet written: it goes out in pieces
// of 64 KiB, as a library call for each line was some 6% of a large plan.
static std::string unwritten;

static void write_unwritten(std::FILE* out) {
    std::fwrite(unwritten.data(), 1, unwritten.size(), out);
    unwritten.clear();
}

static void put_text(std::string_view text, std::FILE* out) {
    unwritten += text;
    if (unwritten.size() >= std::size_t{1} << 16) write_unwritten(out);
}

// Rows are made in place at the end of the unwritten text, not apart and
// copied there: a row is known by where it starts.
static std::size_t begin_row() {
    return unwritten.size();
}

// Ends the row that begins at `start`: its trailing blanks go and a line
// feed ends it.
static void end_row(std::size_t start, std::FILE* out) {
    while (unwritten.size() > start && unwritten.back() == ' ') unwritten.pop_back();
    unwritten += '\n';
    if (unwritten.size() >= std::size_t{1} << 16) write_unwritten(out);
}

static void put_line(std::string_view line, std::FILE* out) {
    const std::size_t start = begin_row();
    unwritten += line;
    end_row(start, out);
}

// Blanks up to `column` of the row that begins at `start`.
static void pad(std::size_t start, std::size_t column) {
    const std::size_t width = unwritten.size() - start;
    if (width < column) unwritten.append(column - width, ' ');
}

static void append_label(std::string& line, long line_number, int width) {
    char number[24];
    char* end = std::to_chars(number, number + sizeof number, line_number).ptr;
    auto length = static_cast<int>(end - number);
    if (length < width) line.append(static_cast<std::size_t>(width - length), ' ');
    line.append(number, end);
}

// ---- the table ----------------------------------------------------------------

struct Layout {
    int line_width = 4;
    std::size_t entry_width = 5;
    std::size_t schedule_width = 8;
    std::size_t entry_column() const {
        return static_cast<std::size_t>(line_width) + 2;
    }
    std::size_t schedule_column() const {
        return entry_column() + entry_width + 2;
    }
    std::size_t next_column() const {
        return schedule_column() + schedule_width + 2;
    }
};

static Layout layout_for(const Survey& survey) {
    Layout layout;
    layout.line_width =
        std::max(4, std::snprintf(nullptr, 0, "%d", survey.entries.back().line_number));
    layout.entry_width = survey.entry_width;
    layout.schedule_width = TABLE_WIDTH - static_cast<std::size_t>(layout.line_width) - 2 -
                            layout.entry_width - 2 - 2 - NEXT_RUN_WIDTH;
    return layout;
}

// The schedule's first line (the words themselves or `*first`), and the
// lines after it ready to print.
static std::string_view wrap_schedule(const Layout& layout, const std::string& words,
                                      std::string* first, std::string* more) {
    more->clear();
    if (words.size() <= layout.schedule_width) return words;  // most do, and need no cutting
    std::vector<std::string> pieces = wrapped(words, layout.schedule_width);
    *first = pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        more->append(layout.schedule_column(), ' ');
        *more += pieces[i];
        *more += '\n';
    }
    return *first;
}

// One row of the table, begun at `start` with its label; a long schedule
// goes on under itself.
static void print_row(const Layout& layout, std::size_t start, std::string_view text,
                      std::string_view schedule, const std::string& more, std::string_view when,
                      std::FILE* out) {
    pad(start, layout.entry_column());
    append_shown(unwritten, text, layout.entry_width);
    pad(start, layout.schedule_column());
    unwritten += schedule;
    pad(start, layout.next_column());
    unwritten += when;
    end_row(start, out);
    if (!more.empty()) put_text(more, out);
}

static void print_table(const Survey& survey, const RunState& now, const Layout& layout,
                        std::FILE* out) {
    const std::size_t heading = begin_row();
    unwritten.append(static_cast<std::size_t>(layout.line_width) - 4, ' ');
    unwritten += "Line";
    print_row(layout, heading, "Entry", "Schedule", "", "Next run", out);
    std::string words, schedule, more, written;
    ParseResult parsed;
    for (const PlanEntry& p : survey.entries) {
        std::string when = p.next == PLAN_NEVER             ? "never"
                           : p.next == now.today_day_number ? "now"
                                                            : format_plan_day(p.next);
        const Entry& entry = parsed_again(survey, p, parsed);
        schedule_text(entry, words);
        const std::string_view first = wrap_schedule(layout, words, &schedule, &more);
        const std::size_t row = begin_row();
        append_label(unwritten, p.line_number, layout.line_width);
        // The line as written, up to one character past the column.
        entry_line_text(line_of(survey, p), entry, written);
        print_row(layout, row, std::string_view(written).substr(0, layout.entry_width + 1), first,
                  more, when, out);
    }
    write_unwritten(out);
}

// ---- the strip ----------------------------------------------------------------

static int32_t day_of_month(int32_t n) {
    return date_from_day_number(n).day;
}

// The month names, weekday letters and two-digit days over a block of the
// strip, `label` columns in.
static void print_strip_heading(int32_t first_day, int count, int line_width, std::FILE* out) {
    static const char WEEKDAY_LETTERS[] = "SMTWTFS";
    auto label = static_cast<std::size_t>(line_width) + 2;
    std::string months(label + 2 * static_cast<std::size_t>(count), ' '), letters(label, ' '),
        tens(label, ' '), units(label, ' ');
    for (int k = 0; k < count; ++k) {
        int32_t n = first_day + k;
        Date date = date_from_day_number(n);
        // A month's name stands over its first day, and over the first
        // column unless the next month's name begins right after it.
        bool next_is_first = k + 1 < count && day_of_month(n + 1) == 1;
        if ((date.day == 1 || (k == 0 && !next_is_first)) && date.month >= 1 && date.month <= 12)
            months.replace(label + 2 * static_cast<std::size_t>(k), 3,
                           std::string(month_name(date.month)).substr(0, 3));
        int32_t w = day_of_week(n);
        letters += w >= 0 ? WEEKDAY_LETTERS[w] : '?';
        tens += date.day >= 10 ? static_cast<char>('0' + date.day / 10 % 10) : ' ';
        units += static_cast<char>('0' + date.day % 10);
        letters += ' ';
        tens += ' ';
        units += ' ';
    }
    put_text("\n", out);
    put_line(months, out);
    put_line(letters, out);
    put_line(tens, out);
    units.replace(static_cast<std::size_t>(line_width) - 4, 4, "Line");
    put_line(units, out);
}

static void print_strip(const Survey& survey, const RunState& now, int line_width, int days,
                        std::FILE* out) {
    std::vector<RunDays> runs(static_cast<std::size_t>(days));
    plan_days(now, days, runs.data());
    int label = line_width + 2;
    int block = std::max(7, (static_cast<int>(TABLE_WIDTH) - label) / 2 / 7 * 7);
    std::fprintf(out, "\nThe next %d days, started once a day (* runs):\n", days);
    ParseResult parsed;
    for (int first = 0; first < days; first += block) {
        int count = std::min(block, days - first);
        print_strip_heading(now.today_day_number + first, count, line_width, out);
        for (const PlanEntry& p : survey.entries) {
            const Entry& entry = parsed_again(survey, p, parsed);
            const std::size_t row = begin_row();
            append_label(unwritten, p.line_number, line_width);
            // The columns made at once and marked in place: an append for
            // each day cost a large plan some 3%.
            const std::size_t columns = unwritten.size() + 2;
            unwritten.append(2 + 2 * static_cast<std::size_t>(count), ' ');
            for (int k = first; k < first + count; ++k) {
                bool on = k == 0 ? p.next == now.today_day_number
                                 : runs_on(runs[static_cast<std::size_t>(k)], entry);
                unwritten[columns + 2 * static_cast<std::size_t>(k - first)] = on ? '*' : '.';
            }
            end_row(row, out);
        }
    }
    write_unwritten(out);
}

// ---- the report and the program -------------------------------------------------

int plan_report(const RunState& state, const std::string& event_path, std::string_view shown_name,
                int days, std::FILE* out, const PlanStart& how) {
    Survey survey;
    const std::string record_shown = path_directory(shown_name) + RECORD_FILE_NAME;
    // What keeps a start from running anything is an error of the check.
    if (!how.record_problem.empty()) file_finding(survey, record_shown, how.record_problem);
    const bool clock_behind = state.today_day_number < state.last_day_number;
    // A last run of the cut-off run's is in the lock file's note, not in the record.
    if (how.record_problem.empty() && clock_behind)
        file_finding(survey,
                     how.cut.finishing ? path_directory(shown_name) + LOCK_FILE_NAME : record_shown,
                     "The clock is set before the last run; nothing was run.");
    error_report.file_name = shown_name;
    StartRun start;
    start.days = run_days_of(state);
    start.cut = how.cut;
    const bool read = check_file(survey, event_path, start);
    int code = survey.errors > 0 ? 1 : 0;
    // Without a record or an event file to go by there is no schedule to tell.
    if (!how.record_problem.empty() || !read) return 2;
    std::fputs(status_line(state).c_str(), out);
    // What a start says of the cut-off run it finishes, where it runs at all.
    const std::string_view cut_off = cut_off_command(start.cut);
    if (how.cut.finishing)
        std::fputs("The last run was cut off; what it had not started runs now.\n", out);
    if (!cut_off.empty() && !start.cut_off_runs && !clock_behind)
        std::fprintf(out, "Cut off while it ran, not run again:\n%.*s\n",
                     static_cast<int>(cut_off.size()), cut_off.data());
    std::fputs("\n", out);
    if (survey.entries.empty()) {
        std::fputs("No valid entries.\n", out);
        return code;
    }
    Layout layout = layout_for(survey);
    print_table(survey, state, layout, out);
    print_strip(survey, state, layout.line_width, days, out);
    return code;
}

static int usage_error(const std::string& problem) {
    print_message("quendral-plan: " + problem +
                  "\nUsage: quendral-plan [DAYS] [--] [EVENT-FILE]   (see quendral-plan --help)\n");
    return 2;
}

// A first argument that starts like a number is the count of days.
static bool looks_like_days(const char* argument) {
    return *argument == '\0' || *argument == '+' || *argument == '-' ||
           (*argument >= '0' && *argument <= '9');
}

// "--": what follows is the event file, whatever its name.
static bool ends_options(const char* argument) {
    return std::strcmp(argument, "--") == 0;
}

// An option, which this program does not know: "-" and a letter or a
// second "-". A "-" before a digit is a count of days, and refused as one.
static bool is_option(const char* argument) {
    return argument[0] == '-' && argument[1] != '\0' && (argument[1] < '0' || argument[1] > '9') &&
           !ends_options(argument);
}

// The record the running start saves: the one its note (or the note of
// the cut-off run it finishes) holds, else today's with its run counted.
static void take_run_in_progress(const RunNote& note, const RecordBytes& on_disk, RunState& s) {
    if (note.live && note.base == on_disk) {
        decode_run_record(note.target.bytes.data(), note.target.length, s);
        return;
    }
    update_run_count(s);
    set_last_run_day(s, s.today_day_number);
    s.last_hour = s.now_hour;
    s.last_minute = s.now_minute;
}

int quendral_plan_main(int argc, char** argv) {
    if (const std::optional<int> code =
            answer_text_request(argc, argv, "quendral-plan", {PLAN_USAGE, PLATFORM_PLAN_MANUAL}))
        return *code;
    error_report.fatal_prefix = "quendral-plan: ";
    for (int k = 1; k < argc && !ends_options(argv[k]); ++k)
        if (is_option(argv[k])) return refuse_argument("quendral-plan", argv[k]);
    int days = PLAN_DEFAULT_DAYS;
    int next = 1;
    if (argc > next && !ends_options(argv[next]) && looks_like_days(argv[next])) {
        char* end = nullptr;
        long value = std::strtol(argv[next], &end, 10);
        if (*argv[next] < '0' || *argv[next] > '9' || *end != '\0' || value < 1 ||
            value > PLAN_MAX_DAYS)
            return usage_error("the number of days must be from 1 to " +
                               std::to_string(PLAN_MAX_DAYS) + ", not \"" + argv[next] + "\".");
        days = static_cast<int>(value);
        ++next;
    }
    if (argc > next && ends_options(argv[next])) ++next;
    const char* event_file = argc > next ? argv[next++] : nullptr;
    if (argc > next)
        return usage_error(std::string("one event file at most, not also \"") + argv[next] + "\".");
    platform_prepare_process();
    error_report.journal = platform_error_stream_is_journal();
    RunState& s = run_state;
    set_today_from_clock(s);
    // A given event file is read where it is, with the record beside it; it
    // is named as given, so that an editor finds it from its findings.
    std::string event_path;
    std::string record_path;
    std::string shown = EVENT_FILE_NAME;
    if (event_file != nullptr) {
        event_path = shown = event_file;
        record_path = path_directory(event_path) + RECORD_FILE_NAME;
    } else {
        std::string directory = working_directory_or_end(2);
        event_path = directory + EVENT_FILE_NAME;
        record_path = directory + RECORD_FILE_NAME;
    }
    PlanStart how;
    RecordBytes on_disk;
    how.record_problem = record_problem(read_run_record(record_path, s, &on_disk), record_path);
    // A cut-off run is finished by the next start, as the start would read it.
    RunNote note;
    bool in_progress = false;
    FileHandle lock = open_lock_for_reading(
        file_place(path_directory(record_path) + LOCK_FILE_NAME), &in_progress);
    if (lock != NO_FILE) {
        note = read_run_note(lock);
        platform_close(lock);
    }
    // A run in progress is no cut-off run: a start after it goes by the
    // record that run saves.
    if (in_progress) {
        std::fputs("A run is in progress; shown is what a start after it would run.\n", stdout);
        take_run_in_progress(note, on_disk, s);
        note = RunNote{};
    }
    how.cut = take_last_run(note, on_disk, s);
    // The report can run to millions of rows: written in large pieces.
    static char output[1 << 16];
    std::setvbuf(stdout, output, _IOFBF, sizeof output);
    int code = plan_report(s, event_path, shown, days, stdout, how);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fatal_error("the report could not be written.", 1);
    }
    return code;
}
