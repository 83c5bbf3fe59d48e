// Run record tests: reading files of every length, the byte order, and the
// save that either completes or leaves the previous record whole.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>

#include "support.h"

namespace {

// Builds 16-byte records with record_bytes and checks that reading gives back their fields and
// that saving writes exactly such bytes. EXAMPLE serves as the record to read or to be
// overwritten, and THIS_RUN is what a save of the state from this_run must leave on disk. Tests
// work in a TempDir of their own, so they share only these constants and can run in any order. The
// later tests use POSIX modes, links and owners to check which way a save takes and what it leaves
// behind, and the failing saves run in a child process.
const std::string EXAMPLE = record_bytes(2460409, 7, 5, 0);

TEST(RunRecord, ExampleBytesAreLittleEndian) {
    const unsigned char expected[] = {0xF9, 0x8A, 0x25, 0, 7, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    // 2460409 is 0x258AF9, so its low byte F9 comes first. The length 16 must be given, as the
    // array holds zero bytes at which a plain C string would end.
    ASSERT_EQ(EXAMPLE, std::string(reinterpret_cast<const char*>(expected), 16));
    TempDir dir;
    write_file(dir.file("QUENDRAL.REC"), EXAMPLE);
    RunState s;
    read_run_record(dir.file("QUENDRAL.REC"), s);
    EXPECT_EQ(s.last_day_number, 2460409);
    EXPECT_EQ(std::make_tuple(s.last_year, s.last_month, s.last_day), std::make_tuple(2024, 4, 9));
    EXPECT_EQ(s.last_hour, 7);
    EXPECT_EQ(s.last_minute, 5);
    EXPECT_EQ(s.run_count, 0);
}

TEST(RunRecord, MissingFileReadsAsNeverRun) {
    TempDir dir;
    RunState s;
    // Set beforehand so that the test sees the read put the hour back to 0, not just leave a fresh
    // state alone.
    s.last_hour = 9;
    read_run_record(dir.file("QUENDRAL.REC"), s);
    EXPECT_EQ(s.last_day_number, NEVER_RUN_DAY);
    EXPECT_EQ(std::make_tuple(s.last_year, s.last_month, s.last_day, s.last_hour, s.last_minute,
                              s.run_count),
              std::make_tuple(1900, 1, 1, 0, 0, 0));
}

// Every length from 0 to 20 bytes: only fields present in full are taken,
// and the date is derived only from a complete record.
TEST(RunRecord, EveryFileLength) {
    // Four bytes more than a record, none of which may show up in a field.
    const std::string full = record_bytes(2460409, 7, 5, 3) + std::string("\x11\x22\x33\x44", 4);
    for (std::size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        TempDir dir;
        write_file(dir.file("QUENDRAL.REC"), full.substr(0, length));
        RunState s;
        read_run_record(dir.file("QUENDRAL.REC"), s);
        // Four-byte fields: length 7 gives one field, 15 gives three, and 16 to 20 all give four.
        std::size_t fields = length >= 16 ? 4 : length / 4;
        EXPECT_EQ(s.last_day_number, fields >= 1 ? 2460409 : NEVER_RUN_DAY);
        EXPECT_EQ(s.last_hour, fields >= 2 ? 7 : 0);
        EXPECT_EQ(s.last_minute, fields >= 3 ? 5 : 0);
        EXPECT_EQ(s.run_count, fields >= 4 ? 3 : 0);
        // From 4 to 15 bytes the day number is already taken while the date still reads 1900-1-1,
        // so code that uses a state from a short record must not expect the two to agree.
        if (fields == 4)
            EXPECT_EQ(std::make_tuple(s.last_year, s.last_month, s.last_day),
                      std::make_tuple(2024, 4, 9));
        else
            EXPECT_EQ(std::make_tuple(s.last_year, s.last_month, s.last_day),
                      std::make_tuple(1900, 1, 1));
    }
}

// A negative day, hour 99 and minute -1 come back just as stored; whoever uses a state that was
// read must cope with values out of range.
TEST(RunRecord, ValuesAreNotValidated) {
    TempDir dir;
    write_file(dir.file("QUENDRAL.REC"), record_bytes(-5, 99, -1, INT32_MAX));
    RunState s;
    read_run_record(dir.file("QUENDRAL.REC"), s);
    EXPECT_EQ(std::make_tuple(s.last_day_number, s.last_hour, s.last_minute, s.run_count),
              std::make_tuple(-5, 99, -1, INT32_MAX));
}

// Fills only the today and now fields and the count, as a save records the present run and not the
// last_ fields that a read fills.
RunState this_run() {
    RunState s;
    s.today_day_number = 2461396;
    s.now_hour = 23;
    s.now_minute = 59;
    s.run_count = 258;
    return s;
}

// The count is 258 here as in the state, so a save stores it without raising it. Being 0x102, it
// is stored as 02 01 00 00, which also shows a wrong byte order.
const std::string THIS_RUN = record_bytes(2461396, 23, 59, 258);

// Leaves nothing but the record in the directory.
void expect_only_record(const TempDir& dir) {
    // A new file that a save made and did not rename or remove would be a second name in the
    // listing.
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{"QUENDRAL.REC"});
}

TEST(RunRecord, SaveWritesExactly16BytesOverAnyOldRecord) {
    // Length 0 stands for no old record at all. 20 and 4096 are longer than a record, so any byte
    // 7F left at the end would make the comparison fail.
    for (std::size_t old_length : {0, 3, 16, 20, 4096}) {
        SCOPED_TRACE(old_length);
        TempDir dir;
        std::string path = dir.file("QUENDRAL.REC");
        if (old_length > 0) write_file(path, std::string(old_length, '\x7f'));
        write_run_record(path, this_run());
        EXPECT_EQ(read_file(path), THIS_RUN);
        expect_only_record(dir);
    }
}

#ifndef _WIN32
// File modes, links and dropped rights are POSIX matters.
TEST(RunRecord, SaveKeepsTheFileMode) {
    TempDir dir;
    std::string path = dir.file("QUENDRAL.REC");
    write_file(path, EXAMPLE);
    // Set by chmod, as the mode of a freshly written file depends on the umask.
    chmod(path.c_str(), 0640);
    write_run_record(path, this_run());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(RunRecord, SaveThroughALinkReplacesItsTarget) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    std::string target = dir.file("real/saved.rec");
    write_file(target, EXAMPLE);
    std::string link = dir.file("QUENDRAL.REC");
    // A relative target counts from the directory of the link, not from the working directory of
    // the test.
    std::filesystem::create_symlink("real/saved.rec", link);
    write_run_record(link, this_run());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), THIS_RUN);
}

