// quendral-plan's entry: the schedule report of the working directory.
// Memory that runs out ends it with the status of a file it cannot read.
#include <new>

#include "quendral.h"

int main(int argc, char** argv) {
    try {
        return quendral_plan_main(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal_out_of_memory(2);
    }
}
