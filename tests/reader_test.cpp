// Event-file reader tests on byte-level fixtures: carriage returns, Ctrl-Z,
// NULs, comments, short and overlong lines, byte-order marks, and large
// random files against a plain model of the reading rules.
#include <fcntl.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <random>

#include "support.h"

namespace {

using Lines = std::vector<std::string>;

// `head` and `count` times `c`; appended, as g++ 12 at -O3 warns wrongly
// about a text literal added to a std::string temporary.
std::string with_run(std::string head, std::size_t count, char c) {
    return head.append(count, c);
}

struct ReadResult {
    Lines lines;
    std::vector<unsigned> marks;
};

// Every fixture is read from a file, as a run reads QUENDRAL.DAT.
ReadResult read_all(const std::string& bytes, bool report_skipped = false) {
    TempDir dir;
    write_file(dir.file("QUENDRAL.DAT"), bytes);
    EventReader reader;
    open_event_file_or_end(reader, dir.file("QUENDRAL.DAT"), 1);
    reader.report_skipped = report_skipped;
    ReadResult result;
    while (const char* line = next_event_line(reader)) {
        result.lines.emplace_back(line);
        result.marks.push_back(reader.marks);
        EXPECT_EQ(std::string(line).size(), reader.length) << line;
    }
    return result;
}

Lines read_lines(const std::string& bytes) {
    return read_all(bytes).lines;
}

TEST(Reader, ByteLevelFixtures) {
    using namespace std::string_literals;
    const std::pair<std::string, Lines> cases[] = {
        {"AWS,a\nPERD,b\n", {"AWS,a", "PERD,b"}},
        {"AWS,a\r\nPERD,b\r\n", {"AWS,a", "PERD,b"}},
        {"AWS,a\r\nPERD,b\nDOPW1,c\r\n", {"AWS,a", "PERD,b", "DOPW1,c"}},
        {"AW\rS,a\r\r\n", {"AWS,a"}},
        {"AWS,a\rPERD,b\r", {"AWS,aPERD,b"}},
        {"AWS,a\r", {"AWS,a"}},
        {"AWS,a\r\n\x1a"
         "AWS,b\r\n",
         {"AWS,a"}},
        {"AWS,a\r\x1a\n", {"AWS,a"}},
        {"\r\r\r\r\r\r", {}},
        {"AWS,cmd\x1amore\nAWS,x\n", {"AWS,cmd"}},
        {"AWS,a\nAB\x1a", {"AWS,a"}},
        {"\x1a"
         "AWS,a\n",
         {}},
        {"AWS,x\0yyy\nAWS,z\n"s, {"AWS,x", "AWS,z"}},
        {"AWS,x\0y\r\nAWS,z\r\n"s, {"AWS,x", "AWS,z"}},
        {"AB\0CDEF\nABC\0\n"s, {}},
        {"\0AWS,a\n"s, {}},
        {";PERD,cmd\n; comment\n", {}},
        {";PERD,cmd\r\n; comment\r\n", {}},
        {"\nA\nAB\nAB\r\n", {}},
        {"\r\n\r\nAB\r\n", {}},
        {"ABC\n", {"ABC"}},
        {"ABC\r\n", {"ABC"}},
        {"ABC", {}},
        {"ABCD", {"ABCD"}},
        {"   \n", {"   "}},
        {"", {}},
        {"\xEF\xBB\xBF"
         "AWS,a\r\n",
         {"AWS,a"}},
        {"\xEF\xBB\xBF", {}},
        {"x\xEF\xBB\xBF"
         "AWS,a\n",
         {"x\xEF\xBB\xBF"
          "AWS,a"}},
        {"\xEF\xBB"
         "AWS,a\n",
         {"\xEF\xBB"
          "AWS,a"}},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(read_lines(bytes), expected);
    }
}

TEST(Reader, OverlongLinesKeepTheirFirst255Characters) {
    const std::string head = with_run("AWS,", 251, 'x');  // 255 characters
    for (const char* end : {"\n", "\r\n"}) {
        for (std::size_t extra : {0, 1, 2, 3, 45, 70000}) {
            SCOPED_TRACE(testing::Message()
                         << extra << " more, line end " << (end[0] == '\r' ? "CR LF" : "LF"));
            std::string line = head + std::string(extra, 'y');
            ReadResult result = read_all(line + end + "PERD,next" + end);
            EXPECT_EQ(result.lines, (Lines{head, "PERD,next"}));
            EXPECT_EQ(result.marks[0], extra > 0 ? LINE_TOO_LONG : 0u);
            EXPECT_EQ(read_lines(line), Lines{head});
        }
        // 254 characters and the line end fit in one piece, CR LF or not.
        std::string shorter = head.substr(0, 254);
        EXPECT_EQ(read_lines(shorter + end + "AWS,b" + end), (Lines{shorter, "AWS,b"}));
    }
    // The tail of a long comment never becomes an entry.
    std::string comment = with_run(";", 254, 'c') + "AWS,rm -rf tail\n";
    EXPECT_EQ(read_lines(comment + "AWS,ok\n"), Lines{"AWS,ok"});
    // Carriage returns do not count toward the 255 characters.
    std::string with_returns;
    for (char c : head) with_returns += std::string("\r") + c;
    EXPECT_EQ(read_lines(with_returns + "\r\n"), Lines{head});
}

TEST(Reader, MarksTellWhatWasOddAboutALine) {
    using namespace std::string_literals;
    const std::pair<std::string, unsigned> cases[] = {
        {"AWS,plain\n", 0},
        {"AWS,crlf\r\n", 0},
        {"AWS,c\rr\n", LINE_HAD_CR},
        {"AWS,cr\r\r\n", LINE_HAD_CR},
        {"AWS,at the end\r", LINE_HAD_CR},
        {"AWS,x\0y\n"s, LINE_HAD_NUL},
        {"AWS,x\0y\r\n"s, LINE_HAD_NUL},
        {"AB\0CDEF\n"s, LINE_HAD_NUL | LINE_SKIPPED},
        {"\0AWS,a\r\n"s, LINE_HAD_NUL | LINE_SKIPPED},
        {with_run("AWS,", 300, 'x') + "\r\n", LINE_TOO_LONG},
    };
    for (const auto& [bytes, marks] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        ReadResult result = read_all(bytes, true);
        ASSERT_EQ(result.marks.size(), 1u);
        EXPECT_EQ(result.marks[0], marks);
        // Without asking for them, skipped lines stay skipped.
        if (marks & LINE_SKIPPED) {
            EXPECT_EQ(read_lines(bytes), Lines{});
        }
    }
}

// A line whose line feed, or whose carriage return, falls right at 64 KiB,
// and lines that cross it.
TEST(Reader, LinesAtTheBlockBoundary) {
    const std::size_t block = std::size_t{1} << 16;
    for (std::size_t shift = 0; shift < 6; ++shift) {
        for (const char* end : {"\n", "\r\n"}) {
            SCOPED_TRACE(testing::Message() << shift << (end[0] == '\r' ? " CR LF" : " LF"));
            std::string filler = with_run(";", block - 12 + shift, 'f') + end;
            std::string bytes = filler + "AWS,one" + end + "AWS,two" + end + "AWS,three" + end;
            EXPECT_EQ(read_lines(bytes), (Lines{"AWS,one", "AWS,two", "AWS,three"}));
            EXPECT_EQ(read_all(bytes).marks, (std::vector<unsigned>{0, 0, 0}));
        }
    }
}

// Carriage returns and line feeds at every offset from the start of the
// file, on every side of a 64-byte word.
TEST(Reader, LineEndsAcrossTheMapsWords) {
    for (std::size_t shift = 0; shift < 140; ++shift) {
        SCOPED_TRACE(shift);
        std::string filler = with_run(";", shift, 'f') + "\n";
        ReadResult first = read_all(filler + "AW\rS,a\r\nPERD,b\r\n");
        EXPECT_EQ(first.lines, (Lines{"AWS,a", "PERD,b"}));
        EXPECT_EQ(first.marks, (std::vector<unsigned>{LINE_HAD_CR, 0}));
        ReadResult last = read_all(filler + "PERD,b\r\nDOPW1,c\rd\n");
        EXPECT_EQ(last.lines, (Lines{"PERD,b", "DOPW1,cd"}));
        EXPECT_EQ(last.marks, (std::vector<unsigned>{0, LINE_HAD_CR}));
        ReadResult plain = read_all(filler + "AWS,a\r\nPERD,b\r\nAWS,c\r");
        EXPECT_EQ(plain.lines, (Lines{"AWS,a", "PERD,b", "AWS,c"}));
        EXPECT_EQ(plain.marks, (std::vector<unsigned>{0, 0, LINE_HAD_CR}));
    }
}

// Lines of every length with a carriage return or a NUL before their end,
// first in the file or after another, and a last line without a line feed
// after 64 KiB of lines.
TEST(Reader, OddBytesBeforeTheLineEnd) {
    using namespace std::string_literals;
    for (std::size_t n = 0; n < 40; ++n) {
        SCOPED_TRACE(n);
        const std::string head = with_run("AWS,", n, 'x');
        const std::pair<std::string, unsigned> cases[] = {
            {head + "\r\n", 0},
            {head + "\n", 0},
            {head + "\ry\n", LINE_HAD_CR},
            {head + "\r\r\n", LINE_HAD_CR},
            {head + "\0y\r\n"s, LINE_HAD_NUL},
        };
        for (const auto& [line, marks] : cases) {
            ReadResult result = read_all(line + "PERD,b\n");
            ReadResult after = read_all("PERD,a\n" + line + "PERD,b\n");
            std::string expected =
                marks == LINE_HAD_CR && line[head.size() + 1] == 'y' ? head + "y" : head;
            EXPECT_EQ(result.lines, (Lines{expected, "PERD,b"})) << testing::PrintToString(line);
            EXPECT_EQ(result.marks, (std::vector<unsigned>{marks, 0}))
                << testing::PrintToString(line);
            EXPECT_EQ(after.lines, (Lines{"PERD,a", expected, "PERD,b"}));
            EXPECT_EQ(after.marks, (std::vector<unsigned>{0, marks, 0}));
        }
    }
    const std::size_t block = std::size_t{1} << 16;
    std::string lines;
    while (lines.size() < block) lines += "AWS,x\n";
    lines.resize(block - 1);
    lines += "\n";  // the first block ends with a line feed
    ReadResult tail = read_all(lines + "AWS,tail");
    ASSERT_FALSE(tail.lines.empty());
    EXPECT_EQ(tail.lines.back(), "AWS,tail");
    EXPECT_EQ(tail.marks.back(), 0u);
}

// A plain model of the reading rules over a string, for files large enough
// to cross the reader's buffer.
Lines model_lines(const std::string& bytes) {
    std::string text;
    std::size_t start = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    for (std::size_t i = start; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\x1a') break;
        if (c != '\r') text += c;
    }
    Lines lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t line_end = lf == std::string::npos ? text.size() : lf;
        std::size_t take = std::min<std::size_t>(line_end - pos + (lf != std::string::npos), 255);
        std::string piece = text.substr(pos, take);
        pos = (take == 255 && piece.back() != '\n') ? line_end + 1 : pos + take;
        piece = piece.substr(0, piece.find('\0'));
        if (piece.size() < 4 || piece[0] == ';') continue;
        if (piece.back() == '\n') piece.pop_back();
        lines.push_back(piece);
    }
    return lines;
}