// A record of two names stays one file: a rename would split it in two.
TEST(RunRecord, SaveKeepsEveryNameOfTheRecord) {
    TempDir dir;
    std::string path = dir.file("QUENDRAL.REC");
    write_file(path, EXAMPLE);
    ASSERT_EQ(link(path.c_str(), dir.file("second.rec").c_str()), 0);
    write_run_record(path, this_run());
    EXPECT_EQ(read_file(path), THIS_RUN);
    EXPECT_EQ(read_file(dir.file("second.rec")), THIS_RUN);
    // Equal contents alone could come from two separate files; the count of 2 shows that both
    // names still belong to one.
    EXPECT_EQ(std::filesystem::hard_link_count(path), 2u);
}

// How a save would store each kind of record: by a new file that takes its
// place only where that leaves it the same file, else in place; where there
// is none, by a new file beside it, or at the end of the user's own
// dangling link.
TEST(RunRecord, TheSaveDecidesHowEachKindOfRecordIsStored) {
    // One row: the commands that make the record, and the way, with its reason, that decide_save
    // must choose for it.
    struct Case {
        const char* name;
        std::string setup;  // sh commands in the directory
        SaveWay way;
        SaveWhy why;
        // What a setup that may fail needs, and why, for the skip.
        const char* needs = "needs mkfifo and ln here, which failed";
    };
    const std::string record = "printf 0123456789abcdef > QUENDRAL.REC";
    const Case cases[] = {
        {"no record", "true", SaveWay::new_record, SaveWhy::none},
        {"a record of the user's", record, SaveWay::by_new_file, SaveWhy::none},
        {"a link to a record", "printf x > real.rec && ln -s real.rec QUENDRAL.REC",
         SaveWay::in_place, SaveWhy::link},
        {"a FIFO", "mkfifo QUENDRAL.REC", SaveWay::in_place, SaveWhy::not_regular},
        {"a record of two names", record + " && ln QUENDRAL.REC second.rec", SaveWay::in_place,
         SaveWhy::other_names},
        {"another user's record, saved by root, who can give the new file their owner",
         record + " && [ $(id -u) = 0 ] && chown 65534:65534 QUENDRAL.REC", SaveWay::by_new_file,
         SaveWhy::none, "needs root, as only root can give a record to another user"},
        {"a record with an access list", record + " && setfacl -m u:65534:r QUENDRAL.REC",
         SaveWay::in_place, SaveWhy::attributes,
         "needs setfacl and a file system with access lists, to give the record one"},
        {"a record with an attribute", record + " && setfattr -n user.note -v kept QUENDRAL.REC",
         SaveWay::in_place, SaveWhy::attributes,
         "needs setfattr and a file system with user attributes, to give the record one"},
        {"a dangling link of the user's", "ln -s later.rec QUENDRAL.REC", SaveWay::at_link_end,
         SaveWhy::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The commands are joined by &&, so the first that fails gives a status other than 0. The
        // row is then skipped and the loop goes on with the next.
        if (std::system(
                ("cd " + shell_quoted(dir.path) + " && " + c.setup + " 2>/dev/null").c_str()) !=
            0) {
            skip_row(c.needs);
            continue;
        }
        const SaveDecision save = decide_save(file_place(dir.file("QUENDRAL.REC")));
        EXPECT_EQ(save.way, c.way);
        EXPECT_EQ(save.why, c.why);
        // Only a dangling link is followed to its end. For a link to an existing record the place
        // keeps the link's own name, and the save is in place.
        EXPECT_EQ(save.place.path,
                  dir.file(c.way == SaveWay::at_link_end ? "later.rec" : "QUENDRAL.REC"));
    }
}

// Only regular files of the running user by exactly the names a save makes
// go; a link of that name stays, and so does the file it names.
TEST(RunRecord, LeftoversOfInterruptedSavesAreRemovedAndNothingElse) {
    TempDir dir;
    // The form is 16 lowercase hexadecimal digits between the record's name and .new. These names
    // miss it by capitals, by 15 or 17 digits, by letters such as those of notesforlater000, or by
    // something before or after.
    const std::vector<std::string> kept = {".QUENDRAL.REC.0123456789ABCDEF.new",
                                           ".QUENDRAL.REC.0123456789abcde.new",
                                           ".QUENDRAL.REC.0123456789abcdef.new.x",
                                           ".QUENDRAL.REC.0123456789abcdef0.new",
                                           ".QUENDRAL.REC.1234.new",
                                           ".QUENDRAL.REC.keep",
                                           ".QUENDRAL.REC.link0123456789.new",
                                           ".QUENDRAL.REC.new",
                                           ".QUENDRAL.REC.notesforlater000.new",
                                           "QUENDRAL.REC",
                                           "other.new",
                                           "x.QUENDRAL.REC.0123456789abcdef.new"};
    for (const auto& name : kept) write_file(dir.file(name), "x");
    // The one file that must go, and so the only one not added to the expected names.
    write_file(dir.file(".QUENDRAL.REC.0123456789abcdef.new"), "x");
    // A link and a directory that have the form.
    std::filesystem::remove(dir.file(".QUENDRAL.REC.link0123456789.new"));
    std::filesystem::create_symlink("QUENDRAL.REC", dir.file(".QUENDRAL.REC.link0123456789.new"));
    std::vector<std::string> all = kept;
    all.push_back(".QUENDRAL.REC.aaaaaaaaaaaaaaaa.new");
    std::filesystem::create_directory(dir.file(all.back()));
    // This link does have the form, with 16 times b, so it stays because it is a link and not
    // because of its name.
    std::filesystem::create_symlink("other.new", dir.file(".QUENDRAL.REC.bbbbbbbbbbbbbbbb.new"));
    all.push_back(".QUENDRAL.REC.bbbbbbbbbbbbbbbb.new");
    remove_save_leftovers(dir.path + "/");
    // The names added last are out of order, and the listing is compared element by element.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(listing(dir.path), all);
    EXPECT_EQ(read_file(dir.file("other.new")), "x");
}

// Run as root, the cleanup still leaves another user's file of the form.
TEST(RunRecord, LeftoversOfAnotherUserAreKept) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root, as only root can make a file of another user's to keep";
    TempDir dir;
    const std::string theirs = dir.file(".QUENDRAL.REC.0123456789abcdef.new");
    write_file(theirs, "x");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    // A file of the running user's own, which must go: it shows that the cleanup did run and
    // spared the other file for its owner.
    write_file(dir.file(".QUENDRAL.REC.fedcba9876543210.new"), "x");
    remove_save_leftovers(dir.path + "/");
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{".QUENDRAL.REC.0123456789abcdef.new"});
}

