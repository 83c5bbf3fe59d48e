// A run's progress and how the next start finishes it: the note in the lock
// file (format, reading, writing, taking back, clearing), the finishing rules.
#include <algorithm>
#include <string>
#include <vector>

#include "quendral.h"
#include "test_entry_points.h"

// ---- the note's format ----------------------------------------------------------

// The lock file holds two header slots, each in a sector of its own, and the
// lists of entries they point at. A run writes its note into the slot that
// does not hold the note it read, with a higher sequence number, so that
// until the new header is whole on the disk the old one still reads as it
// was; a reader takes the newer of the two headers that are whole. All
// numbers are little-endian.
//
// Header: "QNT2", live, the lengths of base and last, base, last, target
// (16 bytes each), where its list starts, the note's generation, its
// sequence number, the length and checksum of the entries it carries over
// from a cut-off run (they are written before it, with the first entry of
// its own, and a header whose carried entries are not on the disk is not
// whole), and a checksum of the bytes before it.
// Entry: its state ('S' started, 'E' ended: outside the checksum, so that
// noting the end rewrites one byte), the text's length, where its command
// line starts, its occurrence, the generation, a checksum of those and the
// text, then the text. An entry of another generation or with a wrong
// checksum ends the list: the stale records of an earlier note, or one
// that a crash cut short before its command began.
//
// The first start reserves room for two lists of LIST_ROOM bytes (50 entries
// of 140-character lines, some 130 of 40 characters), so that a disk that
// fills up later still takes the notes of a real event file: a run's list
// starts in the first room unless the live note it finishes lies there, and
// it grows past its room (and the file) only for a larger file.
static constexpr unsigned char NOTE_MAGIC[4] = {'Q', 'N', 'T', '2'};
static constexpr std::size_t HEADER_SIZE = 80;
static constexpr std::size_t SLOT_SPACING = 512;
static constexpr std::size_t ENTRY_HEAD = 20;
static constexpr std::size_t LISTS_AT = 2 * SLOT_SPACING;
static constexpr std::size_t LIST_ROOM = 8192;
static constexpr std::size_t NOTE_RESERVE = LISTS_AT + 2 * LIST_ROOM;

