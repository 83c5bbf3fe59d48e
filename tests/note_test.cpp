// The note a run keeps in its lock file, read back by read_run_note: a
// note damaged in any field reads as the note before it or as none, never
// as entries that were not written; and the fuzz target's corpus.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size);

namespace {

NotedEntry entry(const std::string& text) {
    NotedEntry e;
    e.text = text;
    e.command_at = text.find(',') + 1;
    return e;
}

// The entries of the note read from the file, each followed by "*" when it
// has not ended; "-" for no live note.
RunNote read_note(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    const RunNote note = read_run_note(fd);
    close(fd);
    return note;
}

std::string read_back(const std::string& path) {
    const RunNote note = read_note(path);
    if (!note.live) return "-";
    std::string shown;
    for (const NotedEntry& e : note.entries)
        shown += (shown.empty() ? "" : " ") + e.text.substr(5, 1) + (e.ended ? "" : "*");
    return shown;
}

// A lock file as two starts leave it: the first cut off while Y ran, the
// second, which finishes it, while Z ran. The first's header is in slot 0
// with its list in the first room, the second's in slot 1 with its list in
// the second room, the entries it carries (X and Y, ended) first.
struct TwoCuts {
    TempDir dir;
    std::string path = dir.file("lock");
    std::string bytes;
    std::size_t first_list = 0, second_list = 0;
    TwoCuts() {
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        const RecordBytes base{{1, 2, 3, 4}, 16};
        StartRun run;
        run.days = run_days_of(state_between(2461000, 2461000));
        keep_progress(fd, RunNote{}, base, run, 1);
        EXPECT_TRUE(note_started(entry("PERD,X")));
        note_ended();
        EXPECT_TRUE(note_started(entry("PERD,Y")));
        const RunNote first = read_run_note(fd);
        first_list = first.entries_at;
        StartRun finishing;
        finishing.days = run.days;
        finishing.cut = cut_run_of(first, base, run.days.state);
        EXPECT_TRUE(finishing.cut.finishing);
        keep_progress(fd, first, base, finishing, 2);
        EXPECT_TRUE(note_started(entry("PERD,Z")));
        second_list = read_run_note(fd).entries_at;
        close(fd);
        bytes = read_file(path);
    }
};

TEST(Note, ADamagedNoteReadsAsTheNoteBeforeItOrAsNone) {
    const TwoCuts fixture;
    ASSERT_EQ(read_back(fixture.path), "X Y Z*");
    EXPECT_EQ(fixture.first_list, 1024u);
    EXPECT_NE(fixture.second_list, fixture.first_list);
    const std::size_t slot0 = 0, slot1 = 512;
    const std::size_t carried = fixture.second_list;  // X, then Y
    const std::size_t own = carried + 2 * (20 + 6);   // Z, the second start's own
    struct Case {
        const char* name;
        std::size_t at;  // the byte changed
        int flip;        // xor'ed into it; 0: the file is cut there
        const char* read;
    };
    const Case cases[] = {
        {"slot 1: magic", slot1 + 0, 0x01, "X Y*"},
        {"slot 1: live", slot1 + 4, 0x01, "X Y*"},
        {"slot 1: length of base", slot1 + 5, 0x01, "X Y*"},
        {"slot 1: length of last", slot1 + 6, 0x01, "X Y*"},
        {"slot 1: base", slot1 + 9, 0x10, "X Y*"},
        {"slot 1: last", slot1 + 30, 0x01, "X Y*"},
        {"slot 1: target", slot1 + 41, 0x01, "X Y*"},
        {"slot 1: where the list starts", slot1 + 57, 0x01, "X Y*"},
        {"slot 1: generation", slot1 + 60, 0x01, "X Y*"},
        {"slot 1: sequence", slot1 + 64, 0x01, "X Y*"},
        {"slot 1: length of the carried entries", slot1 + 68, 0x01, "X Y*"},
        {"slot 1: checksum of the carried entries", slot1 + 72, 0x01, "X Y*"},
        {"slot 1: checksum", slot1 + 79, 0x80, "X Y*"},
        {"slot 0: magic (the newer note stands)", slot0 + 1, 0x01, "X Y Z*"},
        {"slot 0: checksum (the newer note stands)", slot0 + 76, 0x01, "X Y Z*"},
        {"a carried entry: its state", carried + 0, 0x01, "X Y*"},
        {"a carried entry: its text", carried + 25, 0x01, "X Y*"},
        {"the own entry: its state", own + 0, 'S' ^ 'E', "X Y Z"},
        {"the own entry: length", own + 2, 0x01, "X Y"},
        {"the own entry: size past the end", own + 3, 0xF0, "X Y"},
        {"the own entry: where its command starts", own + 4, 0x01, "X Y"},
        {"the own entry: occurrence", own + 8, 0x01, "X Y"},
        {"the own entry: generation", own + 12, 0x01, "X Y"},
        {"the own entry: checksum", own + 16, 0x01, "X Y"},
        {"the own entry: text", own + 25, 0x01, "X Y"},
        {"cut in the own entry", own + 10, 0, "X Y"},
        {"cut in the carried entries", carried + 30, 0, "X Y*"},
        // The older note's list went with the end of the file.
        {"cut in slot 1", slot1 + 40, 0, ""},
        {"cut in slot 0", slot0 + 40, 0, "-"},
        {"empty", 0, 0, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = fixture.bytes;
        if (c.flip == 0)
            bytes.resize(c.at);
        else
            bytes[c.at] = static_cast<char>(bytes[c.at] ^ c.flip);
        write_file(fixture.path, bytes);
        EXPECT_EQ(read_back(fixture.path), c.read);
    }
}

// A note of the lock file's earlier format (one header at the start) reads
// as no live note.
TEST(Note, ANoteOfTheEarlierFormatReadsAsNone) {
    TempDir dir;
    std::string old(72, '\0');
    old.replace(0, 4, "QNOT");
    old[4] = 1;
    old[5] = old[6] = 16;
    old[56] = 72;
    uint32_t sum = 2166136261u;
    for (int i = 0; i < 64; ++i) sum = (sum ^ static_cast<unsigned char>(old[i])) * 16777619u;
    for (int b = 0; b < 4; ++b)
        old[static_cast<std::size_t>(64 + b)] = static_cast<char>(sum >> (8 * b));
    write_file(dir.file("lock"), old + std::string(4096 - 72, '\0'));
    EXPECT_EQ(read_back(dir.file("lock")), "-");
}

// The fuzz target's corpus runs through its entry point, and its lock
// file is one the reader takes for a live note.
TEST(Note, TheFuzzCorpusOfTheNote) {
    const std::filesystem::path corpus =
        std::filesystem::path(QUENDRAL_TEST_DATA).parent_path().parent_path() / "fuzz" / "corpus" /
        "run_note";
    int files = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(file.path().string());
        const std::string bytes = read_file(file.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         bytes.size()),
                  0);
        ++files;
    }
    EXPECT_GT(files, 0);
    const RunNote two_cuts = read_note((corpus / "two-cuts").string());
    EXPECT_TRUE(two_cuts.live);
    ASSERT_EQ(two_cuts.entries.size(), 3u);
    EXPECT_TRUE(two_cuts.entries[1].ended);
    EXPECT_FALSE(two_cuts.entries[2].ended);
}

}  // namespace
