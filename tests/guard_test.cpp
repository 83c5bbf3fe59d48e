// Tests of the guard against what the user's other copies and other users
// do meanwhile: the lock file's mode changed during a run, locks another
// user holds on it and on the directory, and the lock files of shared,
// sticky and other users' directories.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "support.h"

namespace {

const uid_t ME = 65534, ALICE = 4242;
const std::string HELD_BY_ANOTHER =
    "Starting without a guard: .QUENDRAL.LCK is held by another user.\n";

std::string banner() {
    return "QUENDRAL 2.21 - Executes daily & periodic events.\n    Runs the due entries of "
           "QUENDRAL.DAT in this directory, then records the run.\n\n";
}

struct stat look_at(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

void wait_for_file(const std::string& path) {
    for (int i = 0; i < 2000 && !file_exists(path); ++i) usleep(5000);
    ASSERT_TRUE(file_exists(path)) << path;
}

// The "Next run" column of the plan's table row of the entry `entry`.
std::string next_run_of(const std::string& plan, const std::string& entry) {
    std::istringstream lines(plan);
    for (std::string line; std::getline(lines, line);)
        if (line.find(entry) != std::string::npos) return line.substr(line.rfind("  ") + 2);
    return "";
}

// A run's lock file made readable by all (`chmod -R go+rX`, as a user
// sharing the directory does) while the run holds it: a second start is
// still held off, and the daily entries run once. quendral-plan meanwhile
// says that a run is in progress and shows what a start after it runs,
// not the running copy's note as a cut-off run.
TEST(Guard, AChmodDuringARunLetsNoSecondStartIn) {
    TempDir dir;
    write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
    write_file(dir.file("QUENDRAL.DAT"),
               "PERD,echo first >> ran.txt; " + held_command() + "\nPERD,echo second >> ran.txt\n");
    StartedProgram first =
        start_program(quendral_command({"-q"}), dir.path, {.env = {{"COMSPEC", std::nullopt}}});
    wait_for_file(dir.file("started"));
    ASSERT_EQ(system(("chmod -R go+rX " + shell_quoted(dir.path)).c_str()), 0);
    ASSERT_EQ(look_at(dir.file(".QUENDRAL.LCK")).st_mode & 07777, 0644u);
    ProgramResult plan = run_plan(dir.path);
    ProgramResult second = run_quendral(dir.path);
    write_file(dir.file("go"), "");
    ProgramResult ended = wait_program(first);
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.err, banner() + BUSY);
    EXPECT_EQ(read_file(dir.file("ran.txt")), "first\nsecond\n");
    expect_plan_of_a_run_in_progress(plan);
    EXPECT_EQ(plan.err.find("cut off"), std::string::npos) << plan.err;
    EXPECT_NE(next_run_of(plan.out, "PERD,echo se"), "now") << plan.out;
    // The next start uses the same file, its own alone again.
    const ino_t inode = look_at(dir.file(".QUENDRAL.LCK")).st_ino;
    ProgramResult third = run_quendral(dir.path, {"-q"});
    EXPECT_EQ(third.exit_code, 0);
    EXPECT_EQ(third.err, "");
    EXPECT_EQ(read_file(dir.file("ran.txt")), "first\nsecond\n");
    EXPECT_EQ(look_at(dir.file(".QUENDRAL.LCK")).st_ino, inode);
    EXPECT_EQ(look_at(dir.file(".QUENDRAL.LCK")).st_mode & 07777, 0600u);
}

// A directory of the user's own, with its files, as `chmod -R go+rX`
// leaves it; the lock file readable by all.
void users_open_directory(const TempDir& dir, const std::string& events) {
    write_file(dir.file("QUENDRAL.REC"), record_bytes(local_today_day_number() - 1, 7, 5, 0));
    write_file(dir.file("QUENDRAL.DAT"), events);
    write_file(dir.file(".QUENDRAL.LCK"), "");
    for (const std::string& name : {dir.file("QUENDRAL.REC"), dir.file("QUENDRAL.DAT"),
                                    dir.file(".QUENDRAL.LCK"), dir.path}) {
        ASSERT_EQ(chown(name.c_str(), ME, ME), 0);
        ASSERT_EQ(chmod(name.c_str(), name == dir.path ? 0755 : 0644), 0);
    }
}

// Another user who opened the lock file while others could read it, and
// holds a lock on it and one on the directory, holds no start off: the
// user's copies started together run the daily entry once, guarded, and
// nothing says there is no guard. A lock that only a reader could take is
// not a running copy's; the file is replaced by one of the user's alone.
TEST(Guard, AnotherUsersLocksHoldNoStartOff) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to act as two other users";
    struct Case {
        const char* name;
        Held on_the_file;
        bool replaced;
    };
    const Case cases[] = {
        {"a read lock of the open file", Held::read_lock, true},
        {"a process's read lock", Held::process_read_lock, true},
        {"a shared flock", Held::shared_flock, false},
        {"an exclusive flock", Held::flock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        users_open_directory(dir, "PERD,echo daily >> ran.txt; " + held_command() + "\n");
        write_file(dir.file("ran.txt"), "");
        ASSERT_EQ(chown(dir.file("ran.txt").c_str(), ME, ME), 0);
        const std::string lock = dir.file(".QUENDRAL.LCK");
        const ino_t before = look_at(lock).st_ino;
        pid_t on_file = hold_lock_as(ALICE, lock, c.on_the_file);
        pid_t on_directory = hold_lock_as(ALICE, dir.path, Held::flock);
        ASSERT_GT(on_file, 0);
        ASSERT_GT(on_directory, 0);
        EXPECT_EQ(busy_of_copies_as_nobody(dir, 5), 4);
        end_holder(on_file);
        end_holder(on_directory);
        EXPECT_EQ(read_file(dir.file("ran.txt")), "daily\n");
        const struct stat after = look_at(lock);
        EXPECT_EQ(after.st_uid, ME);
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        EXPECT_EQ(after.st_ino != before, c.replaced);
        EXPECT_EQ(listing(dir.path),
                  (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.DAT", "QUENDRAL.REC", "go",
                                            "ran.txt", "started"}));
    }
}

