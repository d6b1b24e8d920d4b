#include <string>

#include "engine/action_log.h"
#include "engine/installer.h"

int Installer::WriteLogVariables(PConsole* console) {
    PArray<const VariableRecord*> logged(100);
    for (int i = 0; i < variables_.getCount(); ++i)
        if (IsExcludedVariable(variables_[i].name, kExcludeFromLog)) logged.append(&variables_[i]);
    const std::string count = std::to_string(logged.getCount());
    // A lost line fails the run, whose log then needs no more of them.
    if (!WriteLogRecord(*console, log_, {"NUMVARS", count})) return -1;
    for (int i = 0; i < logged.getCount(); ++i)
        if (!WriteLogRecord(*console, log_, {"VAR", logged[i]->name, logged[i]->value})) return -1;
    return 0;
}
