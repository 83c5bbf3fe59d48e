// A second, familiar reference for reading: fgets into a 256-byte buffer,
// line by line, and nothing else.
#include <cstdio>

int main(int argc, char** argv) {
    std::FILE* file = std::fopen(argc > 1 ? argv[1] : "QUENDRAL.DAT", "rb");
    if (file == nullptr) return 1;
    char line[256];
    volatile unsigned long lines = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) lines = lines + 1;
    std::fclose(file);
    return 0;
}
