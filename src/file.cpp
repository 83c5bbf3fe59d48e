// The run record (four little-endian 32-bit fields), the directory of the
// run through which it is reached, and the event-file reader, which reads
// QUENDRAL.DAT whole and cuts it into lines.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "quendral.h"
#include "test_entry_points.h"

// ---- run record -------------------------------------------------------------

void decode_run_record(const unsigned char* bytes, std::size_t length, RunState& state) {
    int32_t* fields[] = {&state.last_day_number, &state.last_hour, &state.last_minute,
                         &state.run_count};
    set_last_run_day(state, NEVER_RUN_DAY);
    state.last_hour = 0;
    state.last_minute = 0;
    std::size_t count = std::min(length, RECORD_SIZE) / 4;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = bytes + 4 * i;
        uint32_t value =
            uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        *fields[i] = static_cast<int32_t>(value);
    }
    // The date is derived only from a record read in full.
    if (count == 4) set_last_run_day(state, state.last_day_number);
}

void encode_run_record(const RunState& state, unsigned char bytes[RECORD_SIZE]) {
    const int32_t values[] = {state.today_day_number, state.now_hour, state.now_minute,
                              state.run_count};
    for (std::size_t i = 0; i < 4; ++i) {
        auto value = static_cast<uint32_t>(values[i]);
        for (std::size_t b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(value >> (8 * b));
    }
}

// ---- the run's directory ------------------------------------------------------

// The directory opened at the start and its text with the separator.
static DirHandle held_directory = NO_DIRECTORY;
static std::string held_directory_text;

void hold_run_directory(const std::string& directory) {
    held_directory = platform_open_directory(directory);
    held_directory_text = directory;
}

FilePlace file_place(const std::string& path) {
    const std::size_t name_at = path_name_start(path);
    FilePlace place;
    place.path = path;
    place.name = path.substr(name_at);
    if (held_directory != NO_DIRECTORY && path.compare(0, name_at, held_directory_text) == 0 &&
        name_at == held_directory_text.size())
        place.directory = held_directory;
    return place;
}

// How a file of the run is opened through its links.
enum class OpenFor { reading, reading_regular, writing };

// Opens the file as `how` says; given `link`, a link at the name is not followed.
static FileHandle open_in_way(const FilePlace& place, OpenFor how, bool* missing, bool* link) {
    if (how == OpenFor::writing) return platform_open_for_writing(place, link);
    return platform_open_for_reading(place, how == OpenFor::reading_regular, missing, link);
}

// The record or the event file opened only through links of the running
// user (or root) and only when the file opened is the one they lead to:
// another user could otherwise reset the record, have a root run cut or
// create a file of their choosing, or turn the event file to any root
// file. Another user's link is not followed even to look, as opening a
// device it names can do something. `*others` tells that such a link
// stood in the way; `*missing` that nothing is there.
static FileHandle open_through_own_links(const FilePlace& place, OpenFor how, bool* missing,
                                         bool* others) {
    *missing = false;
    *others = false;
    // Most names are no link: opened without following one, the file is
    // the one the name holds and nothing is left to check.
    bool link = false;
    FileHandle file = open_in_way(place, how, missing, &link);
    if (!link) return file;
    bool own = false;
    platform_link_end(place, &own);
    *others = !own;
    if (!own) return NO_FILE;
    file = open_in_way(place, how, missing, nullptr);
    if (file != NO_FILE && !platform_reached_through_own_links(place, file)) {
        platform_close(file);
        *others = true;
        return NO_FILE;
    }
    return file;
}

// Whatever the record yields at once: a FIFO or device never makes the
// start wait.
RecordRead read_run_record(const std::string& path, RunState& state, RecordBytes* read_bytes) {
    unsigned char bytes[RECORD_SIZE];
    std::size_t length = 0;
    bool missing = false;
    bool others = false;
    FileHandle file = open_through_own_links(file_place(path), OpenFor::reading, &missing, &others);
    if (others) return RecordRead::others_can_change;
    if (file == NO_FILE && !missing) return RecordRead::unreadable;
    bool read = true;
    if (file != NO_FILE) {
        if (platform_others_can_change(file)) {
            platform_close(file);
            return RecordRead::others_can_change;
        }
        while (length < RECORD_SIZE) {
            long long n = platform_read(file, bytes + length, RECORD_SIZE - length);
            if (n < 0) read = false;
            if (n <= 0) break;
            length += static_cast<std::size_t>(n);
        }
        platform_close(file);
    }
    if (!read) return RecordRead::unreadable;
    decode_run_record(bytes, length, state);
    if (read_bytes != nullptr) {
        *read_bytes = RecordBytes{};
        std::copy(bytes, bytes + length, read_bytes->bytes.begin());
        read_bytes->length = static_cast<uint8_t>(length);
    }
    return RecordRead::read;
}

std::string record_problem(RecordRead read, const std::string& path) {
    switch (read) {
    case RecordRead::read: return "";
    case RecordRead::unreadable: return "Unable to read " + path + ".";
    case RecordRead::others_can_change:
        return "Unable to read " + path + ": other users can change it.";
    }
    return "";
}

void read_run_record_or_end(const std::string& path, RunState& state, int exit_code,
                            RecordBytes* read_bytes) {
    const std::string problem = record_problem(read_run_record(path, state, read_bytes), path);
    if (!problem.empty()) fatal_error(problem, exit_code);
}

// The names a save gives its new file before it replaces the record.
static constexpr std::string_view SAVE_PREFIX = ".QUENDRAL.REC.";

static const char* const DATE_FAILED = "Unable to save today's date.";
static const char* const COUNT_FAILED = "Unable to save today's execution count.";

// A name of the form the save gives its new file, beside the record, that
// no one can guess.
static FilePlace new_file_beside(const FilePlace& record, uint64_t random = platform_random()) {
    return place_beside(record, new_file_name(SAVE_PREFIX, random));
}

// Opens the record for writing where it would be read.
static FileHandle open_record_for_writing(const FilePlace& record) {
    bool missing = false;
    bool others = false;
    return open_through_own_links(record, OpenFor::writing, &missing, &others);
}

// Attributes that a new file would not get: an access control list, or
// attributes of the user's own. The security modules' labels are given to
// every new file by the system's rules, so they do not count; a file whose
// attributes cannot be listed surely has some.
static bool has_attributes_a_new_file_lacks(const FilePlace& file) {
    std::vector<std::string> names;
    if (!platform_attribute_names(file, &names)) return true;
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return !name.starts_with("security."); });
}

