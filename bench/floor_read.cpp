// Floor of reading an event file: read() in 64 KiB blocks and memchr for
// each line feed, then the durable save every start does. Usage:
// floor_read PATH [MESSAGES] (MESSAGES: that many one-write messages to
// standard error as well, the unavoidable part of reporting bad entries).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "durable_save.h"

int main(int argc, char** argv) {
    unsigned char record[16] = {};
    if (!read_record(record)) return 1;
    int file = open(argc > 1 ? argv[1] : "QUENDRAL.DAT", O_RDONLY | O_CLOEXEC);
    if (file < 0) return 1;
    static char block[1 << 16];
    volatile unsigned long lines = 0;
    ssize_t n = 0;
    while ((n = read(file, block, sizeof block)) > 0) {
        for (const char* p = block;
             (p = static_cast<const char*>(std::memchr(p, '\n', block + n - p))) != nullptr; ++p)
            lines = lines + 1;
    }
    close(file);
    static const char message[] = "\n\aInvalid line format.\n--> PERQ,report.cmd\n";
    for (long i = argc > 2 ? std::atol(argv[2]) : 0; i > 0; --i)
        if (write(2, message, sizeof message - 1) < 0) return 1;
    return n == 0 && durable_save(record) ? 0 : 1;
}
