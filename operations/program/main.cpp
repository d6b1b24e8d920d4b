// installer: installs a product from the payload appended to this program,
// or from a cabinet file, and uninstalls it from its action log.

#include "operations/program/program_entry.h"
#include "platform/memory.h"
#include "utility/command_line.h"

int main() {
    // Before any thread starts: the install's workers take a fresh buffer per
    // entry until the read-ahead's bound is full.
    plat::allocateFromOneHeap();
    return RunInstallerProgram(KUtils::getCommandLine());
}