TEST(RunRecord, SaveThroughADanglingLinkCreatesItsTarget) {
    TempDir dir;
    std::string link = dir.file("QUENDRAL.REC");
    std::filesystem::create_symlink(dir.file("later.rec"), link);
    write_run_record(link, this_run());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(dir.file("later.rec")), THIS_RUN);
}

// The failing saves run in a child without root rights, so that file modes
// hold even when the tests run as root.
TEST(RunRecordDeathTest, ReadOnlyRecordIsNotReplaced) {
    TempDir dir;
    // Everyone may create files here, so the child's save can fail only because of the record's
    // own mode. A rename needs rights to the directory alone and would replace even a 0444 file.
    chmod(dir.path.c_str(), 0777);
    std::string path = dir.file("QUENDRAL.REC");
    write_file(path, EXAMPLE);
    chmod(path.c_str(), 0444);
    // Only the child gives up its rights. write_run_record returns its message instead of ending
    // the process, so the child prints it for the pattern; a save that went through would print
    // "saved" and not match.
    EXPECT_EXIT(
        {
            drop_root_rights();
            const char* failure = write_run_record(path, this_run());
            std::fputs(failure != nullptr ? failure : "saved", stderr);
            std::exit(1);
        },
        testing::ExitedWithCode(1), "^Unable to save today's date\\.$");
    EXPECT_EQ(read_file(path), EXAMPLE);
    expect_only_record(dir);
}

