// The guard: one copy runs per directory, and no other user's lock holds a start off.
#include <algorithm>
#include <string>

#include "quendral.h"

// Where the directory is the user's alone (the user's own, not sticky), no
// one else can rename or remove the files in it, so the user's copies may
// replace the lock file there.
static bool directory_is_mine_alone(const FilePlace& lock) {
    const DirectoryFacts directory = platform_directory_facts(lock);
    return directory.mine && !directory.sticky;
}

static const char* const HELD_BY_ANOTHER = " is held by another user";
static const char* const OTHERS_FILE = " is another user's file";
// Looks at a lock file name that copies keep replacing before giving up.
static const int MOST_LOOKS = 8;

static bool is_same_file(const LockName& one, const LockName& other) {
    return one.exists && other.exists && one.device == other.device && one.inode == other.inode;
}

// Whether the name no longer holds the file a look found there: a copy
// replaced it between that look and the open, and the start looks again.
static bool replaced_since(const FilePlace& lock, const LockName& looked) {
    LockName now;
    std::string error;
    return platform_look_at_lock(lock, &now, &error) && !is_same_file(now, looked);
}

// The bytes of the old lock file (its note, up to the most a lock file
// holds) copied into the new one as they are, none when there is none to
// read, on the disk before the new file takes the name.
static bool copy_file_bytes(FileHandle from, FileHandle to) {
    const std::size_t size =
        from != NO_FILE ? std::min(platform_file_size(from), LOCK_FILE_MAX) : 0;
    unsigned char buffer[4096];
    for (std::size_t at = 0; at < size;) {
        long long n = platform_read_at(from, at, buffer, std::min(sizeof buffer, size - at));
        if (n <= 0 || !platform_write_at(to, at, buffer, static_cast<std::size_t>(n))) return false;
        at += static_cast<std::size_t>(n);
    }
    return platform_set_size(to, size) && platform_flush_data(to);
}

// What taking the guard came to: the open lock file when it is held.
struct GuardTry {
    Guard guard = Guard::unavailable;
    FileHandle file = NO_FILE;
    bool look_again = false;
};

static GuardTry unavailable(std::string* why, const std::string& words) {
    *why = words;
    return GuardTry{};
}

static GuardTry busy(FileHandle file) {
    platform_close(file);
    return GuardTry{.guard = Guard::busy};
}

// The new file that replaces the judged one: its name tells which file it
// replaces, so that copies replacing the same file meet there and one
// does it.
static FilePlace replacement_of(const FilePlace& lock, const LockName& judged) {
    const std::uint64_t which = judged.inode * 0x9E3779B97F4A7C15u ^ judged.device;
    return place_beside(lock, new_file_name(lock.name + ".", which));
}

// The new file, locked by this copy: made, or taken over from a copy cut
// off while it replaced the same file. A copy that holds it is at the
// replacement and will run: this one is busy.
static GuardTry lock_replacement(const FilePlace& fresh, const LockName& judged,
                                 const std::string& refused, std::string* why) {
    bool taken = false;
    std::string error;
    FileHandle file = platform_create_lock(fresh, &taken, &error);
    if (file == NO_FILE && !taken) return unavailable(why, refused);
    if (file == NO_FILE) {
        LockName left;
        if (!platform_look_at_lock(fresh, &left, &error) || !left.exists)
            return GuardTry{.look_again = true};
        // The replacement is done: the judged file came back to this name.
        if (is_same_file(left, judged)) return GuardTry{.look_again = true};
        if (left.regular && left.mine) file = platform_open_lock(fresh, &left, false, &error);
        if (file == NO_FILE && replaced_since(fresh, left)) return GuardTry{.look_again = true};
        if (file == NO_FILE) return unavailable(why, refused);
    }
    switch (platform_try_lock(file, &error)) {
    case LockTry::taken: return GuardTry{.guard = Guard::held, .file = file};
    case LockTry::by_a_copy: return busy(file);
    case LockTry::by_another:
    case LockTry::failed: break;
    }
    platform_close(file);
    return unavailable(why, refused);
}

// Puts a new lock file of the user's, already locked, in place of the one
// the look found (`judged`), keeping its bytes (`old`, when it could be
// opened). The two are exchanged in one step, and what came back must be
// the judged file; else the file that was at the name goes back and the
// start looks again. No lock that another user could hold serialises the
// copies here: they meet at the new file's name. When it cannot be done,
// the start is without a guard for the reason `refused`.
static GuardTry replace_lock_file(const FilePlace& lock, const LockName& judged, FileHandle old,
                                  const char* refused, std::string* why) {
    const FilePlace fresh = replacement_of(lock, judged);
    GuardTry result = lock_replacement(fresh, judged, lock.name + refused, why);
    if (result.guard != Guard::held) return result;
    const FileHandle file = result.file;
    std::string error;
    LockName now;
    if (!platform_look_at_lock(lock, &now, &error) || !is_same_file(now, judged)) {
        platform_remove_file(fresh);
        platform_close(file);
        return GuardTry{.look_again = true};
    }
    if (!copy_file_bytes(old, file) || !platform_exchange_files(fresh, lock)) {
        platform_remove_file(fresh);
        platform_close(file);
        return unavailable(why, lock.name + refused);
    }
    LockName back;
    if (platform_look_at_lock(fresh, &back, &error) && is_same_file(back, judged)) {
        platform_remove_file(fresh);
        return result;
    }
    if (platform_exchange_files(fresh, lock)) platform_remove_file(fresh);
    platform_close(file);
    return GuardTry{.look_again = true};
}

