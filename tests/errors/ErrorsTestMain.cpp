// The main function of the error-reporting tests: the private profile of every test program,
// with the guarded application object of the program.
#include "ZelGuardedApplication.h"
#include "ZelTestProgram.h"

int main(int argc, char* argv[]) {
    return ZelRunTestProgram(argc, argv, [](int& count, char** args) -> std::unique_ptr<QApplication> {
        return std::make_unique<TZelGuardedApplication>(count, args);
    });
}