TEST(RunRecordDeathTest, NoRecordInAnUnwritableDirectory) {
    TempDir dir;
    // With no right to write in the directory, neither a record nor a new file beside it can be
    // created.
    chmod(dir.path.c_str(), 0555);
    std::string path = dir.file("QUENDRAL.REC");
    EXPECT_EXIT(
        {
            drop_root_rights();
            const char* failure = write_run_record(path, this_run());
            std::fputs(failure != nullptr ? failure : "saved", stderr);
            std::exit(1);
        },
        testing::ExitedWithCode(1), "^Unable to save today's date\\.$");
    EXPECT_FALSE(file_exists(path));
}

TEST(RunRecordDeathTest, WritableRecordInAnUnwritableDirectoryIsRewrittenInPlace) {
    TempDir dir;
    std::string path = dir.file("QUENDRAL.REC");
    // 20 bytes, so that rewriting in place must also cut the file down to 16.
    write_file(path, EXAMPLE + "tail");
    chmod(path.c_str(), 0666);
    // Closed only after the record is written, as a user without root rights could not create it
    // afterwards.
    chmod(dir.path.c_str(), 0555);
    EXPECT_EXIT(
        {
            drop_root_rights();
            std::exit(write_run_record(path, this_run()) == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(path), THIS_RUN);
    // Names cannot be removed from a 0555 directory without root rights, so the right to write is
    // given back before the test ends.
    chmod(dir.path.c_str(), 0755);
    expect_only_record(dir);
}

#endif

}  // namespace
