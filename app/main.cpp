// The program's entry: the window runtime starts the process, then the
// ledger's entry routine runs until the start window is gone.
#include "app/forms/forms.h"
#include "app/ledger.h"
#include "runtime/startup.h"

int main(int argc, char** argv) {
    return rt::RunProgram(argc, argv, [] {
        InstallFormPictures();
        ledger::RegisterLedgerHandlers();
        return ledger::StartProgram();
    });
}