// The one place that decides how the record is saved: the early check and
// the save both ask it. A new file replaces the record only where the
// rename leaves it the same file: a regular file of one name, not behind a
// link, whose owner a new file can be given and that has no attributes a
// new file would lack. Any other record is rewritten in place.
SaveDecision decide_save(const FilePlace& record) {
    SaveDecision save;
    save.place = record;
    save.facts = platform_file_facts(record);
    const FileFacts& facts = save.facts;
    if (!facts.exists && !facts.is_link) {
        save.way = SaveWay::new_record;
    } else if (!facts.exists) {
        bool own = false;
        save.place = platform_link_end(record, &own);
        save.way = own ? SaveWay::at_link_end : SaveWay::refused;
    } else {
        save.way = SaveWay::in_place;
        if (facts.is_link)
            save.why = SaveWhy::link;
        else if (!facts.is_regular)
            save.why = SaveWhy::not_regular;
        else if (facts.names != 1)
            save.why = SaveWhy::other_names;
        else if (!facts.mine && !platform_may_give_files_away())
            save.why = SaveWhy::others_file;
        else if (has_attributes_a_new_file_lacks(record))
            save.why = SaveWhy::attributes;
        else
            save.way = SaveWay::by_new_file;
    }
    return save;
}

// Whether a new file can be made at the place: one is made and removed.
static bool can_create(const FilePlace& file) {
    bool taken = false;
    FileHandle made = platform_create_new_file(file, nullptr, &taken);
    if (made == NO_FILE) return false;
    platform_close(made);
    platform_remove_file(file);
    return true;
}

bool record_can_be_saved(const std::string& path) {
    const FilePlace record = file_place(path);
    const SaveDecision save = decide_save(record);
    switch (save.way) {
    case SaveWay::by_new_file:
    case SaveWay::in_place: {
        FileHandle file = open_record_for_writing(record);
        if (file == NO_FILE) return false;
        platform_close(file);
        return true;
    }
    case SaveWay::new_record: return can_create(new_file_beside(record));
    case SaveWay::at_link_end: return can_create(save.place);
    case SaveWay::refused: return false;
    }
    return false;
}

