// Floor of a start: reads the 16-byte record, writes 16 bytes beside it and
// renames them over it. With "sync", the new file and the directory are
// flushed to disk first, as a save that cannot be lost must do.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool durable = argc > 1 && std::strcmp(argv[1], "sync") == 0;
    unsigned char record[16] = {};
    int in = open("QUENDRAL.REC", O_RDONLY);
    if (in < 0 || read(in, record, sizeof record) < 0) return 1;
    close(in);
    int out = open("QUENDRAL.REC.new", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || write(out, record, sizeof record) != sizeof record) return 1;
    if (durable && fsync(out) != 0) return 1;
    close(out);
    if (std::rename("QUENDRAL.REC.new", "QUENDRAL.REC") != 0) return 1;
    if (durable) {
        int directory = open(".", O_RDONLY | O_DIRECTORY);
        fsync(directory);
        close(directory);
    }
    return 0;
}
