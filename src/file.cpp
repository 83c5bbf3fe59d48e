// The run record (four little-endian 32-bit fields), the directory of the
// run through which it is reached, and the event-file reader that streams
// QUENDRAL.DAT line by line.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "quendral.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUENDRAL_SSE2 1
#if defined(__GNUC__)
#include <immintrin.h>
#define QUENDRAL_AVX2 1
#endif
#endif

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
    std::size_t separator = path.rfind(PLATFORM_SEPARATOR);
    std::size_t name_at = separator == std::string::npos ? 0 : separator + 1;
    FilePlace place;
    place.path = path;
    place.name = path.substr(name_at);
    if (held_directory != NO_DIRECTORY && path.compare(0, name_at, held_directory_text) == 0 &&
        name_at == held_directory_text.size())
        place.directory = held_directory;
    return place;
}

// Whatever the record yields at once: a FIFO or device never makes the
// start wait.
bool read_run_record(const std::string& path, RunState& state) {
    unsigned char bytes[RECORD_SIZE];
    std::size_t length = 0;
    bool missing = false;
    FileHandle file = platform_open_for_reading(file_place(path), false, &missing);
    if (file == NO_FILE && !missing) return false;
    bool read = true;
    if (file != NO_FILE) {
        while (length < RECORD_SIZE) {
            long long n = platform_read(file, bytes + length, RECORD_SIZE - length);
            if (n < 0) read = false;
            if (n <= 0) break;
            length += static_cast<std::size_t>(n);
        }
        platform_close(file);
    }
    if (!read) return false;
    decode_run_record(bytes, length, state);
    return true;
}

static const char* const DATE_FAILED = "Unable to save today's date.";
static const char* const COUNT_FAILED = "Unable to save today's execution count.";

// A name of the form the save gives its new file, beside the record, that
// no one can guess.
static FilePlace new_file_beside(const FilePlace& record) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%016llx",
                  static_cast<unsigned long long>(platform_random()));
    std::string name(SAVE_PREFIX);
    name += suffix;
    name += SAVE_SUFFIX;
    FilePlace place = record;
    place.path.replace(place.path.size() - place.name.size(), place.name.size(), name);
    place.name = name;
    return place;
}

bool record_can_be_saved(const std::string& path) {
    FilePlace record = file_place(path);
    FileFacts facts = platform_file_facts(record);
    if (facts.exists) {
        FileHandle file = platform_open_for_writing(record);
        if (file == NO_FILE) return false;
        platform_close(file);
        return true;
    }
    // No record yet: the save makes its new file beside it, or the file
    // a dangling link names.
    return platform_can_create(facts.is_link ? platform_link_end(record) : new_file_beside(record));
}

// The normal save: the new record goes to a file of its own, reaches the
// disk, and only then replaces the old one, so a crash leaves one whole
// record or the other. The new file's name cannot be guessed, so no one
// can take it beforehand.
static bool save_by_replacing(const FilePlace& record, bool exists, const unsigned char* bytes) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        FilePlace name = new_file_beside(record);
        bool taken = false;
        FileHandle file = platform_create_new_file(name, exists ? &record : nullptr, &taken);
        if (file == NO_FILE) {
            if (taken) continue;
            return false;
        }
        bool stored = platform_write_at(file, 0, bytes, RECORD_SIZE) && platform_flush(file);
        platform_close(file);
        Replaced replaced = stored ? platform_replace_file(name, record) : Replaced::failed;
        if (replaced == Replaced::not_durable) fatal_error(COUNT_FAILED, 1);
        if (replaced == Replaced::done) return true;
        platform_remove_file(name);
        return false;
    }
    return false;
}

// A record the failing save made itself, removed again: a failed save
// leaves no record where there was none.
static const FilePlace* made_by_this_save = nullptr;

// The record rewritten where it is: for a record that a rename would not
// replace as the same file (a link, a device, a file of several names, a
// bind mount, another user's file, one with an access control list or
// extended attributes), and where the normal save failed.
[[noreturn]] static void fail_save(FileHandle file, const char* message) {
    if (file != NO_FILE) platform_close(file);
    if (made_by_this_save != nullptr) platform_remove_file(*made_by_this_save);
    fatal_error(message, 1);
}