// The normal save: the new record goes to a file of its own, reaches the
// disk, and only then replaces the old one (`like`, when there is one), so
// a crash leaves one whole record or the other. The new file's name cannot
// be guessed, so no one can take it beforehand. Returns whether it replaced
// the record; `*failure` tells of a rename that was made and not made durable.
static bool save_by_replacing(const FilePlace& record, const FileFacts* like,
                              const unsigned char* bytes, uint64_t random, const char** failure) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        // A name taken by someone else is drawn anew.
        FilePlace name = new_file_beside(record, attempt == 0 ? random : platform_random());
        bool taken = false;
        FileHandle file = platform_create_new_file(name, like, &taken);
        if (file == NO_FILE) {
            if (taken) continue;
            return false;
        }
        // The new file replaces the old one as the same file: its
        // permissions, its owner and its group, or it does not replace it.
        if (like != nullptr && !platform_give_owner(file, *like)) {
            platform_close(file);
            platform_remove_file(name);
            return false;
        }
        bool stored = platform_write_at(file, 0, bytes, RECORD_SIZE) && platform_sync_to_disk(file);
        platform_close(file);
        Replaced replaced = stored ? platform_replace_file(name, record) : Replaced::failed;
        if (replaced == Replaced::not_durable) *failure = COUNT_FAILED;
        if (replaced != Replaced::failed) return true;
        platform_remove_file(name);
        return false;
    }
    return false;
}

// A record that the failing save made itself (`made`) is removed again: a
// failed save leaves no record where there was none.
static const char* fail_save(FileHandle file, const char* message, bool made,
                             const FilePlace& record) {
    if (file != NO_FILE) platform_close(file);
    if (made) platform_remove_file(record);
    return message;
}

// The record rewritten where it is: for a record that a rename would not
// replace as the same file, and where the normal save failed (a bind
// mount, a full disk).
static const char* save_in_place(FileHandle file, const FilePlace& record,
                                 const unsigned char* bytes, bool made = false) {
    if (file == NO_FILE) file = open_record_for_writing(record);
    if (file == NO_FILE) return DATE_FAILED;
    // One write of all 16 bytes: a kill or a full disk between fields would
    // leave today's day with the old time and count. Its failure is that of
    // the first field, the date.
    if (!platform_write_at(file, 0, bytes, RECORD_SIZE))
        return fail_save(file, DATE_FAILED, made, record);
    if (!platform_set_size(file, RECORD_SIZE) || !platform_sync_to_disk(file))
        return fail_save(file, COUNT_FAILED, made, record);
    platform_close(file);
    return nullptr;
}

// A record made where there was none, removed again when it cannot take
// the record.
static const char* save_as_new_file(const FilePlace& record, const unsigned char* bytes) {
    bool taken = false;
    FileHandle file = platform_create_new_file(record, nullptr, &taken);
    if (file == NO_FILE) return DATE_FAILED;
    return save_in_place(file, record, bytes, true);
}

const char* write_run_record(const std::string& path, const RunState& state, uint64_t random) {
    unsigned char bytes[RECORD_SIZE];
    encode_run_record(state, bytes);
    const FilePlace record = file_place(path);
    const SaveDecision save = decide_save(record);
    const char* failure = nullptr;
    switch (save.way) {
    case SaveWay::by_new_file:
    case SaveWay::in_place: {
        // A save fails wherever rewriting the record would be refused.
        FileHandle old = open_record_for_writing(record);
        if (old == NO_FILE) return DATE_FAILED;
        if (save.way == SaveWay::in_place) return save_in_place(old, record, bytes);
        platform_close(old);
        if (save_by_replacing(record, &save.facts, bytes, random, &failure)) return failure;
        return save_in_place(NO_FILE, record, bytes);
    }
    case SaveWay::new_record:
        if (save_by_replacing(record, nullptr, bytes, random, &failure)) return failure;
        return save_as_new_file(record, bytes);
    case SaveWay::at_link_end: return save_as_new_file(save.place, bytes);
    case SaveWay::refused: return DATE_FAILED;
    }
    return DATE_FAILED;
}

