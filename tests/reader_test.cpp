// Event-file reader tests on byte-level fixtures: carriage returns, Ctrl-Z,
// NULs, comments, short lines and overlong lines.
#include <random>

#include "support.h"

namespace {

std::vector<std::string> read_lines(const std::string& bytes) {
    TempDir dir;
    write_file(dir.file("QUENDRAL.DAT"), bytes);
    static EventReader reader;
    std::vector<std::string> lines;
    if (!open_event_file(&reader, dir.file("QUENDRAL.DAT").c_str())) return {"<not opened>"};
    while (const char* line = next_event_line(&reader)) lines.emplace_back(line);
    close_event_file(&reader);
    return lines;
}

using Lines = std::vector<std::string>;

TEST(Reader, ByteLevelFixtures) {
    using namespace std::string_literals;
    const std::pair<std::string, Lines> cases[] = {
        {"AWS,a\nPERD,b\n", {"AWS,a", "PERD,b"}},
        {"AWS,a\r\nPERD,b\r\n", {"AWS,a", "PERD,b"}},
        {"AW\rS,a\r\r\n", {"AWS,a"}},
        {"AWS,a\rPERD,b\r", {"AWS,aPERD,b"}},
        {"\r\r\r\r\r\r", {}},
        {"AWS,cmd\x1amore\nAWS,x\n", {"AWS,cmd"}},
        {"AWS,a\nAB\x1a", {"AWS,a"}},
        {"\x1a"
         "AWS,a\n",
         {}},
        {"AWS,x\0yyy\nAWS,z\n"s, {"AWS,x", "AWS,z"}},
        {"AB\0CDEF\nABC\0\n"s, {}},
        {"\0AWS,a\n"s, {}},
        {";PERD,cmd\n; comment\n", {}},
        {"\nA\nAB\nAB\r\n", {}},
        {"ABC\n", {"ABC"}},
        {"ABC", {}},
        {"ABCD", {"ABCD"}},
        {"   \n", {"   "}},
        {"", {}},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(read_lines(bytes), expected);
    }
}

TEST(Reader, OverlongLinesKeepTheirFirst255Characters) {
    const std::string head = "AWS," + std::string(251, 'x');  // 255 characters
    for (std::size_t extra : {0, 1, 2, 3, 45, 70000}) {
        SCOPED_TRACE(extra);
        std::string line = head + std::string(extra, 'y');
        EXPECT_EQ(read_lines(line + "\nPERD,next\n"), (Lines{head, "PERD,next"}));
        EXPECT_EQ(read_lines(line), Lines{head});
    }
    // The tail of a long comment never becomes an entry.
    std::string comment = ";" + std::string(254, 'c') + "AWS,rm -rf tail\n";
    EXPECT_EQ(read_lines(comment + "AWS,ok\n"), Lines{"AWS,ok"});
    // Carriage returns do not count toward the 255 characters.
    std::string with_returns;
    for (char c : head) with_returns += std::string("\r") + c;
    EXPECT_EQ(read_lines(with_returns + "\r\n"), Lines{head});
}

// A plain model of the reading rules over a string, for files large enough
// to cross the reader's buffer.
Lines model_lines(const std::string& bytes) {
    std::string text;
    for (char c : bytes) {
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
    const char alphabet[] = {'A', 'W', 'S', ',', ' ', ';', '\n', '\n', '\r', '\0', 'x', 'y'};
    for (int round = 0; round < 20; ++round) {
        std::string bytes;
        std::size_t size = 100000 + random() % 100000;
        std::size_t run_length = 1 + random() % 400;
        while (bytes.size() < size) {
            char c = alphabet[random() % sizeof alphabet];
            bytes.append(c == 'x' ? run_length : 1, c);
        }
        if (round % 4 == 0) bytes[size / 2] = '\x1a';
        ASSERT_EQ(read_lines(bytes), model_lines(bytes)) << "round " << round;
    }
}

TEST(Reader, MissingFileIsNotOpened) {
    EventReader* reader = new EventReader;
    EXPECT_EQ(open_event_file(reader, "/nonexistent/QUENDRAL.DAT"), 0);
    delete reader;
}

}  // namespace