// Whose the directory is decides what becomes of a lock file that is not
// the user's alone: only in the user's own directory that is not sticky
// is it replaced, its note (the bytes of a cut-off run's progress) copied
// into the new one. Elsewhere the user's own lock file is set back to
// 0600, a lock that only a reader could take means starting without a
// guard, and a colleague's lock file and note are not taken over.
TEST(Guard, WhoseTheDirectoryIsDecidesAReplacement) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to act as two other users";
    struct Case {
        const char* name;
        uid_t directory_owner;
        mode_t directory_mode;
        uid_t lock_owner;
        bool read_locked_by_alice;
        bool with_a_cut_off_run;
        std::string without_guard;  // what a quiet start says
        bool replaced;
    };
    const Case cases[] = {
        {"another user's directory, not sticky", ALICE, 0777, ME, true, false, HELD_BY_ANOTHER,
         false},
        {"the user's own sticky directory", ME, 01777, ME, true, false, HELD_BY_ANOTHER, false},
        {"an own 0644 lock file in a shared sticky directory", 0, 01777, ME, false, false, "",
         false},
        {"a replacement keeps the note", ME, 0755, ME, true, true, "", true},
        {"a colleague's directory and lock file", ALICE, 0777, ALICE, false, true,
         "Starting without a guard: .QUENDRAL.LCK is another user's file.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string lock = dir.file(".QUENDRAL.LCK");
        users_open_directory(dir, "PERD,echo one >> ran.txt\nPERD,echo two >> ran.txt; " +
                                      held_command() + "\nPERD,echo three >> ran.txt\n");
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        const Launch nobody{.env = {{"COMSPEC", std::nullopt}}, .as_nobody = true};
        if (c.with_a_cut_off_run) {
            // The run is cut off in its second command, its note left.
            ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
            StartedProgram cut = start_program(quendral_command({"-q"}, true), dir.path, nobody);
            wait_for_file(dir.file("started"));
            kill(-cut.pid, SIGKILL);
            wait_program(cut);
            ASSERT_EQ(read_file(dir.file("ran.txt")), "one\ntwo\n");
        }
        write_file(dir.file("go"), "");
        ASSERT_EQ(chown(lock.c_str(), c.lock_owner, c.lock_owner), 0);
        ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
        ASSERT_EQ(chown(dir.path.c_str(), c.directory_owner, c.directory_owner), 0);
        ASSERT_EQ(chmod(dir.path.c_str(), c.directory_mode), 0);
        const std::string note = read_file(lock);
        const ino_t before = look_at(lock).st_ino;
        pid_t holder = c.read_locked_by_alice ? hold_lock_as(ALICE, lock, Held::read_lock) : 0;
        ASSERT_GE(holder, 0);
        ProgramResult r = run_program(quendral_command({"-q"}, true), dir.path, nobody);
        if (holder > 0) end_holder(holder);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.rfind(c.without_guard, 0), 0u) << r.err;
        if (c.without_guard.empty()) {
            EXPECT_EQ(r.err.find("without a guard"), std::string::npos) << r.err;
        }
        const struct stat after = look_at(lock);
        EXPECT_EQ(after.st_ino != before, c.replaced);
        EXPECT_EQ(after.st_uid, c.lock_owner);
        if (c.lock_owner == ME) {
            EXPECT_EQ(after.st_mode & 07777, 0600u);
        } else {
            EXPECT_EQ(after.st_mode & 07777, 0644u);
            EXPECT_EQ(read_file(lock), note);
        }
        // The finished run's entries once each, the one it was cut off in
        // not again; without the note the cut-off run is run again whole.
        const bool finished = c.with_a_cut_off_run && c.lock_owner == ME;
        EXPECT_EQ(read_file(dir.file("ran.txt")), !c.with_a_cut_off_run ? "one\ntwo\nthree\n"
                                                  : finished            ? "one\ntwo\nthree\n"
                                                             : "one\ntwo\none\ntwo\nthree\n");
        EXPECT_EQ(listing(dir.path),
                  (std::vector<std::string>{".QUENDRAL.LCK", "QUENDRAL.DAT", "QUENDRAL.REC", "go",
                                            "ran.txt", "started"}));
    }
}

