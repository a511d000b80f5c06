// The main function of every test program: a private profile for the run, the offscreen
// platform, the program's resources, then the tests.
#include "ZelTestProgram.h"

int main(int argc, char* argv[]) {
    return ZelRunTestProgram(
        argc, argv, [](int& count, char** args) { return std::make_unique<QApplication>(count, args); });
}