// Exactly the names the save makes, or the guard when it replaces the lock
// file: the prefix, 16 lower-case hex digits and the suffix.
static bool is_save_name(std::string_view name) {
    static constexpr std::string_view LOCK_PREFIX = ".QUENDRAL.LCK.";
    std::string_view prefix = name.starts_with(LOCK_PREFIX) ? LOCK_PREFIX : SAVE_PREFIX;
    if (name.size() != prefix.size() + NEW_FILE_DIGITS + NEW_FILE_SUFFIX.size() ||
        !name.starts_with(prefix) || !name.ends_with(NEW_FILE_SUFFIX))
        return false;
    std::string_view hex = name.substr(prefix.size(), NEW_FILE_DIGITS);
    return std::all_of(hex.begin(), hex.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void remove_save_leftovers(const std::string& directory) {
    FilePlace here = file_place(directory + ".");
    for (const std::string& name : platform_directory_names(here)) {
        if (is_save_name(name)) platform_remove_own_file(file_place(directory + name));
    }
}

// ---- event file -------------------------------------------------------------

static const char END_OF_FILE_MARK = 26;  // Ctrl-Z

// Where the first `c` at or after the reader's place stands, or the file's end.
static std::size_t next_in_file(const EventReader& r, char c) {
    const void* at = std::memchr(r.bytes.get() + r.pos, c, r.end - r.pos);
    return at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - r.bytes.get())
                         : r.end;
}

// The whole file is read before its first entry runs, so that a command
// that rewrites it changes the next run, not this one. The bytes take the
// file's size and one byte more, which ends a last line without a line
// feed; a file that grows while it is read takes more as it comes, up to
// the limit.
bool read_event_handle(EventReader& r, FileHandle file) {
    r = EventReader{};
    const std::size_t size = platform_file_size(file);
    if (size > EVENT_FILE_MAX) {
        r.too_large = true;
        return false;
    }
    std::size_t room = size + 1;  // the bytes the buffer holds
    r.bytes = std::make_unique_for_overwrite<char[]>(room);
    platform_expect_filling(r.bytes.get(), room);
    std::size_t filled = 0;
    for (;;) {
        if (filled + 1 == room) {  // full: the file grew since its size was taken
            char more[4096];
            long long n = platform_read(file, more, sizeof more);
            if (n < 0) return false;
            if (n == 0) break;
            if (filled + static_cast<std::size_t>(n) > EVENT_FILE_MAX) {
                r.too_large = true;
                return false;
            }
            // An eighth more each time keeps the copies few.
            room = std::min(room + std::max(sizeof more, room / 8), EVENT_FILE_MAX + 1);
            auto grown = std::make_unique_for_overwrite<char[]>(room);
            std::memcpy(grown.get(), r.bytes.get(), filled);
            std::memcpy(grown.get() + filled, more, static_cast<std::size_t>(n));
            r.bytes = std::move(grown);
            filled += static_cast<std::size_t>(n);
            continue;
        }
        std::size_t wanted = std::min(room - 1 - filled, std::size_t{1} << 30);
        long long n = platform_read(file, r.bytes.get() + filled, wanted);
        if (n < 0) return false;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    r.bytes[filled] = '\0';
    const auto* b = reinterpret_cast<const unsigned char*>(r.bytes.get());
    if (filled >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)))
        r.utf16_mark = true;
    else if (filled >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        r.utf8_mark = true;
        r.pos = 3;
    }
    // A Ctrl-Z ends the file.
    const void* mark = std::memchr(r.bytes.get() + r.pos, END_OF_FILE_MARK, filled - r.pos);
    r.end = mark != nullptr
                ? static_cast<std::size_t>(static_cast<const char*>(mark) - r.bytes.get())
                : filled;
    r.next_cr = next_in_file(r, '\r');
    r.next_nul = next_in_file(r, '\0');
    return true;
}

// Entries that another user can write would run as this one: the file
// must be out of their hands, and so must every link on the way to it,
// checked as the record's are. Nothing is read through another user's link.
std::string read_event_file(EventReader& r, const std::string& path, int exit_code) {
    bool missing = false;
    bool others_link = false;
    FileHandle file =
        open_through_own_links(file_place(path), OpenFor::reading_regular, &missing, &others_link);
    const std::string cannot_open = "Unable to open " + path + " for input";
    const bool others = others_link || (file != NO_FILE && platform_others_can_change(file));
    if (others) {
        if (file != NO_FILE) platform_close(file);
        return cannot_open + ": other users can change it.";
    }
    if (file == NO_FILE && missing) fatal_error(cannot_open + ".", exit_code);
    if (file == NO_FILE) return cannot_open + ".";
    bool read = read_event_handle(r, file);
    platform_close(file);
    if (r.too_large)
        return "Unable to read " + path + ": larger than " + std::to_string(EVENT_FILE_MAX >> 20) +
               " MiB.";
    if (r.utf16_mark) return "Unable to read " + path + ": UTF-16 text is not supported.";
    if (!read) return "Unable to read " + path + ".";
    return "";
}

