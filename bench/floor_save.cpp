// Floor of a start: reads the 16-byte record and saves it again the durable
// way the program does.
#include "durable_save.h"

int main() {
    unsigned char record[16] = {};
    return read_record(record) && durable_save(record) ? 0 : 1;
}
