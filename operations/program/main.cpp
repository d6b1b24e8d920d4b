// installer: installs a product from the payload appended to this program,
// or from a cabinet file, and uninstalls it from its action log.

#include "operations/program/program_entry.h"
#include "platform/memory.h"
#include "platform/processes.h"
#include "ui/console/terminal_stream.h"
#include "utility/command_line.h"

int main() {
    // Without them no file may be opened: it would take their place.
    if (!plat::holdStandardDescriptors()) return kExitFailed;
    // Before any thread starts: the install's workers take a fresh buffer per
    // entry until the read-ahead's bound is full.
    plat::allocateFromOneHeap();
    // A product's name, a path or a refusal printed by any part of the run
    // may hold what a terminal takes for a command.
    FilterStandardStreams();
    return RunInstallerProgram(KUtils::getCommandLine());
}
