// Floor of reading an event file whole before any of it is used: one buffer
// of the file's size and a byte more, with the same huge-page hint as the
// program, filled by read(), then memchr for each line feed and the durable
// save. Usage: floor_whole PATH
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "durable_save.h"

int main(int argc, char** argv) {
    unsigned char record[16] = {};
    if (!read_record(record)) return 1;
    int file = open(argc > 1 ? argv[1] : "QUENDRAL.DAT", O_RDONLY | O_CLOEXEC);
    struct stat facts {};
    if (file < 0 || fstat(file, &facts) != 0) return 1;
    const std::size_t room = static_cast<std::size_t>(facts.st_size) + 1;
    // malloc, as operator new would load the C++ runtime that the other floors do without.
    char* const bytes = static_cast<char*>(std::malloc(room));
    if (bytes == nullptr) return 1;
#ifdef MADV_HUGEPAGE
    const std::size_t block = std::size_t{2} << 20;
    std::size_t skip = (block - reinterpret_cast<std::uintptr_t>(bytes) % block) % block;
    if (room > skip + block) madvise(bytes + skip, (room - skip) / block * block, MADV_HUGEPAGE);
#endif
    std::size_t filled = 0;
    ssize_t n = 0;
    while (filled + 1 < room && (n = read(file, bytes + filled, room - 1 - filled)) > 0)
        filled += static_cast<std::size_t>(n);
    close(file);
    if (n < 0) return 1;
    volatile unsigned long lines = 0;
    const char* const end = bytes + filled;
    for (const char* p = bytes;
         (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p)
        lines = lines + 1;
    std::free(bytes);
    return durable_save(record) ? 0 : 1;
}
