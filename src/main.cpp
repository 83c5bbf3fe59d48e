// The program's entry: one pass of the run driver. Memory that runs out
// (an allocation fails) ends the run as a fatal error, not an abort.
#include <new>

#include "quendral.h"

int main(int argc, char** argv) {
    try {
        return quendral_main(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal_out_of_memory(1);
    }
}
