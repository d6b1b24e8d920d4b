#pragma once

#include <string>

#include "operations/windows/system_environment.h"
#include "tests/support/run_program.h"

// A system variable as the standin tool, a second process, reads it from the
// registry store: present, its type name ("REG_SZ", ...) and its text.
struct SystemVariable {
    bool present = false;
    std::string type;
    std::string data;

    bool operator==(const SystemVariable& other) const {
        return present == other.present && type == other.type && data == other.data;
    }
};

inline std::string environmentKeyName() { return std::string("HKLM\\") + kSystemEnvironmentKey; }

inline SystemVariable queryVariable(const std::string& name, const std::string& scratchFolder) {
    const ProgramRun run =
        runProgram({STANDIN_PATH, "reg", "query", environmentKeyName(), "/v", name}, scratchFolder);
    SystemVariable variable;
    const std::string marker = "    " + name + "    ";
    const size_t at = run.out.find(marker);
    if (run.exitCode != 0 || at == std::string::npos) return variable;
    const size_t typeStart = at + marker.size();
    const size_t typeEnd = run.out.find("    ", typeStart);
    const size_t end = run.out.find('\n', typeStart);
    variable.present = true;
    variable.type = run.out.substr(typeStart, typeEnd - typeStart);
    variable.data = run.out.substr(typeEnd + 4, end - typeEnd - 4);
    return variable;
}

// Sets a system variable with the standin tool: its exit code.
inline int seedVariable(const std::string& name, const SystemVariable& variable, const std::string& scratchFolder) {
    return runProgram({STANDIN_PATH, "reg", "add", environmentKeyName(), "/v", name, "/t", variable.type, "/d",
                       variable.data, "/f"},
                      scratchFolder)
        .exitCode;
}
