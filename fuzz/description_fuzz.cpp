// Reads arbitrary text as an installation description, writes its records
// out, and walks it headless with the scripted front end, once as the console
// and once as a window (which also reads the colour theme). The engine's
// installation work only notes its calls; the platform is a private root
// that the run removes at its end.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/memory_payload.h"
#include "tests/support/record_dump.h"
#include "tests/support/work_recording_installer.h"

namespace {

// Enough for a description's pages to be entered, left and entered again.
constexpr int kStepLimit = 24;

// Holds the platform root; removed at the end of the run.
std::string& scratchFolder() {
    static std::string folder;
    return folder;
}

void removeScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder(), ignored);
}

void walk(const std::string& description, int graphical) {
    MemoryPayload payload;
    payload.files["install.xml"] = description;
    RecordedEngine recorded;
    recorded.engine.SetPayloadSource(&payload);
    recorded.ui.graphical = graphical;
    recorded.ui.stepLimit = kStepLimit;
    recorded.ui.script = {"next", "back", "next", "next", "back", "next"};
    (void)recorded.engine.Run(&recorded.ui, &recorded.log);
    (void)dumpRecords(recorded.engine);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavo-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    scratchFolder() = pattern;
    ::setenv("KAVO_PLATFORM_ROOT", (pattern + "/root").c_str(), 1);
    std::atexit(removeScratchFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string description(reinterpret_cast<const char*>(data), size);
    walk(description, 0);
    walk(description, 1);
    return 0;
}
