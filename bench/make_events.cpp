// Writes an event file of N entries: a realistic mix of every prefix and
// sub-code with comments and invalid entries among them, none due on a
// second start of the day. Usage: make_events N PATH [crlf|bad|clean]
// ("crlf": CR LF line ends; "bad": every entry invalid, each a message;
// "clean": no invalid entry).
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    long count = std::atol(argv[1]);
    const char* mode = argc > 3 ? argv[3] : "";
    const char* end = std::strcmp(mode, "crlf") == 0 ? "\r\n" : "\n";
    bool all_bad = std::strcmp(mode, "bad") == 0;
    bool clean = std::strcmp(mode, "clean") == 0;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    static const char* const invalid[] = {"PERQ,report.cmd", "DOPW7,sync.cmd", "XYZ,old.cmd", "AWS",
                                          "PERM0,bills.cmd"};
    for (long i = 0; i < count; ++i) {
        long kind = all_bad ? 10 : i % 100;
        if (clean && kind == 10) kind = 11;
        if (kind < 10)
            std::fprintf(out, "; entry %ld: nightly jobs of the accounts office%s", i, end);
        else if (kind == 10)
            std::fprintf(out, "%s%s", invalid[(all_bad ? i : i / 100) % 5], end);
        else if (kind < 30)
            std::fprintf(out, "PERD,cleanup.cmd %ld%s", i, end);
        else if (kind < 45)
            std::fprintf(out, "PERW%ld,report.cmd %ld%s", i % 7, i, end);
        else if (kind < 60)
            std::fprintf(out, "PERM%ld,bills.cmd %ld%s", 1 + i % 31, i, end);
        else if (kind < 70)  // not 1 January: that one is due twice on 31 December of leap years
            std::fprintf(out, "PERY%ld/%ld,greet.cmd %ld%s", 2 + i % 11, 1 + i % 28, i, end);
        else if (kind < 80)
            std::fprintf(out, "DOPW%s,sync.cmd %ld%s", i % 2 ? "135" : "0 6", i, end);
        else if (kind < 90)
            std::fprintf(out, "DOPM1 15 %ld,pay.cmd %ld%s", 16 + i % 16, i, end);
        else
            std::fprintf(out, "DOPY%ld/%ld,flag.cmd %ld%s", 1 + i % 12, 1 + i % 28, i, end);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
