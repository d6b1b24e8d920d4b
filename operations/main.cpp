// installer: installs a product from the payload appended to this program,
// or from a cabinet file, and uninstalls it from its action log.

#include "operations/program_entry.h"
#include "utility/command_line.h"

int main() { return RunInstallerProgram(KUtils::getCommandLine()); }