TEST(Reader, LargeRandomFilesMatchTheModel) {
    std::mt19937 random(12345);
    const std::vector<std::string> pieces = {"A",  "W",  "S",    ",",           " ",    ";",
                                             "\n", "\n", "\r\n", "\r\n",        "\r\n", "\r",
                                             "\0", "x",  "y",    "\xEF\xBB\xBF"};
    // Files without a lone carriage return or a NUL, and lines of every
    // length up to 70 characters.
    const std::vector<std::string> plain_pieces = {"A", "W",    "S",  ",", " ",
                                                   ";", "\r\n", "\n", "x", "y"};
    for (int round = 0; round < 36; ++round) {
        const auto& choices = round < 24 ? pieces : plain_pieces;
        std::string bytes = round % 3 == 0 ? "\xEF\xBB\xBF" : "";
        std::size_t size = 100000 + random() % 100000;
        std::size_t run_length =
            round % 2 ? 250 + random() % 10 : 1 + random() % (round < 24 ? 400 : 70);
        while (bytes.size() < size) {
            const std::string& piece = choices[random() % choices.size()];
            if (piece == "x")
                bytes.append(run_length, 'x');
            else
                bytes += piece;
        }
        if (round % 4 == 0) bytes[size / 2] = '\x1a';
        ASSERT_EQ(read_lines(bytes), model_lines(bytes)) << "round " << round;
    }
}

