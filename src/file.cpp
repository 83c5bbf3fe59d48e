// The run record (four little-endian 32-bit fields) and the event-file
// reader that streams QUENDRAL.DAT line by line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "quendral.h"

// ---- run record -------------------------------------------------------------

static int32_t* record_fields[] = {&run.last_day_number, &run.last_hour, &run.last_minute,
                                   &run.run_count};

void decode_run_record(const unsigned char* bytes, std::size_t length) {
    run.last_day = 1;
    run.last_month = 1;
    run.last_year = 1900;
    run.last_day_number = NEVER_RUN_DAY;
    run.last_hour = 0;
    run.last_minute = 0;
    std::size_t fields = (length < RECORD_SIZE ? length : RECORD_SIZE) / 4;
    for (std::size_t i = 0; i < fields; ++i) {
        const unsigned char* p = bytes + 4 * i;
        uint32_t value =
            uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        *record_fields[i] = static_cast<int32_t>(value);
    }
    // The date is derived only from a record read in full.
    if (fields == 4)
        date_from_day_number(run.last_day_number, &run.last_year, &run.last_month, &run.last_day);
}

void encode_run_record(unsigned char bytes[RECORD_SIZE]) {
    const int32_t values[] = {run.today_day_number, run.now_hour, run.now_minute, run.run_count};
    for (std::size_t i = 0; i < 4; ++i) {
        uint32_t value = static_cast<uint32_t>(values[i]);
        for (std::size_t b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(value >> (8 * b));
    }
}

void read_run_record(const char* path) {
    unsigned char bytes[RECORD_SIZE];
    std::size_t length = 0;
    if (std::FILE* file = std::fopen(path, "rb")) {
        std::size_t n = 0;
        while (length < RECORD_SIZE &&
               (n = std::fread(bytes + length, 1, RECORD_SIZE - length, file)) > 0)
            length += n;
        std::fclose(file);
    }
    decode_run_record(bytes, length);
}

// The new record goes to a file beside the old one and replaces it only once
// it is on disk, so a failed save leaves the previous record whole.
void write_run_record(const char* path) {
    static const char* const DATE_FAILED = "Unable to save today's date.";
    static const char* const COUNT_FAILED = "Unable to save today's execution count.";
    unsigned char bytes[RECORD_SIZE];
    encode_run_record(bytes);
    PlatformSave save;
    if (!platform_save_begin(path, &save)) fatal_error(DATE_FAILED, 1);
    for (std::size_t i = 0; i < 4; ++i) {
        if (!platform_save_write(&save, 4 * i, bytes + 4 * i, 4)) {
            platform_save_abort(&save);
            fatal_error(i == 0 ? DATE_FAILED : COUNT_FAILED, 1);
        }
    }
    if (!platform_save_commit(&save, RECORD_SIZE)) fatal_error(COUNT_FAILED, 1);
}

// ---- event file -----------------------------------------------------------

static const unsigned char END_OF_FILE_MARK = 26;  // Ctrl-Z

void open_event_stream(EventReader* reader, std::FILE* stream) {
    reader->file = stream;
    reader->pos = reader->end = 0;
    reader->at_end = 0;
    reader->plain_block = 0;
    reader->line_number = 0;
}

int open_event_file(EventReader* reader, const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    std::setvbuf(file, nullptr, _IONBF, 0);  // the reader buffers for itself
    open_event_stream(reader, file);
    return 1;
}

void close_event_file(EventReader* reader) {
    if (reader->file != nullptr) std::fclose(reader->file);
    reader->file = nullptr;
}

// Makes the next byte available; returns 0 at the end of the file or after
// a read error, which ends the reading the same way. Each block read is
// cut at a Ctrl-Z, which ends the file, and checked once for the bytes that
// need care, so that most lines are taken from it as they stand.
static int have_byte(EventReader* reader) {
    if (reader->pos < reader->end) return 1;
    if (reader->at_end) return 0;
    reader->pos = 0;
    reader->end = std::fread(reader->buffer, 1, sizeof reader->buffer, reader->file);
    if (const void* mark = std::memchr(reader->buffer, END_OF_FILE_MARK, reader->end)) {
        reader->end = static_cast<const unsigned char*>(mark) - reader->buffer;
        reader->at_end = 1;
    }
    if (reader->end == 0) reader->at_end = 1;
    reader->plain_block = std::memchr(reader->buffer, '\r', reader->end) == nullptr &&
                          std::memchr(reader->buffer, '\0', reader->end) == nullptr;
    return reader->end > 0;
}

// Copies up to and including the next line feed, at most EVENT_PIECE_MAX
// characters, dropping carriage returns; returns the count.
static std::size_t read_piece(EventReader* reader, char* piece, int* line_ended) {
    std::size_t count = 0;
    *line_ended = 0;
    while (count < EVENT_PIECE_MAX && have_byte(reader)) {
        const unsigned char* start = reader->buffer + reader->pos;
        std::size_t span = std::min(reader->end - reader->pos, EVENT_PIECE_MAX - count);
        if (const void* lf = std::memchr(start, '\n', span))
            span = static_cast<const unsigned char*>(lf) - start + 1;
        std::size_t plain = span;
        if (const void* cr = std::memchr(start, '\r', span))
            plain = static_cast<const unsigned char*>(cr) - start;
        std::memcpy(piece + count, start, plain);
        count += plain;
        reader->pos += plain;
        if (plain < span) {
            ++reader->pos;  // carriage returns are dropped wherever they stand
            continue;
        }
        if (piece[count - 1] == '\n') {
            *line_ended = 1;
            break;
        }
    }
    return count;
}

// The rest of an overlong line is dropped: handled as an entry of its own,
// the tail of a long comment could run as a command.
static void skip_rest_of_line(EventReader* reader) {
    while (have_byte(reader)) {
        const unsigned char* start = reader->buffer + reader->pos;
        const void* lf = std::memchr(start, '\n', reader->end - reader->pos);
        if (lf != nullptr) {
            reader->pos += static_cast<const unsigned char*>(lf) - start + 1;
            return;
        }
        reader->pos = reader->end;
    }
}

// A piece is skipped when it is shorter than 4 characters with its line
// feed, or a comment.
static int is_skipped(const char* piece, std::size_t length) {
    return length < 4 || piece[0] == ';';
}

char* next_event_line(EventReader* reader) {
    for (;;) {
        if (!have_byte(reader)) return nullptr;
        ++reader->line_number;  // each piece starts a line: overlong tails are skipped
        if (reader->plain_block) {
            // A whole line in a block without carriage returns or NULs is
            // cut in place at its line feed.
            char* start = reinterpret_cast<char*>(reader->buffer + reader->pos);
            std::size_t reach = std::min(reader->end - reader->pos, EVENT_PIECE_MAX);
            if (char* lf = static_cast<char*>(std::memchr(start, '\n', reach))) {
                std::size_t length = lf - start + 1;
                reader->pos += length;
                if (is_skipped(start, length)) continue;
                *lf = '\0';
                return start;
            }
        }
        int line_ended = 0;
        char* line = reader->piece;
        std::size_t count = read_piece(reader, line, &line_ended);
        if (count == EVENT_PIECE_MAX && !line_ended) skip_rest_of_line(reader);
        line[count] = '\0';
        const void* nul = std::memchr(line, '\0', count);  // a NUL ends the line
        std::size_t length = nul != nullptr ? static_cast<const char*>(nul) - line : count;
        if (is_skipped(line, length)) continue;
        if (line[length - 1] == '\n') line[length - 1] = '\0';
        return line;
    }
}

void open_event_file_or_end(EventReader* reader, const char* path, int exit_code) {
    if (!open_event_file(reader, path)) {
        std::string message = std::string("Unable to open ") + path + " for input.";
        fatal_error(message.c_str(), exit_code);
    }
}

void process_event_file(const char* path) {
    static EventReader reader;
    open_event_file_or_end(&reader, path, 1);
    read_event_entries(&reader);
    close_event_file(&reader);
}

void read_event_entries(EventReader* reader) {
    while (char* line = next_event_line(reader)) parse_event_line(line);
}