void open_event_file_or_end(EventReader& r, const std::string& path, int exit_code) {
    const std::string refusal = read_event_file(r, path, exit_code);
    if (!refusal.empty()) fatal_error(refusal, exit_code);
}

// A line is skipped when it is shorter than 4 characters with its line
// feed, or a comment.
static bool is_skipped(const char* line, std::size_t length) {
    return length < 4 || line[0] == ';';
}

// The characters of a line that holds a carriage return or is overlong,
// moved down over the carriage returns dropped before them: at most
// EVENT_LINE_MAX stay, so the line never outgrows the bytes it came from.
// Returns how many stay.
static std::size_t cut_line(EventReader& r, char* line, const char* stop) {
    const char* const end = r.bytes.get() + r.end;
    const char* const cr = r.bytes.get() + r.next_cr;
    // Those before the first carriage return stay where they are.
    std::size_t count =
        std::min(static_cast<std::size_t>(std::min(cr, stop) - line), EVENT_LINE_MAX);
    const char* in = line + count;
    while (in < stop && count < EVENT_LINE_MAX) {
        char c = *in++;
        if (c != '\r')
            line[count++] = c;
        else if (in == end || *in != '\n')  // a return not right before the line feed
            r.marks |= LINE_HAD_CR;
    }
    // The rest of an overlong line is dropped: handled as an entry of its
    // own, the tail of a long comment could run as a command.
    bool dropped = false;
    for (; in < stop; ++in) dropped = dropped || *in != '\r';
    if (dropped) r.marks |= LINE_TOO_LONG;
    return count;
}

// Each line is cut where it stands, ended by a NUL or its line feed's
// place. Most lines hold no carriage return and fit: they are left as they are.
char* next_event_line(EventReader& r) {
    char* const bytes = r.bytes.get();
    char* const end = bytes + r.end;
    while (r.pos < r.end) {
        ++r.line_number;
        r.marks = 0;
        char* const line = bytes + r.pos;
        char* const lf = static_cast<char*>(std::memchr(line, '\n', r.end - r.pos));
        char* const stop = lf != nullptr ? lf : end;  // the line's bytes before its line feed
        // Carriage returns and NULs are rare: the next of each is looked for
        // again only once the lines have passed it, so a file without them
        // is searched once, not each line.
        if (r.next_cr < r.pos) r.next_cr = next_in_file(r, '\r');
        if (r.next_nul < r.pos) r.next_nul = next_in_file(r, '\0');
        r.pos = lf != nullptr ? static_cast<std::size_t>(lf + 1 - bytes) : r.end;
        std::size_t length = static_cast<std::size_t>(stop - line);
        if (bytes + r.next_cr < stop || length >= EVENT_LINE_MAX) length = cut_line(r, line, stop);
        // Its length with the line feed, which a line too long for it lost.
        std::size_t counted = length + (lf != nullptr && length < EVENT_LINE_MAX ? 1 : 0);
        if (bytes + r.next_nul < stop) {
            if (const void* nul = std::memchr(line, '\0', length)) {
                length = counted = static_cast<std::size_t>(static_cast<const char*>(nul) - line);
                r.marks |= LINE_HAD_NUL;
            }
        }
        if (is_skipped(line, counted)) {
            bool odd = (r.marks & (LINE_HAD_NUL | LINE_HAD_CR)) != 0 && line[0] != ';';
            if (!r.report_skipped || !odd) continue;
            r.marks |= LINE_SKIPPED;
        }
        line[length] = '\0';
        r.length = length;
        return line;
    }
    return nullptr;
}

std::string process_event_file(const std::string& path, StartRun& run) {
    EventReader reader;
    open_event_file_or_end(reader, path, 1);
    ParseResult parsed;
    while (char* line = next_event_line(reader)) {
        error_report.line_number = reader.line_number;
        parse_entry_in_place(line, reader.length, parsed);
        if (!parsed.valid()) {
            line_error(parsed.finding.text, parsed.finding.message);
            continue;
        }
        std::string failure = run_if_due(run, parsed.entry, line);
        if (!failure.empty()) return failure;
    }
    // The user decides whether a command that was cut off runs again.
    if (run.cut_off_line == 0) tell_cut_off(run);
    return "";
}