static void save_in_place(FileHandle file, const FilePlace& record, const unsigned char* bytes) {
    if (file == NO_FILE) file = platform_open_for_writing(record);
    if (file == NO_FILE) fatal_error(DATE_FAILED, 1);
    // One write of all 16 bytes: a kill or a full disk between fields would
    // leave today's day with the old time and count. Its failure is that of
    // the first field, the date.
    if (!platform_write_at(file, 0, bytes, RECORD_SIZE)) fail_save(file, DATE_FAILED);
    if (!platform_set_size(file, RECORD_SIZE) || !platform_flush(file))
        fail_save(file, COUNT_FAILED);
    platform_close(file);
}

// No record yet: one is made by the normal save, else as a new file that
// is removed again when it cannot take the record; a dangling link gets
// the file it names.
static void save_new_record(const FilePlace& record, bool is_link, const unsigned char* bytes) {
    if (!is_link && save_by_replacing(record, false, bytes)) return;
    static FilePlace made;
    made = is_link ? platform_link_end(record) : record;
    bool taken = false;
    FileHandle file = platform_create_new_file(made, nullptr, &taken);
    if (file == NO_FILE) fatal_error(DATE_FAILED, 1);
    made_by_this_save = &made;
    save_in_place(file, made, bytes);
    made_by_this_save = nullptr;
}

void write_run_record(const std::string& path, const RunState& state) {
    unsigned char bytes[RECORD_SIZE];
    encode_run_record(state, bytes);
    FilePlace record = file_place(path);
    FileFacts facts = platform_file_facts(record);
    if (!facts.exists) return save_new_record(record, facts.is_link, bytes);
    // A save fails wherever rewriting the record would be refused.
    FileHandle old = platform_open_for_writing(record);
    if (old == NO_FILE) fatal_error(DATE_FAILED, 1);
    if (facts.replaceable) {
        platform_close(old);
        if (save_by_replacing(record, true, bytes)) return;
        old = NO_FILE;
    }
    save_in_place(old, record, bytes);
}

// Exactly the names the save makes: the prefix, 16 lower-case hex digits
// and the suffix.
static bool is_save_name(std::string_view name) {
    const std::size_t digits = 16;
    if (name.size() != SAVE_PREFIX.size() + digits + SAVE_SUFFIX.size() ||
        !name.starts_with(SAVE_PREFIX) || !name.ends_with(SAVE_SUFFIX))
        return false;
    std::string_view hex = name.substr(SAVE_PREFIX.size(), digits);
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

static const unsigned char END_OF_FILE_MARK = 26;  // Ctrl-Z

void open_event_handle(EventReader& r, FileHandle file) {
    r.file = file;
    r.pos = r.end = r.next_cr = r.next_nul = 0;
    r.stray_cr = r.plain_block = false;
    r.at_end = r.read_failed = r.started = r.utf8_mark = r.utf16_mark = false;
    r.marks = 0;
    r.line_number = 0;
    r.scan = best_line_scan();
}

bool open_event_file(EventReader& r, const std::string& path) {
    FileHandle file = platform_open_for_reading(file_place(path), true);
    if (file == NO_FILE) return false;
    open_event_handle(r, file);
    return true;
}

void close_event_file(EventReader& r) {
    if (r.file != NO_FILE) platform_close(r.file);
    r.file = NO_FILE;
}

// The first `byte` in [from, to), or `to`.
static std::size_t find_byte_before(const EventReader& r, std::size_t from, std::size_t to,
                                    unsigned char byte) {
    const void* found = std::memchr(r.buffer + from, byte, to - from);
    return found != nullptr
               ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - r.buffer)
               : to;
}

static std::size_t find_byte(const EventReader& r, std::size_t from, unsigned char byte) {
    return find_byte_before(r, from, r.end, byte);
}