static void put_u16(unsigned char* at, std::size_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

static void put_u32(unsigned char* at, std::size_t value) {
    for (int b = 0; b < 4; ++b) at[b] = static_cast<unsigned char>(value >> (8 * b));
}

static uint32_t get_u32(const unsigned char* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

static std::size_t get_u16(const unsigned char* at) {
    return std::size_t{at[0]} | std::size_t{at[1]} << 8;
}

// FNV-1a: enough to tell a record a crash cut short.
static uint32_t checksum(const unsigned char* bytes, std::size_t length,
                         uint32_t sum = 2166136261u) {
    for (std::size_t i = 0; i < length; ++i) sum = (sum ^ bytes[i]) * 16777619u;
    return sum;
}

static uint32_t checksum(std::string_view bytes) {
    return checksum(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

static RecordBytes get_record(const unsigned char* at, std::size_t length) {
    RecordBytes record;
    std::copy(at, at + length, record.bytes.begin());
    record.length = static_cast<uint8_t>(length);
    return record;
}

// The header of a note; a cleared one holds only its sequence number and
// generation, which the next note's differs from.
static std::string encode_header(const RunNote& note) {
    unsigned char head[HEADER_SIZE] = {};
    std::copy(NOTE_MAGIC, NOTE_MAGIC + 4, head);
    head[4] = note.live ? 1 : 0;
    if (note.live) {
        head[5] = note.base.length;
        head[6] = note.last.length;
        std::copy(note.base.bytes.begin(), note.base.bytes.end(), head + 8);
        std::copy(note.last.bytes.begin(), note.last.bytes.end(), head + 24);
        std::copy(note.target.bytes.begin(), note.target.bytes.end(), head + 40);
        put_u32(head + 56, note.entries_at);
        put_u32(head + 68, note.carried_length);
        put_u32(head + 72, note.carried_sum);
    }
    put_u32(head + 60, note.generation);
    put_u32(head + 64, note.sequence);
    put_u32(head + 76, checksum(head, 76));
    return std::string(reinterpret_cast<const char*>(head), sizeof head);
}

// The header in the slot, when it is whole.
static bool decode_header(const unsigned char* head, RunNote* note) {
    if (!std::equal(NOTE_MAGIC, NOTE_MAGIC + 4, head) || head[4] > 1 || head[5] > RECORD_SIZE ||
        head[6] > RECORD_SIZE || get_u32(head + 76) != checksum(head, 76))
        return false;
    note->live = head[4] == 1;
    note->base = get_record(head + 8, head[5]);
    note->last = get_record(head + 24, head[6]);
    note->target = get_record(head + 40, RECORD_SIZE);
    note->entries_at = get_u32(head + 56);
    note->generation = get_u32(head + 60);
    note->sequence = get_u32(head + 64);
    note->carried_length = get_u32(head + 68);
    note->carried_sum = get_u32(head + 72);
    return true;
}

static void put_entry(std::string& out, const NotedEntry& entry, uint32_t generation) {
    unsigned char head[ENTRY_HEAD] = {};
    head[0] = entry.ended ? 'E' : 'S';
    put_u16(head + 2, entry.text.size());
    put_u16(head + 4, entry.command_at);
    put_u32(head + 8, entry.occurrence);
    put_u32(head + 12, generation);
    const auto* text = reinterpret_cast<const unsigned char*>(entry.text.data());
    put_u32(head + 16, checksum(text, entry.text.size(), checksum(head + 2, 14)));
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    out += entry.text;
}

// The entries of the note's generation in `list`, up to the first that is
// not whole; false when the entries it carries over are not all there.
static bool decode_list(const std::string& list, RunNote* note) {
    if (note->carried_length > list.size() ||
        checksum(std::string_view(list).substr(0, note->carried_length)) != note->carried_sum)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(list.data());
    std::size_t at = 0;
    while (list.size() - at >= ENTRY_HEAD) {
        const unsigned char* head = b + at;
        std::size_t length = get_u16(head + 2);
        if (length > list.size() - at - ENTRY_HEAD || get_u32(head + 12) != note->generation ||
            get_u32(head + 16) != checksum(head + ENTRY_HEAD, length, checksum(head + 2, 14)))
            break;
        NotedEntry entry;
        entry.text.assign(list, at + ENTRY_HEAD, length);
        entry.command_at = std::min(get_u16(head + 4), length);
        entry.occurrence = get_u32(head + 8);
        entry.ended = head[0] == 'E';
        note->entries.push_back(std::move(entry));
        at += ENTRY_HEAD + length;
    }
    note->end = note->entries_at + at;
    return true;
}

static bool is_newer(uint32_t sequence, uint32_t than) {
    return static_cast<int32_t>(sequence - than) > 0;
}

// ---- reading the note -----------------------------------------------------------

// The headers are read first: a start that finds no live note reads no more.
RunNote read_run_note(FileHandle lock) {
    RunNote found;
    found.file_size = platform_file_size(lock);
    unsigned char heads[SLOT_SPACING + HEADER_SIZE] = {};
    const long long got = platform_read_at(lock, 0, heads, sizeof heads);
    const std::size_t have = got > 0 ? static_cast<std::size_t>(got) : 0;
    RunNote slot[2];
    bool whole[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * SLOT_SPACING;
        whole[i] = have >= at + HEADER_SIZE && decode_header(heads + at, &slot[i]);
        slot[i].slot = i;
        slot[i].file_size = found.file_size;
    }
    const int newer = whole[0] && whole[1] && is_newer(slot[1].sequence, slot[0].sequence) ? 1
                      : whole[0]                                                           ? 0
                                                                                           : 1;
    for (int i : {newer, 1 - newer}) {
        if (!whole[i]) continue;
        RunNote& note = slot[i];
        note.other_generation = slot[1 - i].generation;
        if (!note.live) return note;
        const std::size_t end = std::min(found.file_size, LOCK_FILE_MAX);
        std::string list(note.entries_at < end ? end - note.entries_at : 0, '\0');
        const long long n = platform_read_at(lock, note.entries_at, list.data(), list.size());
        list.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (decode_list(list, &note)) return note;
        note.entries.clear();
    }
    return found;
}

// ---- writing it ---------------------------------------------------------------

// The note this run keeps, and where its next entry goes.
static struct {
    FileHandle lock = NO_FILE;
    RunNote note;         // this run's header as it is written
    std::string header;   // encoded, written with the first entry
    std::string carried;  // the entries of the first write before its own
    std::size_t next_at = 0;
    std::size_t running_at = 0;  // the state byte of the entry that runs
    bool written = false;
    bool running = false;  // an entry is noted as started and has not ended
    bool first = false;    // the entry that runs came with the run's first write
    int clear_slot = -1;   // the slot whose live header the clear sets back
    RunNote cleared;       // that header as the clear writes it
} progress;

static bool write_note_bytes(std::size_t offset, std::string_view bytes) {
    return platform_write_at(progress.lock, offset,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The note's generation ties its entries to its header: it differs from
// those of both headers in the file, whose stale entries may follow its own.
// It comes from the start's one random draw.
static uint32_t note_generation(const RunNote& read, uint64_t random) {
    auto generation = static_cast<uint32_t>(random);
    while (generation == read.generation || generation == read.other_generation) ++generation;
    return generation;
}

// The live note whose header the clear sets back once the record is saved.
static void set_to_clear(const RunNote& note) {
    progress.clear_slot = note.slot;
    progress.cleared = RunNote{};
    progress.cleared.sequence = note.sequence;
    progress.cleared.generation = note.generation;
}

void keep_progress(FileHandle lock, const RunNote& read, const RecordBytes& on_disk,
                   const StartRun& run, uint64_t random) {
    progress = {};
    progress.lock = lock;
    if (lock == NO_FILE) return;
    // Zeros, not a hole: the blocks are taken now. What is there stays.
    if (read.file_size < NOTE_RESERVE)
        write_note_bytes(read.file_size, std::string(NOTE_RESERVE - read.file_size, '\0'));
    RunNote& mine = progress.note;
    mine.live = true;
    mine.base = on_disk;
    mine.last = run.cut.finishing ? read.target : on_disk;
    encode_run_record(run.days.state, mine.target.bytes.data());
    mine.target.length = RECORD_SIZE;
    mine.generation = note_generation(read, random);
    mine.slot = read.slot == 0 ? 1 : 0;
    mine.sequence = read.slot >= 0 ? read.sequence + 1 : 1;
    if (run.cut.finishing)
        for (const NotedEntry& entry : carried_entries(read, run.days))
            put_entry(progress.carried, entry, mine.generation);
    mine.carried_length = progress.carried.size();
    mine.carried_sum = checksum(progress.carried);
    // The first write stays clear of the list of the live note it replaces.
    mine.entries_at = LISTS_AT;
    const std::size_t first_end = LISTS_AT + progress.carried.size() + ENTRY_HEAD + EVENT_LINE_MAX;
    if (read.live && read.entries_at < first_end && read.end > LISTS_AT)
        mine.entries_at = std::max(LISTS_AT + LIST_ROOM, read.end);
    progress.header = encode_header(mine);
    progress.next_at = mine.entries_at;
    if (read.live) set_to_clear(read);
}

bool note_started(const NotedEntry& entry) {
    if (progress.lock == NO_FILE) return true;
    std::string bytes;
    if (!progress.written) bytes = progress.carried;
    progress.running_at = progress.next_at + bytes.size();
    put_entry(bytes, entry, progress.note.generation);
    if (progress.next_at + bytes.size() > LOCK_FILE_MAX) return false;
    // The entries go out before the header that makes them count; a header
    // whose carried entries are lost is not whole.
    progress.first = !progress.written;
    progress.running = true;
    bool stored = write_note_bytes(progress.next_at, bytes) &&
                  (progress.written ||
                   write_note_bytes(progress.note.slot * SLOT_SPACING, progress.header)) &&
                  platform_flush_data(progress.lock);
    progress.next_at += bytes.size();
    progress.written = true;
    set_to_clear(progress.note);
    return stored;
}

// After the run's first write, its header is spoilt and the note it read
// counts again; after a later one, the entry's record.
void take_back_note() {
    if (!progress.running) return;
    progress.running = false;
    const std::size_t at = progress.first ? progress.note.slot * SLOT_SPACING : progress.running_at;
    write_note_bytes(at, std::string(progress.first ? HEADER_SIZE : ENTRY_HEAD, '\0'));
    platform_flush_data(progress.lock);
}

// A lost end only names a command that ran whole as cut off: nothing runs twice.
void note_ended() {
    if (!progress.running) return;
    progress.running = false;
    write_note_bytes(progress.running_at, "E");
}

bool progress_noted() {
    return progress.written;
}

// Once the record is saved, the note is stale whether or not this lands.
void clear_progress() {
    if (progress.lock == NO_FILE || progress.clear_slot < 0) return;
    write_note_bytes(progress.clear_slot * SLOT_SPACING, encode_header(progress.cleared));
}

// ---- finishing a cut-off run ----------------------------------------------------

// The days of a run of today after the last run that `record` holds.
static RunDays days_after(const RecordBytes& record, const RunState& today) {
    RunState s = today;
    decode_run_record(record.bytes.data(), record.length, s);
    return run_days_of(s);
}

CutRun cut_run_of(const RunNote& note, const RecordBytes& on_disk, const RunState& today) {
    CutRun cut;
    cut.finishing = note.live && note.base == on_disk;
    if (!cut.finishing) return cut;
    cut.from_base = days_after(note.base, today);
    cut.from_last = days_after(note.last, today);
    for (const NotedEntry& entry : note.entries) {
        cut.started.emplace(entry.text, entry.occurrence);
        if (!entry.ended) cut.cut_off = entry;
    }
    return cut;
}

CutRun take_last_run(const RunNote& note, const RecordBytes& on_disk, RunState& state) {
    CutRun cut = cut_run_of(note, on_disk, state);
    if (cut.finishing) decode_run_record(note.target.bytes.data(), note.target.length, state);
    update_run_count(state);
    return cut;
}

// Due from the cut-off run's record or from the last run it went by: what
// that run had to run. A fixed-day entry is due only on a listed day that
// is not the last run's; on a later day than the cut-off run's it is due
// since that run as well, so it is never made up on another day.
static bool due_for_cut_run(const CutRun& cut, const Entry& e) {
    return due_in_run(cut.from_base, e) == Due::yes || due_in_run(cut.from_last, e) == Due::yes;
}

bool may_start(const StartRun& run, const Entry& e, Due due) {
    return due == Due::yes || (run.cut.finishing && due_for_cut_run(run.cut, e));
}

bool start_runs(StartRun& run, const Entry& e, Due due, const char* line, NotedEntry* noted) {
    // Identical lines share what is due, so each is known by its count among
    // the lines that may run.
    entry_line_text(line, e, noted->text);
    noted->command_at = static_cast<std::size_t>(e.command.data() - line);
    noted->occurrence = run.seen[noted->text]++;
    noted->ended = false;
    const bool runs =
        due == Due::yes || run.cut.started.count({noted->text, noted->occurrence}) == 0;
    const std::optional<NotedEntry>& cut_off = run.cut.cut_off;
    if (cut_off && run.cut_off_line == 0 && cut_off->text == noted->text &&
        cut_off->occurrence == noted->occurrence) {
        run.cut_off_line = error_report.line_number;
        run.cut_off_runs = runs;
    }
    return runs;
}

std::vector<NotedEntry> carried_entries(const RunNote& note, const RunDays& days) {
    std::vector<NotedEntry> carried;
    for (const NotedEntry& entry : note.entries) {
        ParsedLine parsed;
        // Due again since the cut-off run, it is owed anew and counts only
        // when this run starts it.
        const ParseResult& found = parse_entry(entry.text, &parsed);
        if (found.valid() && due_in_run(days, found.entry) == Due::yes) continue;
        carried.push_back(entry);
        carried.back().ended = true;
    }
    return carried;
}

std::string_view cut_off_command(const CutRun& cut) {
    return cut.cut_off ? std::string_view(cut.cut_off->text).substr(cut.cut_off->command_at)
                       : std::string_view();
}

void tell_cut_off(const StartRun& run) {
    const std::string_view command = cut_off_command(run.cut);
    if (command.empty() || run.cut_off_runs) return;
    // In the journal the line of the entry tells which it was.
    const std::initializer_list<std::string_view> message = {
        "Cut off while it ran, not run again:\n", command, "\n"};
    if (run.cut_off_line != 0)
        print_entry_error(message);
    else
        print_error(message);
}