TEST(Reader, WhatIsNotARegularFileIsNotOpened) {
    TempDir dir;
    EXPECT_EQ(platform_open_for_reading(file_place(dir.file("missing")), true), NO_FILE);
    EXPECT_EQ(platform_open_for_reading(file_place(dir.path), true), NO_FILE);
#ifndef _WIN32
    EventReader reader;
    EXPECT_EXIT(open_event_file_or_end(reader, dir.path, 2), testing::ExitedWithCode(2),
                "^\n\aUnable to open .* for input\\.\n$");
#endif
}

TEST(Reader, TheFirstBytesTellAByteOrderMark) {
    const std::tuple<std::string, bool, bool> cases[] = {
        {"\xFF\xFE"
         "A\0W\0",
         true, false},
        {"\xFE\xFF"
         "\0A\0W",
         true, false},
        {"\xEF\xBB\xBF"
         "AWS,a\n",
         false, true},
        {"\xFF", false, false},
        {"AWS,\xFF\xFE\n", false, false},
    };
    for (const auto& [bytes, utf16, utf8] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        TempDir dir;
        write_file(dir.file("QUENDRAL.DAT"), bytes);
        FileHandle file = platform_open_for_reading(file_place(dir.file("QUENDRAL.DAT")), true);
        ASSERT_NE(file, NO_FILE);
        EventReader reader;
        EXPECT_TRUE(read_event_handle(reader, file));
        platform_close(file);
        EXPECT_EQ(reader.utf16_mark, utf16);
        EXPECT_EQ(reader.utf8_mark, utf8);
    }
}

