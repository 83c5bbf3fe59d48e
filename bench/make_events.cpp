// Writes an event file of N lines for the benchmark: every entry form in a random order, with
// varied first fields, spacing and case, comments, short lines and a few invalid entries.
// Usage: make_events N PATH random|unique lf|crlf [SEED]
//   random: first fields drawn at random, so that many repeat, as in a file a person writes;
//   unique: the same forms, each first field made different from every other one.
// No valid entry is due on a second start of the day, so a run over the file only reads,
// decides and reports. The whole file leaves in one write(), not through stdio.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

std::mt19937_64 random_bits;
bool unique_fields = false;

// A number from 0 to n - 1; the bias of the modulo is far below what a benchmark sees.
long pick(long n) {
    return static_cast<long>(random_bits() % static_cast<std::uint64_t>(n));
}

const char* one_of(const char* const* texts, long count) {
    return texts[pick(count)];
}

// Blanks between the values of a list: mostly one space, sometimes more or a tab.
std::string blanks(bool tab_allowed) {
    long kind = pick(10);
    if (kind < 7) return " ";
    if (kind < 9) return std::string(static_cast<std::size_t>(2 + pick(2)), ' ');
    return tab_allowed ? "\t" : "  ";
}

// The prefix code as a person may write it: mostly upper case, sometimes lower or mixed.
std::string prefix(const char* code) {
    std::string text = code;
    long kind = pick(20);
    for (std::size_t i = 0; i < text.size(); ++i)
        if (kind == 0 || (kind == 1 && i == 0)) text[i] = static_cast<char>(text[i] - 'A' + 'a');
    return text;
}

// One of the one-character separators the yearly forms accept between month and day.
char separator() {
    static const char separators[] = "///////-. ";
    return separators[pick(sizeof separators - 1)];
}

// Text that the parser ignores after a number or a letter; in the unique mix it carries the
// line's number so that the first field appears once in the file.
std::string tail(long line, const char* random_tail) {
    if (unique_fields) return "x" + std::to_string(line);
    return pick(8) == 0 ? random_tail : "";
}

// A digit list that names line's number in base `base`, offset by `low`: distinct lines give
// distinct lists. Used by the unique mix for the list forms, which take no ignored text.
std::string list_of_number(long line, long base, long low, bool tab_allowed) {
    std::string list;
    for (long n = line;; n /= base) {
        std::string value = std::to_string(low + n % base);
        list = list.empty() ? value : value + blanks(tab_allowed) + list;
        if (n < base) break;
    }
    return list;
}

std::string weekday_list(long line) {
    if (unique_fields) return list_of_number(line, 7, 0, true);
    std::string list;
    for (long i = 0, count = 1 + pick(4); i < count; ++i) {
        if (!list.empty() && pick(3) == 0) list += blanks(true);
        list += static_cast<char>('0' + pick(7));
    }
    return list;
}

std::string month_day_list(long line) {
    if (unique_fields) return list_of_number(line, 28, 1, false);
    std::string list;
    for (long i = 0, count = 1 + pick(3); i < count; ++i) {
        if (!list.empty()) list += blanks(false);
        list += std::to_string(1 + pick(31));
    }
    return list;
}

// Month and day of a yearly form; never 1 January, which a yearly entry is due on twice on
// 31 December of a leap year, a second start included.
std::string month_and_day() {
    long month = 1 + pick(12), day = 1 + pick(31);
    if (month == 1 && day == 1) day = 2;
    return std::to_string(month) + separator() + std::to_string(day);
}

std::string command_line(long line) {
    static const char* const commands[] = {
        "backup.sh /home/office",
        "tar czf /var/backups/docs.tgz /srv/docs",
        " echo hi, there",
        "rsync -a --delete /srv/share/ /mnt/mirror/share/",
        "find /tmp -type f -mtime +7 -delete",
        "report.cmd",
        "sh -c 'df -h > /var/log/disk.txt'",
        "mail -s \"Monthly bills\" accounts@example.org < bills.txt",
        "logrotate /etc/logrotate.conf",
        "cleanup",
    };
    std::string command = one_of(commands, sizeof commands / sizeof *commands);
    if (pick(2) == 0) command += " " + std::to_string(line);
    return command;
}

// The first field of a valid entry of one of the seven "PER" and "DOP" forms. "AWS" entries
// run on every start, so they stay out of a file that is meant to run nothing.
std::string valid_first_field(long line) {
    static const char* const first_day[] = {"", " 15", "X"};  // all read as monthly on the 1st
    switch (pick(7)) {
    case 0: return prefix("PER") + "D" + tail(line, "aily");
    case 1: return prefix("PER") + "W" + std::to_string(pick(10)) + tail(line, "eekly");
    case 2:
        if (!unique_fields && pick(10) == 0) return prefix("PER") + "M" + one_of(first_day, 3);
        return prefix("PER") + "M" + std::to_string(1 + pick(31)) + tail(line, "th");
    case 3: return prefix("PER") + "Y" + month_and_day() + tail(line, "/99");
    case 4: return prefix("DOP") + "W" + weekday_list(line);
    case 5: return prefix("DOP") + "M" + month_day_list(line);
    default: return prefix("DOP") + "Y" + month_and_day() + tail(line, "/99");
    }
}

// An invalid entry: one of each of the parser's and the rules' messages in turn.
std::string invalid_entry(long line) {
    static const char* const entries[] = {
        "PERQ%,report.cmd",
        "PERM0%,bills.cmd",
        "PERY13/1%,greet.cmd",
        "PERY12/0%,greet.cmd",
        "PER %,cleanup",
        "DOPW7%,sync.cmd",
        "DOPMX%,pay.cmd",
        "DOPYx%,flag.cmd",
        "DOPX%,flag.cmd",
        "XYZ%,old.cmd",
        "PERD%",
        ",,,%",
        "DOPM0 5%,pay.cmd",
        "AWS%",
        "  AWS%,indented.cmd",
    };
    std::string entry = one_of(entries, sizeof entries / sizeof *entries);
    std::size_t mark = entry.find('%');
    return entry.replace(mark, 1, unique_fields ? std::to_string(line) : "");
}

std::string event_line(long line) {
    long kind = pick(100);
    if (kind < 8) return "; " + command_line(line) + " (kept for later)";
    if (kind < 10) return std::string(static_cast<std::size_t>(pick(3)), ' ');
    if (kind < 12) return invalid_entry(line);
    return valid_first_field(line) + "," + command_line(line);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        static const char usage[] = "usage: make_events N PATH random|unique lf|crlf [SEED]\n";
        [[maybe_unused]] ssize_t ignored = write(2, usage, sizeof usage - 1);
        return 2;
    }
    const long count = std::atol(argv[1]);
    unique_fields = std::strcmp(argv[3], "unique") == 0;
    const char* end = std::strcmp(argv[4], "crlf") == 0 ? "\r\n" : "\n";
    random_bits.seed(argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 20);
    std::string text;
    for (long line = 0; line < count; ++line) text += event_line(line) + end;
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return 1;
    // One write() call; the loop only takes up what a partial write leaves.
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = write(out, text.data() + done, text.size() - done);
        if (n <= 0) return 1;
        done += static_cast<std::size_t>(n);
    }
    return close(out) == 0 ? 0 : 1;
}
