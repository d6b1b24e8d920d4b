/*
 * Logs the gathered variables as a NUMVARS count followed by one VAR record each, holding name and
 * value.
 */
#include <string>

#include "engine/installer.h"
#include "operations/action_log.h"

int Installer::WriteLogVariables(PConsole* console) {
    // Gathered first, since the count is written ahead of the records, even when it is 0.
    PArray<const VariableRecord*> logged(100);
    for (int i = 0; i < variables_.getCount(); ++i)
        if (IsExcludedVariable(variables_[i].name, kExcludeFromLog)) logged.append(&variables_[i]);
    const std::string count = std::to_string(logged.getCount());
    WriteLogRecord(*console, log_, {"NUMVARS", count});
    for (int i = 0; i < logged.getCount(); ++i) WriteLogRecord(*console, log_, {"VAR", logged[i]->name, logged[i]->value});
    return 0;
}