// A byte-order mark is looked at once, at the very start of the file.
static void look_at_the_start(EventReader& r) {
    r.started = true;
    const unsigned char* b = r.buffer;
    if (r.end >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)))
        r.utf16_mark = true;
    else if (r.end >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        r.utf8_mark = true;
        r.pos = 3;
    }
}

// Whether a carriage return stands anywhere but directly before a line feed
// (one at the end counts: what follows it is not known yet). A plain loop
// over the block, which the compiler can turn into vector instructions.
static bool has_stray_cr(const unsigned char* bytes, std::size_t count) {
    unsigned char stray = 0;
    for (std::size_t i = 0; i + 1 < count; ++i)
        stray |= static_cast<unsigned char>((bytes[i] == '\r') & (bytes[i + 1] != '\n'));
    return stray != 0 || bytes[count - 1] == '\r';
}

// One pass of vector compares over a block maps its line feeds, so that
// finding the end of each short line takes no call and no new look at its
// bytes, and tells whether the block needs the slower looks below: `odd`
// whether it may hold a NUL or a Ctrl-Z, `stray` whether a carriage return
// stands anywhere but right before a line feed.
#ifdef QUENDRAL_SSE2
static uint64_t bits_equal(__m128i v, __m128i byte, std::size_t shift) {
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, byte)));
    return uint64_t{mask} << shift;
}

// What the map's words tell of the block's carriage returns so far.
struct MapState {
    uint64_t stray_bits = 0, last_cr = 0, last_lf = 0;
};

// Stores word `w` of the map, `lf` and `cr` the line feeds and carriage
// returns of its 64 bytes.
static inline void map_word(EventReader& r, MapState& m, std::size_t w, std::size_t words,
                            uint64_t lf, uint64_t cr) {
    if (w == words - 1 && r.end % 64 != 0) {  // bytes past the end are of no block
        uint64_t in_block = (uint64_t{1} << (r.end % 64)) - 1;
        lf &= in_block;
        cr &= in_block;
    }
    r.line_feeds[w] = lf;
    m.stray_bits |= m.last_cr & ~((m.last_lf >> 1) | (lf << 63));
    m.last_cr = cr;
    m.last_lf = lf;
}

// Closes the map after its last word; true when a carriage return stands
// alone. One in the block's last byte belongs to a line that goes on in
// the next block, which is copied: it does not count here.
static bool end_map(EventReader& r, MapState& m, std::size_t words) {
    r.line_feeds[words] = ~uint64_t{0};
    m.stray_bits |= m.last_cr & ~(m.last_lf >> 1) & ~(uint64_t{1} << ((r.end - 1) % 64));
    return m.stray_bits != 0;
}

static void map_block_sse2(EventReader& r, bool& odd, bool& stray) {
    const __m128i line_feed = _mm_set1_epi8('\n'), carriage_return = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128(), end_mark = _mm_set1_epi8(END_OF_FILE_MARK);
    __m128i odd_bytes = _mm_setzero_si128();
    const std::size_t words = (r.end + 63) / 64;
    MapState m;
    for (std::size_t w = 0; w < words; ++w) {
        uint64_t lf = 0, cr = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto* at = reinterpret_cast<const __m128i*>(r.buffer + 64 * w + 16 * i);
            __m128i v = _mm_loadu_si128(at);
            lf |= bits_equal(v, line_feed, 16 * i);
            cr |= bits_equal(v, carriage_return, 16 * i);
            odd_bytes = _mm_or_si128(
                odd_bytes, _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, end_mark)));
        }
        map_word(r, m, w, words, lf, cr);
    }
    odd = _mm_movemask_epi8(odd_bytes) != 0;
    stray = end_map(r, m, words);
}

#ifdef QUENDRAL_AVX2
// The same, 32 bytes at a time, on machines that have the instructions.
[[gnu::target("avx2")]] static uint64_t bits_equal_avx2(__m256i a, __m256i b, __m256i byte) {
    auto low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, byte)));
    auto high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, byte)));
    return uint64_t{low} | uint64_t{high} << 32;
}