#ifndef _WIN32
// A descriptor opened for writing only fails every read.
TEST(Reader, AReadErrorIsNotTheEndOfTheFile) {
    TempDir dir;
    write_file(dir.file("QUENDRAL.DAT"), "AWS,a\n");
    int fd = open(dir.file("QUENDRAL.DAT").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EventReader reader;
    EXPECT_FALSE(read_event_handle(reader, fd));
    close(fd);
}

// A source whose size says nothing, such as a pipe (or a file of /proc,
// whose size reads as 0), is read to its end, not taken for empty.
TEST(Reader, APipeIsReadWhole) {
    Lines written;
    std::string bytes;
    for (int n = 0; n < 1000; ++n) {  // more than one 4 KiB read
        written.push_back("AWS,echo line " + std::to_string(n));
        bytes += written.back() + "\n";
    }
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    EventReader reader;
    EXPECT_TRUE(read_event_handle(reader, ends[0]));
    close(ends[0]);
    Lines lines;
    while (const char* line = next_event_line(reader)) lines.emplace_back(line);
    EXPECT_EQ(lines, written);
}

// A source that keeps growing while it is read (here a pipe, whose size
// says nothing, like a file another program appends to) is read up to the
// limit and then refused, not until memory runs out; one that ends at the
// limit is read whole.
TEST(Reader, ASourceThatKeepsGrowingIsReadUpToTheLimit) {
    struct Case {
        const char* name;
        long long bytes;  // what the writer writes; -1: it never stops
        bool too_large;
    };
    const long long limit = static_cast<long long>(EVENT_FILE_MAX);
    const Case cases[] = {
        {"ends at the limit", limit, false},
        {"ends a byte after it", limit + 1, true},
        {"never ends", -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        pid_t writer = fork();
        if (writer == 0) {
            close(ends[0]);
            signal(SIGPIPE, SIG_DFL);  // ended by the reader's close
            static char lines[1 << 16];
            std::memset(lines, '\n', sizeof lines);
            for (long long left = c.bytes; c.bytes < 0 || left > 0;) {
                auto n = static_cast<std::size_t>(
                    c.bytes < 0 ? sizeof lines : std::min<long long>(sizeof lines, left));
                ssize_t written = write(ends[1], lines, n);
                if (written <= 0) _exit(1);
                left -= written;
            }
            _exit(0);
        }
        close(ends[1]);
        EventReader reader;
        const bool read = read_event_handle(reader, ends[0]);
        close(ends[0]);
        waitpid(writer, nullptr, 0);
        EXPECT_EQ(read, !c.too_large);
        EXPECT_EQ(reader.too_large, c.too_large);
        if (!c.too_large) {
            EXPECT_EQ(reader.end, EVENT_FILE_MAX);
        }
    }
}
#endif

}  // namespace