// Another user who opened the lock file for writing while the user had
// let others write it (`chmod -R go+rwX`, a group-shared directory) could
// later take the very lock a running copy holds. The next start replaces
// such a file where the directory is the user's alone, so a lock taken
// afterwards through that descriptor holds no start off.
TEST(Guard, AWriterOfAnOpenedUpLockFileHoldsNoLaterStartOff) {
    if (!running_as_root()) GTEST_SKIP() << "needs root to act as two other users";
    TempDir dir;
    users_open_directory(dir, "AWS,echo ran >> ran.txt\n");
    const std::string lock = dir.file(".QUENDRAL.LCK");
    ASSERT_EQ(chmod(lock.c_str(), 0666), 0);
    int opened[2], go[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t alice = fork();
    if (alice == 0) {
        if (setgid(ALICE) != 0 || setuid(ALICE) != 0) _exit(99);
        const int fd = open(lock.c_str(), O_RDWR | O_NONBLOCK);
        char ok = fd >= 0 ? 'y' : 'n';
        if (write(opened[1], &ok, 1) != 1 || read(go[0], &ok, 1) != 1) _exit(1);
        ok = take_guard_lock(fd) ? 'y' : 'n';
        if (write(opened[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char ok = 'n';
    ASSERT_EQ(read(opened[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    const Launch nobody{.env = {{"COMSPEC", std::nullopt}}, .as_nobody = true};
    ProgramResult first = run_program(quendral_command({"-q"}, true), dir.path, nobody);
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(read(opened[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    ProgramResult second = run_program(quendral_command({"-q"}, true), dir.path, nobody);
    end_holder(alice);
    for (int fd : {opened[0], opened[1], go[0], go[1]}) close(fd);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(read_file(dir.file("ran.txt")), "ran\nran\n");
    EXPECT_EQ(look_at(lock).st_uid, ME);
    EXPECT_EQ(look_at(lock).st_mode & 07777, 0600u);
}

}  // namespace
