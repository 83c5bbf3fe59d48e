// The program's entry: one pass of the run driver.
#include "quendral.h"

int main(int argc, char** argv) {
    return quendral_main(argc, argv);
}
