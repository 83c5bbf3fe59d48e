// A command for the Windows tests: presses Ctrl-C at the console, which
// reaches every process on it, then writes "survived" to the file named by
// its argument if the Ctrl-C did not end it.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 3;
    Sleep(2000);
    if (argc > 1) {
        if (std::FILE* file = std::fopen(argv[1], "w")) {
            std::fputs("survived\n", file);
            std::fclose(file);
        }
    }
    return 0;
}
