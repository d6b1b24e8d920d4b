// Walks an installation description through the console front end, for
// terminal tests:
//   console_walk <folder> [input]
// The payload holds every file of the folder; "install.xml" is the
// description. input is the text the program entry gives SetInput ("",
// "autoInstall", a configuration file ...). The installation work is
// stubbed. At the end one "VAR <name>=<value>" line per variable is printed,
// and the program exits with the engine run's result, or with 1 when a
// question could not be answered, as the installer does.

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/memory_payload.h"
#include "tests/support/test_files.h"
#include "tests/support/work_recording_installer.h"
#include "ui/console/console_ui.h"

namespace {

class WalkInstaller : public WorkRecordingInstaller {
public:
    void PrintVariables() {
        for (int i = 0; i < variables_.getCount(); ++i)
            std::printf("VAR %s=%s\n", variables_[i].name, variables_[i].value.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: console_walk <folder> [input]\n");
        return 2;
    }
    const std::string input = argc > 2 ? argv[2] : "";
    MemoryPayload payload;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.is_regular_file()) payload.files[entry.path().filename().string()] = readFile(entry.path().string());
    }

    LogCapture log;
    WalkInstaller engine;
    engine.SetPayloadSource(&payload);
    ConsoleUI ui(0, 0, 0);
    ui.SetEngine(&engine);
    int automatic = 0;
    if (ui.SetInput(input.c_str(), &automatic) != 0) return 1;
    if (automatic && input != "autoInstall" && input != "autoUninstall") engine.configFile = input;
    const int result = engine.Run(&ui, &log);
    engine.PrintVariables();
    return ui.CancelledUnanswered() ? 1 : result;
}