[[gnu::target("avx2")]] static void map_block_avx2(EventReader& r, bool& odd, bool& stray) {
    const __m256i line_feed = _mm256_set1_epi8('\n'), carriage_return = _mm256_set1_epi8('\r');
    const __m256i nul = _mm256_setzero_si256(), end_mark = _mm256_set1_epi8(END_OF_FILE_MARK);
    __m256i odd_bytes = _mm256_setzero_si256();
    const std::size_t words = (r.end + 63) / 64;
    MapState m;
    for (std::size_t w = 0; w < words; ++w) {
        const unsigned char* bytes = r.buffer + 64 * w;
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
        odd_bytes = _mm256_or_si256(
            odd_bytes,
            _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpeq_epi8(a, nul), _mm256_cmpeq_epi8(a, end_mark)),
                _mm256_or_si256(_mm256_cmpeq_epi8(b, nul), _mm256_cmpeq_epi8(b, end_mark))));
        map_word(r, m, w, words, bits_equal_avx2(a, b, line_feed),
                 bits_equal_avx2(a, b, carriage_return));
    }
    odd = _mm256_movemask_epi8(odd_bytes) != 0;
    stray = end_map(r, m, words);
}
#endif

LineScan best_line_scan() {
#ifdef QUENDRAL_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return LineScan::map32;
#endif
    return LineScan::map16;
}

static void map_block(EventReader& r, bool& odd, bool& stray) {
#ifdef QUENDRAL_AVX2
    if (r.scan == LineScan::map32) return map_block_avx2(r, odd, stray);
#endif
    map_block_sse2(r, odd, stray);
}
#else
LineScan best_line_scan() {
    return LineScan::memchr;
}

static void map_block(EventReader&, bool& odd, bool& stray) {
    odd = stray = true;
}
#endif

// The first line feed at or after `from` (< r.end) by the block's map; at
// or past the block's end when it has none, as a word of ones closes the
// map, so no search needs a bound. A line of up to 64 bytes ends in the
// word it starts in or the next; that choice takes no branch, as one would
// be guessed wrong often in a file of lines of varied lengths.
static std::size_t mapped_line_feed(const uint64_t* line_feeds, std::size_t from) {
    std::size_t word = from / 64;
    uint64_t here = line_feeds[word] & (~uint64_t{0} << (from % 64));
    uint64_t in_next = here == 0;
    uint64_t bits = here | (line_feeds[word + 1] & (0 - in_next));
    word += in_next;
    while (bits == 0) bits = line_feeds[++word];
    return 64 * word + static_cast<std::size_t>(std::countr_zero(bits));
}

// The first line feed in [from, to), or `to`; from < to <= r.end.
static std::size_t next_line_feed(const EventReader& r, std::size_t from, std::size_t to) {
    if (r.scan != LineScan::memchr) return std::min(to, mapped_line_feed(r.line_feeds, from));
    return find_byte_before(r, from, to, '\n');
}

// A Ctrl-Z ends the block and the file; the first NUL and carriage return
// are found, and whether a carriage return stands alone.
static void look_for_odd_bytes(EventReader& r) {
    std::size_t mark = find_byte(r, r.pos, END_OF_FILE_MARK);
    if (mark < r.end) {
        r.end = mark;
        r.at_end = true;
    }
    r.next_cr = find_byte(r, r.pos, '\r');
    r.next_nul = find_byte(r, r.pos, '\0');
    r.stray_cr = r.next_cr < r.end && has_stray_cr(r.buffer + r.next_cr, r.end - r.next_cr);
}

// Reads the next block; false at the end of the file or after a read
// error, which the caller tells apart by `read_failed`. Each block is cut
// at a Ctrl-Z, which ends the file.
static bool read_block(EventReader& r) {
    while (r.pos >= r.end) {
        if (r.at_end) return false;
        r.pos = 0;
        long long n = platform_read(r.file, r.buffer, EVENT_BLOCK_SIZE);
        if (n < 0) r.read_failed = true;
        r.end = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (n <= 0) r.at_end = true;
        if (!r.started) look_at_the_start(r);
        bool odd = true, stray = true;
        if (r.scan != LineScan::memchr && r.end > 0) map_block(r, odd, stray);
        if (odd) {
            look_for_odd_bytes(r);
        } else {
            r.next_nul = r.end;
            r.stray_cr = stray;
            r.next_cr = stray ? find_byte(r, r.pos, '\r') : r.end;
        }
        r.plain_block = r.scan != LineScan::memchr && !r.stray_cr && r.next_nul >= r.end;
    }
    return true;
}

