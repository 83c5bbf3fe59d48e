// Floor of the plan: the event file read whole into one buffer of its size,
// with the same huge-page hint as the program, then as many findings as the plan reports, each one
// write() to standard error, and as many report bytes as it writes, in 64 KiB pieces to standard
// output. The bytes written are the file's own: what they say costs nothing.
// Usage: floor_plan PATH REPORT-BYTES FINDINGS FINDING-BYTES
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

// Writes `count` bytes to `out` in pieces of `piece` bytes, taken in turn from `bytes`.
static bool write_pieces(int out, const char* bytes, std::size_t size, std::size_t count,
                         std::size_t piece) {
    for (std::size_t at = 0; count > 0;) {
        std::size_t n = count < piece ? count : piece;
        if (at + n > size) at = 0;
        if (write(out, bytes + at, n) != static_cast<ssize_t>(n)) return false;
        at += n;
        count -= n;
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    int file = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat facts {};
    if (file < 0 || fstat(file, &facts) != 0) return 1;
    const std::size_t size = static_cast<std::size_t>(facts.st_size);
    // malloc, as operator new would load the C++ runtime that the other floors do without.
    char* const bytes = static_cast<char*>(std::malloc(size + 1));
    if (bytes == nullptr) return 1;
#ifdef MADV_HUGEPAGE
    const std::size_t block = std::size_t{2} << 20;
    std::size_t skip = (block - reinterpret_cast<std::uintptr_t>(bytes) % block) % block;
    if (size + 1 > skip + block)
        madvise(bytes + skip, (size + 1 - skip) / block * block, MADV_HUGEPAGE);
#endif
    std::size_t filled = 0;
    ssize_t n = 0;
    while (filled < size && (n = read(file, bytes + filled, size - filled)) > 0)
        filled += static_cast<std::size_t>(n);
    close(file);
    if (n < 0 || filled < 4096) return 1;
    const std::size_t report = std::strtoul(argv[2], nullptr, 10);
    const std::size_t findings = std::strtoul(argv[3], nullptr, 10);
    const std::size_t finding_bytes = std::strtoul(argv[4], nullptr, 10);
    // Each finding as long as their mean, the remainder on the last.
    const std::size_t each = findings > 0 ? finding_bytes / findings : 0;
    for (std::size_t i = 0; i < findings; ++i)
        if (!write_pieces(2, bytes, filled, i + 1 < findings ? each : finding_bytes - each * i,
                          each + 1))
            return 1;
    bool written = write_pieces(1, bytes, filled, report, std::size_t{1} << 16);
    std::free(bytes);
    return written ? 0 : 1;
}
