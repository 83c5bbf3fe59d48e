// Fault tests of the built program: saves that fail or must find another
// way, records and event files that are not regular files, a run killed
// mid-command, unruly commands, and files of any bytes. Each checks what
// the user sees and what is left on disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <sstream>

#include "support.h"

namespace {

const std::string DATE_FAILED = "\n\aUnable to save today's date.\n";

struct SaveFailure {
    std::string record_before;
    ProgramResult result;
};

// A start that could not save its record is stopped after the status lines
// and before the event file is read: nothing runs, the record stays as it
// was, and a first run leaves no record.
TEST(Faults, ASaveThatCannotSucceedIsFoundBeforeAnythingRuns) {
    enum class Setup { read_only_record, roots_record, unwritable_directory, read_only_mount };
    struct Case {
        const char* name;
        Setup setup;
        bool with_record;
        bool as_nobody;
    };
    const Case cases[] = {
        {"a read-only record", Setup::read_only_record, true, true},
        {"a record left by a root run", Setup::roots_record, true, true},
        {"no record in a directory without write rights", Setup::unwritable_directory, false, true},
        {"a record on a read-only file system", Setup::read_only_mount, true, false},
        {"no record on a read-only file system", Setup::read_only_mount, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDir dir;
        std::string place = dir.path;
        // The user who owns the directory may replace a record it cannot write.
        if (c.setup == Setup::roots_record && !running_as_root()) {
            skip_row("needs root, as only root can leave a record of root's in a user's directory");
            continue;
        }
        if (c.setup == Setup::read_only_mount) {
            if (!running_as_root()) {
                skip_row("needs root, to mount a read-only file system");
                continue;
            }
            place = dir.file("ro");
            std::filesystem::create_directory(place);
            if (mount("tmpfs", place.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) {
                skip_row(std::string("needs a tmpfs mount, to make a read-only file system, and "
                                     "mount failed: ") +
                         strerror(errno));
                continue;
            }
        }
        const std::string record = place + "/QUENDRAL.REC";
        const std::string before = record_bytes(local_today_day_number() - 1, 7, 5, 0);
        if (c.with_record) write_file(record, before);
        write_file(place + "/QUENDRAL.DAT", "PERD,echo daily >> /dev/stdout\nAWS,echo always\n");
        chmod(record.c_str(), c.setup == Setup::read_only_record ? 0444 : 0644);
        if (c.setup == Setup::unwritable_directory) chmod(place.c_str(), 0555);
        if (c.setup == Setup::read_only_mount) {
            ASSERT_EQ(mount(nullptr, place.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }
        ProgramResult r = run_quendral(place, {}, {.as_nobody = c.as_nobody});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");  // no command ran
        const std::string status = c.with_record ? "which was yesterday.\n" : "never been run...\n";
        const std::string tail = status + "Working, please wait...\n" + DATE_FAILED;
        EXPECT_TRUE(r.err.ends_with(tail)) << r.err;
        if (c.with_record) {
            EXPECT_EQ(read_file(record), before);
        } else {
            EXPECT_FALSE(file_exists(record));
        }
        // The lock file is made only where the directory takes new files.
        const bool locked = c.setup == Setup::read_only_record || c.setup == Setup::roots_record;
        EXPECT_EQ(listing(place).size(), (c.with_record ? 2u : 1u) + (locked ? 1u : 0u));
        chmod(place.c_str(), 0777);
        if (c.setup == Setup::read_only_mount) {
            ASSERT_EQ(umount(place.c_str()), 0);
        }
    }
}

// Only a missing record means a program that never ran: one that is there
// but cannot be read ends the start before anything runs, for quendral-plan
// too, and is left as it was.
TEST(Faults, ARecordThatCannotBeReadEndsTheStart) {
    OpenDir dir;
    const std::string record = dir.file("QUENDRAL.REC");
    const std::string before = record_bytes(local_today_day_number() - 40, 7, 5, 0);
    write_file(record, before);
    chmod(record.c_str(), 0200);
    write_file(dir.file("QUENDRAL.DAT"), "PERM1,echo monthly\nAWS,echo always\n");
    ProgramResult r = run_quendral(dir.path, {"-q"}, {.as_nobody = true});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\n\aUnable to read " + record + ".\n");
    EXPECT_EQ(r.out, "");
    ProgramResult plan = run_plan(dir.path, {}, {.as_nobody = true});
    expect_refused_and_found(r, plan, "Unable to read " + record + ".", "QUENDRAL.REC", 2);
    EXPECT_EQ(plan.out, "");
    chmod(record.c_str(), 0644);
    EXPECT_EQ(read_file(record), before);
    // A dangling link is a missing record: a first run.
    std::filesystem::remove(record);
    std::filesystem::create_symlink("gone.rec", record);
    ProgramResult first = run_quendral(dir.path, {"-q"}, {.as_nobody = true});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(read_file(dir.file("gone.rec")).substr(0, 4),
              record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
}

// An event file that a user other than the running one (or root) can change
// is not run: its commands would run with this user's rights. For root a
// group write right counts as another user's unless the group is root's
// own; a user's run takes the user's choice of group.
TEST(Faults, AnEventFileOthersCanChangeIsNotRun) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to give the event file to another user or group";
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool behind_a_link;
        bool as_nobody;
        bool refused;
    };
    const Case cases[] = {
        {"another user's file, root run", 65534, 65534, 0644, false, false, true},
        {"another user's file behind a link, root run", 65534, 65534, 0644, true, false, true},
        {"writable by others, root run", 0, 0, 0646, false, false, true},
        {"writable by root's group, root run", 0, 0, 0664, false, false, false},
        {"writable by another group, root run", 0, 4343, 0664, false, false, true},
        {"writable by another group behind a link, root run", 0, 4343, 0664, true, false, true},
        {"another group that may not write, root run", 0, 4343, 0644, false, false, false},
        {"root's file, user run", 0, 0, 0644, false, true, false},
        {"root's file writable by another group, user run", 0, 4343, 0664, false, true, false},
        {"own file writable by others, user run", 65534, 65534, 0666, false, true, true},
        {"own file writable by others behind a link, user run", 65534, 65534, 0666, true, true,
         true},
        {"own file writable by the group, user run", 65534, 65534, 0664, false, true, false},
        {"own file writable by another group, user run", 65534, 4343, 0664, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDir dir;
        const std::string record = dir.file("QUENDRAL.REC");
        const std::string before = record_bytes(local_today_day_number() - 1, 7, 5, 0);
        write_file(record, before);
        ASSERT_EQ(chown(record.c_str(), c.as_nobody ? 65534 : 0, c.as_nobody ? 65534 : 0), 0);
        const std::string events = dir.file(c.behind_a_link ? "events.txt" : "QUENDRAL.DAT");
        write_file(events, "AWS,echo ran\n");
        ASSERT_EQ(chown(events.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(events.c_str(), c.mode), 0);
        if (c.behind_a_link)
            std::filesystem::create_symlink("events.txt", dir.file("QUENDRAL.DAT"));
        const std::string refused =
            "Unable to open " + dir.file("QUENDRAL.DAT") + " for input: other users can change it.";
        ProgramResult r = run_quendral(dir.path, {"-q"}, {.as_nobody = c.as_nobody});
        ProgramResult plan = run_plan(dir.path, {}, {.as_nobody = c.as_nobody});
        if (c.refused) {
            // The plan has no entries to go by either.
            expect_refused_and_found(r, plan, refused, "QUENDRAL.DAT", 2);
            EXPECT_EQ(read_file(record), before);
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, "ran\n");
            EXPECT_EQ(plan.exit_code, 0) << plan.err;
        }
    }
}

// ---- the record out of other users' hands ------------------------------------

const std::string OTHERS_CAN_CHANGE = ": other users can change it.";

// A record of three days ago, as `owner` and `group` with `mode`.
void plant_record(const std::string& at, uid_t owner, gid_t group, mode_t mode) {
    write_file(at, record_bytes(local_today_day_number() - 3, 7, 5, 0));
    ASSERT_EQ(chown(at.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(at.c_str(), mode), 0);
}

void plant_link(const std::string& target, const std::string& at, uid_t owner) {
    std::filesystem::create_symlink(target, at);
    ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
}

// The links on the way to the event file are checked as the record's are:
// each must be the running user's or root's. As root, another user's link
// could be turned to any root file whose lines start with text others can
// write; it is not followed, not even to a FIFO with a writer waiting.
TEST(Faults, TheEventFileIsReachedOnlyThroughLinksOutOfOthersHands) {
    if (!running_as_root()) GTEST_SKIP() << "needs root and other users";
    const uid_t me = 65534, alice = 4242;
    struct Case {
        const char* name;
        bool as_nobody;
        uid_t first_link, second_link;  // a chain: QUENDRAL.DAT -> hop -> events.txt
        bool refused;
    };
    const Case cases[] = {
        {"root's links, root run", false, 0, 0, false},
        {"another user's link, root run", false, me, 0, true},
        {"another user's link further on, root run", false, 0, me, true},
        {"own and root's links, user run", true, me, 0, false},
        {"another user's link, user run", true, alice, me, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDir dir;
        const uid_t runner = c.as_nobody ? me : 0;
        write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
        ASSERT_EQ(chown(dir.file("QUENDRAL.REC").c_str(), runner, runner), 0);
        write_file(dir.file("events.txt"), "AWS,echo ran\n");
        ASSERT_EQ(chown(dir.file("events.txt").c_str(), runner, runner), 0);
        plant_link("events.txt", dir.file("hop"), c.second_link);
        plant_link("hop", dir.file("QUENDRAL.DAT"), c.first_link);
        ProgramResult r = run_quendral(dir.path, {"-q"}, {.as_nobody = c.as_nobody});
        ProgramResult plan = run_plan(dir.path, {}, {.as_nobody = c.as_nobody});
        if (c.refused) {
            expect_refused_and_found(r, plan,
                                     "Unable to open " + dir.file("QUENDRAL.DAT") +
                                         " for input: other users can change it.",
                                     "QUENDRAL.DAT", 2);
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, "ran\n");
            EXPECT_EQ(plan.exit_code, 0) << plan.err;
        }
    }
    // A FIFO at the end of another user's link: opening it for reading
    // would let its writer go on.
    OpenDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    plant_link(fifo, dir.file("QUENDRAL.DAT"), me);
    write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open(fifo.c_str(), O_WRONLY);
        _exit(fd >= 0 ? 0 : 1);
    }
    ProgramResult r = run_quendral(dir.path, {"-q"});
    EXPECT_EQ(r.exit_code, 1);
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the FIFO was opened";
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

enum class Taken { runs, refused, save_refused };

struct RecordCase {
    const char* name;
    std::function<void()> setup;
    Taken taken;
    const char* out = "ran\n";  // what a run that goes on prints
};

// Runs quendral and quendral-plan on `dir`, whose event file runs
// `command`, and checks what a case expects of them.
void expect_taken(const RecordCase& c, const std::string& dir, bool as_nobody) {
    const std::string record = dir + "/QUENDRAL.REC";
    ProgramResult r = run_quendral(dir, {"-q"}, {.as_nobody = as_nobody});
    ProgramResult plan = run_plan(dir, {}, {.as_nobody = as_nobody});
    switch (c.taken) {
    case Taken::runs:
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(read_file(record).substr(0, 4),
                  record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
        EXPECT_EQ(plan.exit_code, 0) << plan.err;
        break;
    case Taken::refused:
        expect_refused_and_found(r, plan, "Unable to read " + record + OTHERS_CAN_CHANGE,
                                 "QUENDRAL.REC", 2);
        break;
    case Taken::save_refused:
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, DATE_FAILED);
        break;
    }
}

// Root in another user's directory takes the record only as root's own: a
// file of root's that no other group may write, reached through root's
// links only. Otherwise that user could have root make a file in a
// directory closed to them, cut a root file to 16 bytes, or reset the
// record between starts. A link swapped in while the commands run is not
// followed by the save either.
TEST(Faults, RootTakesTheRecordOnlyFromItsOwnHand) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to plant another user's record and links where root runs";
    const uid_t alice = 4242;
    const gid_t group = 4343;
    TempDir vault;  // root's alone
    const std::string victim = vault.file("victim");
    const std::string victim_bytes =
        record_bytes(local_today_day_number() - 3, 7, 5, 0) + "the rest of a root file";
    OpenDir home;
    const std::string record = home.file("QUENDRAL.REC");
    const std::string swap = "mv -f swap QUENDRAL.REC && echo ran";
    const RecordCase cases[] = {
        {"alice's link to a missing file in a root-only directory",
         [&] { plant_link(vault.file("nologin"), record, alice); }, Taken::refused},
        {"alice's link to a root file that reads as a past day",
         [&] { plant_link(victim, record, alice); }, Taken::refused},
        {"alice's record", [&] { plant_record(record, alice, alice, 0644); }, Taken::refused},
        {"root's link to alice's file",
         [&] {
             plant_record(home.file("mine.rec"), alice, alice, 0644);
             plant_link("mine.rec", record, 0);
         },
         Taken::refused},
        {"root's link to alice's link to a root file",
         [&] {
             plant_link(victim, home.file("hop"), alice);
             plant_link("hop", record, 0);
         },
         Taken::refused},
        {"root's record writable by another group", [&] { plant_record(record, 0, group, 0664); },
         Taken::refused},
        {"root's record", [&] { plant_record(record, 0, 0, 0644); }, Taken::runs},
        {"root's record writable by root's group", [&] { plant_record(record, 0, 0, 0664); },
         Taken::runs},
        {"root's link to a root file",
         [&] {
             plant_record(vault.file("root.rec"), 0, 0, 0644);
             plant_link(vault.file("root.rec"), record, 0);
         },
         Taken::runs},
        {"root's dangling link", [&] { plant_link(vault.file("new.rec"), record, 0); }, Taken::runs,
         ""},
        {"alice's link to a root file swapped in by a command",
         [&] {
             plant_record(record, 0, 0, 0644);
             plant_link(victim, home.file("swap"), alice);
         },
         Taken::save_refused},
        {"alice's dangling link swapped in by a command",
         [&] {
             plant_record(record, 0, 0, 0644);
             plant_link(vault.file("nologin"), home.file("swap"), alice);
         },
         Taken::save_refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : listing(home.path)) std::filesystem::remove(home.file(name));
        for (const auto& name : listing(vault.path)) std::filesystem::remove(vault.file(name));
        write_file(victim, victim_bytes);
        const bool swapped = c.taken == Taken::save_refused;
        write_file(home.file("QUENDRAL.DAT"),
                   std::string("AWS,") + (swapped ? swap : "echo ran") + "\n");
        ASSERT_EQ(chown(home.path.c_str(), alice, alice), 0);
        ASSERT_EQ(chmod(home.path.c_str(), 0755), 0);
        c.setup();
        expect_taken(c, home.path, false);
        EXPECT_EQ(read_file(victim), victim_bytes);
        EXPECT_FALSE(file_exists(vault.file("nologin")));
    }
}

// A user in a shared sticky directory, as /tmp is, takes the record only as
// one of the user's own (or root's) that no one else may write, reached
// through the user's links only: another user could otherwise reset it and
// have a monthly entry run at every start. Group write is the user's choice.
TEST(Faults, AUserTakesTheRecordOnlyFromTheirOwnHandInASharedDirectory) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to plant other users' records and links in a sticky directory";
    const uid_t me = 65534, alice = 4242;
    OpenDir shared;
    const std::string record = shared.file("QUENDRAL.REC");
    const RecordCase cases[] = {
        {"alice's record open to all", [&] { plant_record(record, alice, alice, 0666); },
         Taken::refused},
        {"alice's record", [&] { plant_record(record, alice, alice, 0644); }, Taken::refused},
        {"own record open to all", [&] { plant_record(record, me, me, 0666); }, Taken::refused},
        {"root's record open to all", [&] { plant_record(record, 0, 0, 0666); }, Taken::refused},
        {"alice's dangling link", [&] { plant_link("theirs.rec", record, alice); }, Taken::refused},
        {"alice's link to own record",
         [&] {
             plant_record(shared.file("mine.rec"), me, me, 0644);
             plant_link("mine.rec", record, alice);
         },
         Taken::refused},
        {"own record open to the group", [&] { plant_record(record, me, me, 0664); }, Taken::runs},
        {"own link to own record",
         [&] {
             plant_record(shared.file("mine.rec"), me, me, 0644);
             plant_link("mine.rec", record, me);
         },
         Taken::runs},
        {"own dangling link", [&] { plant_link("later.rec", record, me); }, Taken::runs, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : listing(shared.path)) std::filesystem::remove(shared.file(name));
        ASSERT_EQ(chmod(shared.path.c_str(), 01777), 0);
        write_file(shared.file("QUENDRAL.DAT"), "AWS,echo ran\n");
        c.setup();
        const std::string before = read_file(record);
        expect_taken(c, shared.path, true);
        if (c.taken == Taken::refused) {
            EXPECT_EQ(read_file(record), before);
        }
        EXPECT_FALSE(file_exists(shared.file("theirs.rec")));
        if (std::string(c.name) == "own dangling link") {
            struct stat made {};
            ASSERT_EQ(stat(shared.file("later.rec").c_str(), &made), 0);
            EXPECT_EQ(made.st_uid, me);
        }
    }
}

// A command that moves the directory away and makes a new one of the same
// name does not send the save there: the record, the lock and the clean-up
// stay with the directory the run started in. So too in a directory that
// its user can search and write but not read (d-wx), as another user than
// root, who could read it.
TEST(Faults, ADirectoryRenamedByACommandKeepsItsRecord) {
    for (bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "a d-wx directory of another user's" : "a directory of root's");
        OpenDir top;  // where the command renames and makes a directory
        const std::string start = top.file("d"), moved = top.file("moved");
        std::filesystem::create_directory(start);
        write_file(start + "/QUENDRAL.REC", record_bytes(local_today_day_number() - 1, 7, 5, 0));
        // Left by a crash; a directory that cannot be read has no names to clean up.
        if (!unreadable) write_file(start + "/.QUENDRAL.REC.0123456789abcdef.new", "left");
        // Relative names: a long temporary directory would make the command too long.
        write_file(start + "/QUENDRAL.DAT", "AWS,mv ../d ../moved && mkdir ../d\nAWS,echo after\n");
        if (unreadable) {
            for (const std::string& name :
                 {start, start + "/QUENDRAL.REC", start + "/QUENDRAL.DAT"}) {
                if (running_as_root()) {
                    ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
                }
            }
            chmod(start.c_str(), 0333);
        }
        ProgramResult r = run_quendral(start, {"-q"}, {.as_nobody = unreadable});
        chmod(moved.c_str(), 0755);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "after\n");
        EXPECT_EQ(read_file(moved + "/QUENDRAL.REC").substr(0, 4),
                  record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
        EXPECT_EQ(listing(moved),
                  (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.DAT", "QUENDRAL.REC"}));
        EXPECT_EQ(listing(start), std::vector<std::string>{});
    }
}

// A record with an access control list or attributes of its own keeps them:
// it is rewritten in place, as a rename would leave them behind.
TEST(Faults, ARecordWithAttributesIsSavedInPlace) {
    struct Case {
        const char* name;
        std::string setup;  // a command given the record's path
        std::string check;  // a command whose output must be the same before and after
    };
    const Case cases[] = {
        {"an access control list", "setfacl -m u:65534:rw", "getfacl -c"},
        {"an extended attribute", "setfattr -n user.note -v kept", "getfattr -d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string record = dir.file("QUENDRAL.REC");
        write_file(record, record_bytes(local_today_day_number() - 1, 7, 5, 0));
        if (std::system((c.setup + " " + shell_quoted(record) + " 2>/dev/null").c_str()) != 0) {
            skip_row(std::string("needs a file system that takes ") + c.name +
                     ", to give the record one, and this one refused it");
            continue;
        }
        write_file(dir.file("QUENDRAL.DAT"), "AWS,true\n");
        const std::string check = c.check + " " + shell_quoted(record) + " > ";
        ASSERT_EQ(std::system((check + shell_quoted(dir.file("attributes.before"))).c_str()), 0);
        struct stat old {};
        ASSERT_EQ(stat(record.c_str(), &old), 0);
        ProgramResult r = run_quendral(dir.path, {"-q"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(std::system((check + shell_quoted(dir.file("attributes.after"))).c_str()), 0);
        EXPECT_EQ(read_file(dir.file("attributes.after")),
                  read_file(dir.file("attributes.before")));
        struct stat now {};
        ASSERT_EQ(stat(record.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, old.st_ino);
        EXPECT_EQ(read_file(record).substr(0, 4),
                  record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
    }
}

TEST(Faults, LinkToAnUnwritableRecordIsLeftAsItWas) {
    OpenDir dir;
    std::filesystem::create_directory(dir.file("locked"));
    std::string target = dir.file("locked/real.rec");
    std::string before = record_bytes(local_today_day_number() - 2, 1, 2, 0);
    write_file(target, before);
    chmod(target.c_str(), 0444);
    chmod(dir.file("locked").c_str(), 0555);
    std::filesystem::create_symlink(target, dir.file("QUENDRAL.REC"));
    write_file(dir.file("QUENDRAL.DAT"), "AWS,true\n");
    ProgramResult r = run_quendral(dir.path, {"-q"}, {.as_nobody = true});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, DATE_FAILED);
    EXPECT_EQ(read_file(target), before);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("QUENDRAL.REC")));
    chmod(dir.file("locked").c_str(), 0755);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("locked")),
                            std::filesystem::directory_iterator()),
              1);
}

// A full file system has no block for a new file, but the record's own
// block takes the new record; without a record the save fails and leaves
// none (an empty one would read as a program that never ran).
// A directory the program has run in keeps room for the run's progress in
// its lock file: a disk that filled up since takes the progress and the
// record. A lock file made on a full disk cannot take the progress: nothing
// runs, and the next start with room runs the day's entries.
TEST(Faults, AFullFileSystemStillTakesTheRecordInPlace) {
    if (!running_as_root()) GTEST_SKIP() << "needs root, to mount a tiny file system to fill";
    enum class Before { ran_here, record_only, nothing };
    for (Before before : {Before::ran_here, Before::record_only, Before::nothing}) {
        const bool with_record = before != Before::nothing;
        SCOPED_TRACE(before == Before::ran_here      ? "ran here before"
                     : before == Before::record_only ? "a record, no lock file"
                                                     : "no record");
        TempDir dir;
        std::string mount_point = dir.file("tiny");
        std::filesystem::create_directory(mount_point);
        if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "needs a tmpfs mount, to fill a tiny file system, and mount failed: "
                         << strerror(errno);
        const std::string record = mount_point + "/QUENDRAL.REC";
        if (before == Before::ran_here) {
            ASSERT_EQ(run_quendral(mount_point, {"-q"}).exit_code, 0);
            ASSERT_TRUE(file_exists(mount_point + "/.QUENDRAL.LCK"));
        }
        if (with_record) write_file(record, record_bytes(local_today_day_number() - 1, 7, 5, 0));
        const std::string record_before = with_record ? read_file(record) : "";
        write_file(mount_point + "/QUENDRAL.DAT", "AWS,true\nPERD,echo daily\n");
        fill_file_system(mount_point);
        ProgramResult r = run_quendral(mount_point, {"-q"});
        if (before == Before::ran_here) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, "daily\n");
            EXPECT_EQ(read_file(record).substr(0, 4),
                      record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
            EXPECT_EQ(listing(mount_point),
                      (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.DAT", "QUENDRAL.REC",
                                                "filler"}));
        } else if (before == Before::record_only) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "\n\aUnable to save the run's progress.\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(read_file(record), record_before);
            std::filesystem::remove(mount_point + "/filler");
            ProgramResult next = run_quendral(mount_point, {"-q"});
            EXPECT_EQ(next.exit_code, 0) << next.err;
            EXPECT_EQ(next.out, "daily\n");
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "\n\aUnable to save today's date.\n");
            EXPECT_EQ(listing(mount_point),
                      (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.DAT", "filler"}));
        }
        ASSERT_EQ(umount(mount_point.c_str()), 0);
    }
}

// Where a rename cannot replace the record as the same file, the record is
// rewritten where it is.
TEST(Faults, RecordsThatARenameWouldNotReplace) {
    const std::string today = record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4);
    {
        SCOPED_TRACE("a record of two names");
        TempDir dir;
        write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
        ASSERT_EQ(link(dir.file("QUENDRAL.REC").c_str(), dir.file("backup.rec").c_str()), 0);
        ProgramResult r = run_quendral(dir.path, {"-q"});
        EXPECT_EQ(r.exit_code, 1);  // no event file
        write_file(dir.file("QUENDRAL.DAT"), "AWS,true\n");
        r = run_quendral(dir.path, {"-q"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(read_file(dir.file("backup.rec")), read_file(dir.file("QUENDRAL.REC")));
        EXPECT_EQ(read_file(dir.file("QUENDRAL.REC")).substr(0, 4), today);
        EXPECT_EQ(std::filesystem::hard_link_count(dir.file("QUENDRAL.REC")), 2u);
    }
}

TEST(Faults, ARecordBindMountedAsASingleFile) {
    if (!running_as_root()) GTEST_SKIP() << "needs root, to bind-mount a file over the record";
    TempDir dir, elsewhere;
    write_file(elsewhere.file("kept.rec"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
    write_file(dir.file("QUENDRAL.REC"), "");
    if (mount(elsewhere.file("kept.rec").c_str(), dir.file("QUENDRAL.REC").c_str(), nullptr,
              MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "needs a bind mount over the record, and mount failed: " << strerror(errno);
    write_file(dir.file("QUENDRAL.DAT"), "AWS,true\n");
    ProgramResult r = run_quendral(dir.path, {"-q"});
    EXPECT_EQ(umount(dir.file("QUENDRAL.REC").c_str()), 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(elsewhere.file("kept.rec")).substr(0, 4),
              record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
    EXPECT_EQ(listing(dir.path),
              (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.DAT", "QUENDRAL.REC"}));
}

// What a record or event file can be besides a regular file, made in the
// test's own directory: a device node twin of the null device, a FIFO, a
// socket, a directory, each directly and behind a symbolic link.
enum class Odd { fifo, device, socket, directory };

bool make_odd(const std::string& path, Odd kind) {
    switch (kind) {
    case Odd::fifo: return mkfifo(path.c_str(), 0666) == 0;
    case Odd::device: return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Odd::directory: return mkdir(path.c_str(), 0755) == 0;
    case Odd::socket: {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return made;
    }
    }
    return false;
}

const char* odd_name(Odd kind) {
    const char* names[] = {"FIFO", "device", "socket", "directory"};
    return names[static_cast<int>(kind)];
}

// Why a row skips when make_odd failed: a device node needs root.
std::string odd_needs(Odd kind) {
    if (kind == Odd::device && !running_as_root())
        return "needs root, to make a device node in the test's directory";
    return std::string("needs a ") + odd_name(kind) +
           " in the test's directory, which could not be made: " + strerror(errno);
}

TEST(Faults, AnEventFileThatIsNotARegularFileIsRefusedAtOnce) {
    for (Odd kind : {Odd::fifo, Odd::device, Odd::socket, Odd::directory}) {
        for (bool behind_a_link : {false, true}) {
            SCOPED_TRACE(std::string(odd_name(kind)) + (behind_a_link ? " behind a link" : ""));
            TempDir dir;
            std::string target = dir.file(behind_a_link ? "odd" : "QUENDRAL.DAT");
            if (!make_odd(target, kind)) {
                skip_row(odd_needs(kind));
                continue;
            }
            if (behind_a_link) std::filesystem::create_symlink("odd", dir.file("QUENDRAL.DAT"));
            const std::string before = record_bytes(local_today_day_number() - 1, 7, 5, 0);
            write_file(dir.file("QUENDRAL.REC"), before);
            ProgramResult r = run_quendral(dir.path, {"-q"});
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(read_file(dir.file("QUENDRAL.REC")), before);
            ProgramResult plan = run_plan(dir.path);
            expect_refused_and_found(r, plan,
                                     "Unable to open " + dir.file("QUENDRAL.DAT") + " for input.",
                                     "QUENDRAL.DAT", 2);
        }
    }
}

std::filesystem::file_type type_of(const std::string& path) {
    return std::filesystem::symlink_status(path).type();
}

// A record that is not a regular file is read for what it yields at once
// and written in place, never replaced by a regular file. One that cannot
// be read at all ends the start before anything runs.
TEST(Faults, ARecordThatIsNotARegularFile) {
    struct Case {
        Odd kind;
        int exit_code;
        const char* err;  // after "\n\a"; "%s" stands for the record's path
    };
    const Case cases[] = {
        {Odd::fifo, 1, "Unable to save today's date.\n"},  // no reader to take it
        {Odd::device, 0, nullptr},
        {Odd::socket, 1, "Unable to read %s.\n"},
        {Odd::directory, 1, "Unable to read %s.\n"},
    };
    for (const auto& c : cases) {
        for (bool behind_a_link : {false, true}) {
            SCOPED_TRACE(std::string(odd_name(c.kind)) + (behind_a_link ? " behind a link" : ""));
            TempDir dir;
            std::string target = dir.file(behind_a_link ? "odd" : "QUENDRAL.REC");
            if (!make_odd(target, c.kind)) {
                skip_row(odd_needs(c.kind));
                continue;
            }
            if (behind_a_link) std::filesystem::create_symlink("odd", dir.file("QUENDRAL.REC"));
            write_file(dir.file("QUENDRAL.DAT"), "AWS,echo ran >> ran.txt\n");
            const auto type = type_of(target);
            ProgramResult r = run_quendral(dir.path, {"-q"});
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(r.exit_code, c.exit_code);
            std::string err;
            if (c.err != nullptr) {
                err = std::string("\n\a") + c.err;
                std::size_t at = err.find("%s");
                if (at != std::string::npos) err.replace(at, 2, dir.file("QUENDRAL.REC"));
            }
            EXPECT_EQ(r.err, err);
            EXPECT_EQ(type_of(target), type);
            EXPECT_FALSE(file_exists(dir.file("ran.txt")));  // a first run: nothing runs
            if (behind_a_link) {
                EXPECT_TRUE(std::filesystem::is_symlink(dir.file("QUENDRAL.REC")));
            }
            EXPECT_EQ(listing(dir.path).size(), behind_a_link ? 4u : 3u);
        }
    }
}

TEST(Faults, AFifoRecordWithAReaderGetsTheRecord) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("QUENDRAL.REC").c_str(), 0666), 0);
    int reader = open(dir.file("QUENDRAL.REC").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ProgramResult r = run_quendral(dir.path, {"-q"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    char bytes[32];
    ssize_t n = read(reader, bytes, sizeof bytes);
    close(reader);
    ASSERT_EQ(n, 16);
    EXPECT_EQ(std::string(bytes, 4), record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
}

TEST(Faults, ARecordBehindALinkIsWrittenThroughIt) {
    TempDir dir, elsewhere;
    write_file(elsewhere.file("real.rec"), record_bytes(local_today_day_number() - 2, 7, 5, 0));
    chmod(elsewhere.path.c_str(), 0555);  // no new file can be made beside the target
    std::filesystem::create_symlink(elsewhere.file("real.rec"), dir.file("QUENDRAL.REC"));
    write_file(dir.file("QUENDRAL.DAT"), "AWS,true\n");
    ProgramResult r = run_quendral(dir.path, {"-q"});
    chmod(elsewhere.path.c_str(), 0755);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("QUENDRAL.REC")));
    EXPECT_EQ(read_file(elsewhere.file("real.rec")).substr(0, 4),
              record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
    EXPECT_EQ(listing(elsewhere.path), std::vector<std::string>{"real.rec"});
    EXPECT_EQ(listing(dir.path),
              (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.DAT", "QUENDRAL.REC"}));
}

// A first run through a dangling link of the user's own makes the file the
// link names: whether it can is found out there, before anything else, not
// beside the link.
TEST(Faults, AFirstRunThroughADanglingLinkIsCheckedWhereTheLinkLeads) {
    struct Case {
        const char* name;
        bool end_can_be_made;
    };
    const Case cases[] = {
        {"into a directory that takes it, from one that takes no new file", true},
        {"into a directory that does not exist", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDir dir, elsewhere;
        const std::string link = dir.file("QUENDRAL.REC");
        const std::string end = elsewhere.file(c.end_can_be_made ? "kept.rec" : "none/kept.rec");
        ASSERT_EQ(symlink(end.c_str(), link.c_str()), 0);
        write_file(dir.file("QUENDRAL.DAT"), "AWS,true\n");
        if (running_as_root()) {
            ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
            ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
        }
        if (c.end_can_be_made) chmod(dir.path.c_str(), 0555);
        ProgramResult r = run_quendral(dir.path, {}, {.as_nobody = true});
        chmod(dir.path.c_str(), 0777);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        if (c.end_can_be_made) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_NE(r.err.find("will merely record today's date.\n"), std::string::npos) << r.err;
            EXPECT_EQ(read_file(end).substr(0, 4),
                      record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(
                r.err.ends_with("never been run...\nWorking, please wait...\n" + DATE_FAILED))
                << r.err;
            EXPECT_FALSE(file_exists(end));
        }
    }
}

TEST(Faults, ALinkLoopIsLeftAsItIs) {
    TempDir dir;
    std::filesystem::create_symlink("QUENDRAL.REC", dir.file("QUENDRAL.REC"));
    ProgramResult r = run_quendral(dir.path, {"-q"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\n\aUnable to read " + dir.file("QUENDRAL.REC") + ".\n");
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("QUENDRAL.REC")), "QUENDRAL.REC");
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.REC"}));
}

// Another user's link in a shared sticky directory is not followed by a
// root run, whether or not the system protects such links: the file it
// names stays as it was.
TEST(Faults, AnotherUsersLinkInAStickyDirectoryIsNotFollowed) {
    if (!running_as_root())
        GTEST_SKIP() << "needs root, to plant another user's link in a sticky directory";
    OpenDir shared;
    chmod(shared.path.c_str(), 01777);
    TempDir elsewhere;
    const std::string victim = elsewhere.file("precious");
    write_file(victim, "precious contents");
    pid_t child = fork();
    if (child == 0) {
        drop_root_rights();
        _exit(symlink(victim.c_str(), shared.file("QUENDRAL.REC").c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ProgramResult r = run_quendral(shared.path, {"-q"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "\n\aUnable to read " + shared.file("QUENDRAL.REC") + OTHERS_CAN_CHANGE + "\n");
    EXPECT_EQ(read_file(victim), "precious contents");
    EXPECT_TRUE(std::filesystem::is_symlink(shared.file("QUENDRAL.REC")));
}

// Whether a process of group `group` runs the program `name` (after its
// exec: the shell's own signal handlers are gone then).
bool group_runs(pid_t group, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string stat = read_file(entry.path().string() + "/stat");
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long parent = 0, process_group = 0;
        rest >> state >> parent >> process_group;
        std::size_t open = stat.find('(');
        if (process_group == group && stat.substr(open + 1, close - open - 1) == name) return true;
    }
    return false;
}

// Ctrl-C or Ctrl-\\ at the terminal reaches the whole process group, as the
// signal here does: it ends the command that hangs, and the run goes on to
// the next entry and the save.
TEST(Faults, CtrlCEndsTheCommandNotTheRun) {
    struct Case {
        int signal;
        const char* report;
    };
    const Case cases[] = {
        {SIGINT, "\n\a*** Error, Code: 130 ***\n: sleep 30: terminated by signal 2 (Interrupt)\n"},
        {SIGQUIT, "\n\a*** Error, Code: 131 ***\n: sleep 30: terminated by signal 3 (Quit)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        TempDir dir;
        write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 3, 6, 30, 0));
        write_file(dir.file("QUENDRAL.DAT"),
                   "PERD,echo daily >> ran.txt\n"
                   "AWS,sleep 30\n"
                   "AWS,echo after >> ran.txt\n");
        StartedProgram started =
            start_program(quendral_command({"-q"}), dir.path, {.env = {{"COMSPEC", std::nullopt}}});
        bool sleeping = false;
        for (int i = 0; i < 2000 && !(sleeping = group_runs(started.pid, "sleep")); ++i)
            usleep(5000);
        ASSERT_TRUE(sleeping);
        kill(-started.pid, c.signal);
        ProgramResult r = wait_program(started, 20000);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, c.report);
        EXPECT_EQ(read_file(dir.file("ran.txt")), "daily\nafter\n");
        EXPECT_EQ(read_file(dir.file("QUENDRAL.REC")).substr(0, 4),
                  record_bytes(local_today_day_number(), 0, 0, 0).substr(0, 4));
    }
}

TEST(Faults, UnrulyCommands) {
    TempDir dir;
    write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number(), 0, 0, 0));
    write_file(dir.file("QUENDRAL.DAT"),
               "AWS,kill -TERM $$\n"
               "AWS,exec >&- 2>&- <&-; exit 4\n"
               "AWS,head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2\n"
               "AWS,sleep 1; exit 0\n"
               "AWS,echo still here\n");
    ProgramResult r = run_quendral(dir.path, {"-q"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.out.size(), 3000000u + 11);
    EXPECT_EQ(r.out.substr(3000000), "still here\n");
    const std::string flood(3000000, '\0');
    EXPECT_EQ(
        r.err,
        "\n\a*** Error, Code: 143 ***\n: kill -TERM $$: terminated by signal 15 (Terminated)\n"
        "\n\a*** Error, Code: 4 ***\n: exec >&- 2>&- <&-; exit 4: exited with status 4\n" +
            flood);
    EXPECT_EQ(read_file(dir.file("QUENDRAL.REC")).size(), 16u);
}

// Every message the program can print in quiet mode, with what follows it.
bool only_own_messages(const std::string& err) {
    static const std::regex message(
        "\n\a("
        "(Invalid line format\\.|No command line to execute\\.|Invalid prefix code\\.|"
        "PER code requires a sub-code\\.|Invalid day of month value\\.|Invalid month value\\.|"
        "Unknown sub-code given with PER code\\.|DOP code requires a sub-code\\.|"
        "Invalid day of week value\\.|Invalid day of month\\.|Day of year not specified\\.|"
        "Invalid sub-code\\.)\n--> [^\n]*\n"
        "|Command line is too long:\n[^\n]*\n"
        "|\\*\\*\\* Error, Code: -?[0-9]+ \\*\\*\\*\n: [^\n]*\n)");
    auto begin = err.cbegin();
    std::smatch match;
    while (begin != err.cend()) {
        if (!std::regex_search(begin, err.cend(), match, message,
                               std::regex_constants::match_continuous))
            return false;
        begin = match[0].second;
    }
    return true;
}

// A record whose day comes after today ends the run before anything runs.
bool is_after_today(const std::string& record) {
    if (record.size() < 4) return false;
    uint32_t day = 0;
    for (int i = 3; i >= 0; --i) day = day << 8 | static_cast<unsigned char>(record[i]);
    return static_cast<int32_t>(day) > local_today_day_number();
}

void expect_survives(const TempDir& dir, const std::string& name) {
    const std::string record = read_file(dir.file("QUENDRAL.REC"));
    ProgramResult r = run_quendral(dir.path, {"-q"}, {.env = {{"COMSPEC", "/bin/true"}}});
    EXPECT_FALSE(r.hung) << name;
    if (is_after_today(record)) {
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_EQ(r.err, "\n\aThe clock is set before the last run; nothing was run.\n") << name;
        EXPECT_EQ(read_file(dir.file("QUENDRAL.REC")), record) << name;
        return;
    }
    EXPECT_EQ(r.exit_code, 0) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_TRUE(only_own_messages(r.err))
        << name << ": " << testing::PrintToString(r.err.substr(0, 300));
    EXPECT_EQ(read_file(dir.file("QUENDRAL.REC")).size(), 16u) << name;
}

TEST(Faults, RecordsOfEveryLengthWithRandomContents) {
    std::mt19937 random(2024);
    for (std::size_t length = 0; length <= 32; ++length) {
        for (int round = 0; round < 3; ++round) {
            TempDir dir;
            std::string bytes;
            for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(random()));
            write_file(dir.file("QUENDRAL.REC"), bytes);
            write_file(dir.file("QUENDRAL.DAT"),
                       "AWS,a\nPERD,b\nPERW3,c\nPERM31,d\nPERY2/29,e\nDOPW135,f\nDOPM1 15 31,g\n"
                       "DOPY12/25,h\n");
            expect_survives(dir, "record of " + std::to_string(length) + " bytes");
        }
    }
}

TEST(Faults, EventFilesOfRandomBytesAndPathologicalShapes) {
    std::mt19937 random(77);
    std::vector<std::pair<std::string, std::string>> files = {
        {"one line of a megabyte", "AWS," + std::string(1 << 20, 'x') + "\n"},
        {"a million commas", std::string(1000000, ',') + "\n"},
        {"no line feed at all", "PERD,cmd AWS,x DOPM1 15," + std::string(100000, 'y')},
        {"only carriage returns", std::string(100000, '\r')},
        {"NULs everywhere", std::string(100000, '\0')},
        {"NULs between entries", std::string("AWS,a\0b\n\0\0\nPERD\0,c\n", 20)},
        {"long sub-codes", "DOPM" + std::string(250, '1') + ",x\nPERY" + std::string(250, '9') +
                               ",x\nDOPW" + std::string(250, ' ') + ",x\n"},
    };
    for (int round = 0; round < 8; ++round) {
        std::string bytes;
        std::size_t size = 1000 + random() % 100000;
        while (bytes.size() < size) bytes.push_back(static_cast<char>(random()));
        files.emplace_back("random bytes " + std::to_string(round), bytes);
        std::string entries;
        const char* pieces[] = {"AWS", "PER", "DOP", "D",  "W",          "M",  "Y",
                                ",",   "/",   " ",   "\t", "\n",         "\r", "\x1a",
                                "1",   "31",  "12",  "-",  "99999999999"};
        while (entries.size() < size) entries += pieces[random() % std::size(pieces)];
        files.emplace_back("random entry pieces " + std::to_string(round), entries);
    }
    for (const auto& [name, bytes] : files) {
        TempDir dir;
        write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 0, 0, 0));
        write_file(dir.file("QUENDRAL.DAT"), bytes);
        expect_survives(dir, name);
    }
}

}  // namespace