// Makes the next byte available.
static bool have_byte(EventReader& r) {
    return r.pos < r.end || read_block(r);
}

// Copies up to and including the next line feed, at most EVENT_PIECE_MAX
// characters, dropping carriage returns; returns the count. A carriage
// return that is not directly followed by the line feed marks the line.
static std::size_t read_piece(EventReader& r, char* piece, bool* line_ended) {
    std::size_t count = 0;
    bool pending_cr = false;
    *line_ended = false;
    while (count < EVENT_PIECE_MAX && have_byte(r)) {
        const unsigned char* start = r.buffer + r.pos;
        if (pending_cr && *start != '\n') r.marks |= LINE_HAD_CR;
        pending_cr = false;
        std::size_t span = std::min(r.end - r.pos, EVENT_PIECE_MAX - count);
        if (const void* lf = std::memchr(start, '\n', span))
            span = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - start) + 1;
        std::size_t plain = span;
        if (const void* cr = std::memchr(start, '\r', span))
            plain = static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - start);
        std::memcpy(piece + count, start, plain);
        count += plain;
        r.pos += plain;
        if (plain < span) {
            pending_cr = true;
            ++r.pos;  // carriage returns are dropped wherever they stand
            continue;
        }
        if (count > 0 && piece[count - 1] == '\n') {
            *line_ended = true;
            break;
        }
    }
    if (pending_cr) r.marks |= LINE_HAD_CR;
    return count;
}

// The rest of an overlong line is dropped: handled as an entry of its own,
// the tail of a long comment could run as a command. Returns whether more
// than the line's end was dropped.
static bool skip_rest_of_line(EventReader& r) {
    bool dropped = false;
    while (have_byte(r)) {
        std::size_t lf = find_byte(r, r.pos, '\n');
        for (std::size_t i = r.pos; i < lf && !dropped; ++i) dropped = r.buffer[i] != '\r';
        r.pos = lf;
        if (lf < r.end) {
            ++r.pos;
            break;
        }
    }
    return dropped;
}

// A piece is skipped when it is shorter than 4 characters with its line
// feed, or a comment.
static bool is_skipped(const char* piece, std::size_t length) {
    return length < 4 || piece[0] == ';';
}

// A whole line in the block, without a NUL and with no carriage return but
// one right before its line feed, is cut in place; returns nullptr for any
// other line, which is copied instead. In a block whose every carriage
// return stands before a line feed, only the line's last character needs
// a look.
static char* take_plain_line(EventReader& r, std::size_t* length) {
    if (r.next_nul < r.pos) r.next_nul = find_byte(r, r.pos, '\0');
    char* start = reinterpret_cast<char*>(r.buffer + r.pos);
    std::size_t reach = std::min(r.end - r.pos, EVENT_PIECE_MAX + 1);
    std::size_t k = next_line_feed(r, r.pos, r.pos + reach) - r.pos;  // the line feed's offset
    if (k == reach) return nullptr;
    char* lf = start + k;
    if (r.next_nul < r.pos + k) return nullptr;
    bool crlf = k > 0 && lf[-1] == '\r';
    if (r.stray_cr) {
        if (r.next_cr < r.pos) r.next_cr = find_byte(r, r.pos, '\r');
        if (r.next_cr < r.pos + k - (crlf ? 1 : 0)) return nullptr;
    }
    char* cut = lf;
    if (crlf) {
        cut = lf - 1;  // k characters once the carriage return is dropped
        *length = k;
    } else {
        if (k + 1 > EVENT_PIECE_MAX) return nullptr;
        *length = k + 1;
    }
    r.pos += k + 1;
    *cut = '\0';
    r.length = static_cast<std::size_t>(cut - start);
    return start;
}

