// The run record (four little-endian 32-bit fields) and the event-file
// reader that streams QUENDRAL.DAT line by line.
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
// a read error, which ends the reading the same way.
static int have_byte(EventReader* reader) {
    if (reader->pos < reader->end) return 1;
    if (reader->at_end) return 0;
    reader->pos = 0;
    reader->end = std::fread(reader->buffer, 1, sizeof reader->buffer, reader->file);
    if (reader->end == 0) reader->at_end = 1;
    return reader->end > 0;
}

// Returns the next byte with carriage returns dropped, or -1 at the end;
// the first Ctrl-Z ends the file.
static int next_byte(EventReader* reader) {
    for (;;) {
        if (!have_byte(reader)) return -1;
        unsigned char c = reader->buffer[reader->pos++];
        if (c == '\r') continue;
        if (c == END_OF_FILE_MARK) {
            reader->at_end = 1;
            reader->pos = reader->end;
            return -1;
        }
        return c;
    }
}

// Reads up to and including the next line feed, at most EVENT_PIECE_MAX
// characters; returns their count.
static std::size_t read_piece(EventReader* reader, char* piece, int* line_ended) {
    std::size_t count = 0;
    *line_ended = 0;
    while (count < EVENT_PIECE_MAX) {
        int c = next_byte(reader);
        if (c < 0) break;
        piece[count++] = static_cast<char>(c);
        if (c == '\n') {
            *line_ended = 1;
            break;
        }
    }
    return count;
}

// The rest of an overlong line is dropped: handled as an entry of its own,
// the tail of a long comment could run as a command.
static void skip_rest_of_line(EventReader* reader) {
    int c = 0;
    while ((c = next_byte(reader)) >= 0 && c != '\n') {
    }
}

int next_event_line(EventReader* reader, char* line) {
    for (;;) {
        int line_ended = 0;
        std::size_t count = read_piece(reader, line, &line_ended);
        if (count == 0) return 0;
        ++reader->line_number;  // each piece starts a line: overlong tails are skipped
        if (count == EVENT_PIECE_MAX && !line_ended) skip_rest_of_line(reader);
        line[count] = '\0';
        std::size_t length = std::strlen(line);  // a NUL ends the line
        if (length < 4 || line[0] == ';') continue;
        if (line[length - 1] == '\n') line[length - 1] = '\0';
        return 1;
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
    char line[EVENT_PIECE_MAX + 1];
    while (next_event_line(reader, line)) parse_event_line(line);
}