// Locks the open lock file that the look found at the name.
static GuardTry lock_opened(const FilePlace& lock, const LockName& name, FileHandle file,
                            std::string* why) {
    std::string error;
    GuardTry result;
    switch (platform_try_lock(file, &error)) {
    case LockTry::taken:
        // A copy that replaced the file meanwhile holds the new one.
        if (!platform_names_file(lock, file)) {
            result.look_again = true;
            break;
        }
        // A descriptor another user opened for writing while the file let
        // them can later take the lock a copy holds: where the directory is
        // the user's alone, the file goes, its bytes kept in a new one.
        // Where that fails, the file held is kept (the reason is not said).
        if (name.others_may_write && directory_is_mine_alone(lock)) {
            result = replace_lock_file(lock, name, file, "", why);
            if (result.guard != Guard::unavailable || result.look_again) break;
            result = GuardTry{};
        }
        if (!name.private_mode) platform_make_private(file);
        result.guard = Guard::held;
        result.file = file;
        return result;
    case LockTry::by_a_copy: result.guard = Guard::busy; break;
    case LockTry::by_another:
        // Another user opened the file while others could and holds a lock
        // on it: replaced where the directory is the user's alone.
        if (directory_is_mine_alone(lock)) {
            result = replace_lock_file(lock, name, file, HELD_BY_ANOTHER, why);
            break;
        }
        platform_make_private(file);
        *why = lock.name + HELD_BY_ANOTHER;
        break;
    case LockTry::failed: *why = lock.name + " cannot be locked (" + error + ")"; break;
    }
    platform_close(file);
    return result;
}

// One look at the name and what it leads to: a lock file made, the user's
// own opened and locked, another user's replaced where that is the user's
// to do. Only ever a regular file: a name that is anything else is looked
// at but never opened, so that no device or FIFO planted there is touched.
static GuardTry try_guard(const FilePlace& lock, std::string* why) {
    LockName name;
    std::string error;
    if (!platform_look_at_lock(lock, &name, &error))
        return unavailable(why, lock.name + " cannot be looked at (" + error + ")");
    if (!name.exists) {
        bool taken = false;
        FileHandle file = platform_create_lock(lock, &taken, &error);
        if (file == NO_FILE) {
            // A copy started at the same moment made it: looked at again.
            if (taken) return GuardTry{.look_again = true};
            return unavailable(why, lock.name + " cannot be made (" + error + ")");
        }
        name.private_mode = true;
        return lock_opened(lock, name, file, why);
    }
    if (!name.regular) return unavailable(why, lock.name + " is not a regular file");
    if (!name.mine) {
        if (!directory_is_mine_alone(lock)) return unavailable(why, lock.name + OTHERS_FILE);
        return replace_lock_file(lock, name, NO_FILE, OTHERS_FILE, why);
    }
    FileHandle file = platform_open_lock(lock, &name, false, &error);
    if (file == NO_FILE && replaced_since(lock, name)) return GuardTry{.look_again = true};
    if (file == NO_FILE)
        return unavailable(why, lock.name + (name.regular ? " cannot be opened (" + error + ")"
                                                          : std::string(" is not a regular file")));
    return lock_opened(lock, name, file, why);
}

// The file is kept: removing it again would let a copy that opened the old
// one and a copy that made a new one both hold "the" lock. The lock ends
// with the process, and commands never inherit it.
Guard take_guard(const FilePlace& lock, FileHandle* file, std::string* why) {
    *file = NO_FILE;
    for (int look = 0; look < MOST_LOOKS; ++look) {
        GuardTry result = try_guard(lock, why);
        if (result.look_again) continue;
        *file = result.file;
        return result.guard;
    }
    *why = lock.name + " keeps being replaced";
    return Guard::unavailable;
}

FileHandle open_lock_for_reading(const FilePlace& lock, bool* in_progress) {
    *in_progress = false;
    for (int look = 0; look < MOST_LOOKS; ++look) {
        LockName name;
        std::string error;
        if (!platform_look_at_lock(lock, &name, &error) || !name.exists || !name.regular ||
            !name.mine)
            return NO_FILE;
        FileHandle file = platform_open_lock(lock, &name, true, &error);
        if (file == NO_FILE && replaced_since(lock, name)) continue;
        if (file != NO_FILE) *in_progress = platform_lock_is_held(file);
        return file;
    }
    return NO_FILE;
}