// Any line, the hard ones included: read past a block's end, copied when
// it holds a NUL or a stray carriage return, overlong.
static char* next_event_line_in_full(EventReader& r) {
    for (;;) {
        if (!have_byte(r)) return nullptr;
        ++r.line_number;  // each piece starts a line: overlong tails are skipped
        r.marks = 0;
        std::size_t length = 0;
        if (char* line = take_plain_line(r, &length)) {
            if (is_skipped(line, length)) continue;
            return line;
        }
        bool line_ended = false;
        char* line = r.piece;
        std::size_t count = read_piece(r, line, &line_ended);
        if (count == EVENT_PIECE_MAX && !line_ended && skip_rest_of_line(r))
            r.marks |= LINE_TOO_LONG;
        line[count] = '\0';
        const void* nul = std::memchr(line, '\0', count);  // a NUL ends the line
        length =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - line) : count;
        if (nul != nullptr) r.marks |= LINE_HAD_NUL;
        if (is_skipped(line, length)) {
            bool odd = (r.marks & (LINE_HAD_NUL | LINE_HAD_CR)) != 0 && line[0] != ';';
            if (!r.report_skipped || !odd) continue;
            r.marks |= LINE_SKIPPED;
        }
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
        r.length = length;
        return line;
    }
}

// The common line, in a mapped block without a NUL or a stray carriage
// return and short enough to be whole, is cut here with the reader's
// fields kept in registers (a store through a char pointer could change
// any of them); anything else goes the whole way.
char* next_event_line(EventReader& r) {
    if (r.pos >= r.end || !r.plain_block) return next_event_line_in_full(r);
    std::size_t pos = r.pos;
    const std::size_t end = r.end;
    long number = r.line_number;
    for (;;) {
        std::size_t lf = mapped_line_feed(r.line_feeds, pos);
        std::size_t k = lf - pos;  // characters before the line feed
        char* start = reinterpret_cast<char*>(r.buffer + pos);
        if (lf >= end || k > EVENT_PIECE_MAX) break;
        bool crlf = k > 0 && start[k - 1] == '\r';
        if (!crlf && k == EVENT_PIECE_MAX) break;
        ++number;
        pos = lf + 1;
        std::size_t length = crlf ? k : k + 1;  // with its line feed, without the carriage return
        if (is_skipped(start, length)) {
            if (pos < end) continue;
            break;
        }
        char* cut = start + length - 1;
        r.pos = pos;
        r.line_number = number;
        r.marks = 0;
        r.length = length - 1;
        *cut = '\0';
        return start;
    }
    r.pos = pos;
    r.line_number = number;
    return next_event_line_in_full(r);
}

void open_event_file_or_end(EventReader& r, const std::string& path, int exit_code) {
    if (!open_event_file(r, path)) fatal_error("Unable to open " + path + " for input.", exit_code);
    // Entries that another user can write would run as this one.
    if (platform_others_can_change(r.file)) {
        close_event_file(r);
        fatal_error("Unable to open " + path + " for input: other users can change it.", exit_code);
    }
    have_byte(r);  // the first block tells the encoding
    if (r.utf16_mark) {
        close_event_file(r);
        fatal_error("Unable to read " + path + ": UTF-16 text is not supported.", exit_code);
    }
}

void end_on_read_error(const EventReader& r, const std::string& path, int exit_code) {
    if (r.read_failed) fatal_error("Unable to read " + path + ".", exit_code);
}

void read_event_entries(EventReader& r) {
    const uint64_t generation = run_days_generation();  // no command changes the run state
    while (char* line = next_event_line(r)) parse_event_line(line, r.length, generation);
}

void process_event_file(const std::string& path) {
    static EventReader reader;
    open_event_file_or_end(reader, path, 1);
    read_event_entries(reader);
    close_event_file(reader);
    end_on_read_error(reader, path, 1);
}
