// The save every start must do, as a floor does it: the 16 bytes written
// to a new file, flushed, renamed over the record, and the directory
// flushed so that the rename survives a crash.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

inline bool durable_save(const unsigned char* record) {
    int out = open("QUENDRAL.REC.new", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0 || write(out, record, 16) != 16 || fsync(out) != 0) return false;
    close(out);
    if (std::rename("QUENDRAL.REC.new", "QUENDRAL.REC") != 0) return false;
    int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || fsync(directory) != 0) return false;
    close(directory);
    return true;
}

inline bool read_record(unsigned char* record) {
    int in = open("QUENDRAL.REC", O_RDONLY | O_CLOEXEC);
    if (in < 0 || read(in, record, 16) < 0) return false;
    close(in);
    return true;
}
