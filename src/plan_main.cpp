// quendral-plan's entry: the schedule report of the working directory.
#include "quendral.h"

int main(int argc, char** argv) {
    return quendral_plan_main(argc, argv);
}
