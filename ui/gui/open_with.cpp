/*
 * Opens a file with the program associated with its extension, without going through a shell.
 * OpenWithAssociatedProgram maps the path, asks the lookup for a command holding a placeholder
 * word, splits that command and only then puts the real path in, so blanks or quotes in the path
 * cannot change the splitting. The lookup and the starter are replaceable functions held in
 * function-local statics and shared by the whole process.
 */
#include "ui/gui/open_with.h"

#include <cstring>
#include <memory>

#include <wx/cmdline.h>
#include <wx/mimetype.h>
#include <wx/utils.h>

#include "platform/path_map.h"
#include "ui/gui/wx_gui.h"

namespace {

// A word that neither the MIME database's quoting nor the splitter changes.
constexpr char kFilePlaceholder[] = "KavoOpenFilePlaceholder";

std::string LookUpOpenCommand(const std::string& extension, const std::string& file) {
    if (!wxTheMimeTypesManager) return {};
    std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(wxString::FromUTF8(extension)));
    if (!type) return {};
    wxString mimeType;
    type->GetMimeType(&mimeType);
    wxString command;
    if (!type->GetOpenCommand(&command, wxFileType::MessageParameters(wxString::FromUTF8(file), mimeType))) return {};
    return command.utf8_string();
}

bool StartProgram(const std::vector<std::string>& arguments, bool wait) {
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // A synchronous run returns the program's exit code, so 0 counts as started and only -1 as
    // failure; an asynchronous run returns a process id, with 0 for failure.
    const long result = wxExecute(argv.data(), wait ? wxEXEC_SYNC : wxEXEC_ASYNC);
    return wait ? result != -1 : result != 0;
}

OpenCommandLookup& CurrentLookup() {
    static OpenCommandLookup lookup = LookUpOpenCommand;
    return lookup;
}

ProgramStarter& CurrentStarter() {
    static ProgramStarter starter = StartProgram;
    return starter;
}

// The extension after the last dot of the last path component.
std::string ExtensionOf(const std::string& path) {
    const size_t name = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a directory: "/a.b/c" has its dot at 2 and its
    // separator at 4, so the extension is empty.
    if (dot == std::string::npos || (name != std::string::npos && dot < name)) return {};
    return path.substr(dot + 1);
}

}  // namespace

void SetOpenCommandLookup(OpenCommandLookup lookup) {
    CurrentLookup() = lookup ? std::move(lookup) : OpenCommandLookup(LookUpOpenCommand);
}

void SetProgramStarter(ProgramStarter starter) {
    CurrentStarter() = starter ? std::move(starter) : ProgramStarter(StartProgram);
}

std::vector<std::string> OpenCommandArguments(const std::string& command, const std::string& placeholder,
                                              const std::string& path) {
    std::vector<std::string> arguments;
    bool placed = false;
    for (const wxString& word :
         wxCmdLineParser::ConvertStringToArgs(wxString::FromUTF8(command), wxCMD_LINE_SPLIT_UNIX)) {
        std::string argument = word.utf8_string();
        const size_t at = argument.find(placeholder);
        if (at == std::string::npos) {
            arguments.push_back(argument);
            continue;
        }
        // A command that reads the file from its input gets it as an
        // argument instead: without a shell there is no redirection.
        if (!arguments.empty() && arguments.back() == "<") arguments.pop_back();
        // The search resumes behind the inserted path, so a path that itself contains the
        // placeholder is not expanded again.
        for (size_t from = at; from != std::string::npos; from = argument.find(placeholder, from + path.size()))
            argument.replace(from, placeholder.size(), path);
        arguments.push_back(argument);
        placed = true;
    }
    // An empty command keeps an empty list; otherwise the path would become the program to start.
    if (!arguments.empty() && !placed) arguments.push_back(path);
    return arguments;
}

int OpenWithAssociatedProgram(const char* path, int wait) {
    if (!WindowStarted || !path) return 0;
    std::string file;
    if (plat::mapPath(path, file) != 0) return 0;
    const std::string command = CurrentLookup()(ExtensionOf(path), kFilePlaceholder);
    if (command.empty()) return 0;
    const std::vector<std::string> arguments = OpenCommandArguments(command, kFilePlaceholder, file);
    if (arguments.empty()) return 0;
    return CurrentStarter()(arguments, wait != 0) ? 1 : 0;
}
