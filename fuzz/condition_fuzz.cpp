// Evaluates arbitrary text as a condition: through the engine, whose
// variables give references of every awkward kind, as a group at the start,
// and through the language's parts on their own.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/conditions.h"
#include "tests/support/fake_installer.h"
#include "tests/support/log_capture.h"

namespace {

// Longer conditions only nest deeper; they find nothing new and slow the search.
constexpr size_t kMaxCondition = 4096;

LogCapture& log() {
    static LogCapture* capture = new LogCapture;
    return *capture;
}

FakeInstaller& engine() {
    static FakeInstaller* instance = [] {
        auto* made = new FakeInstaller;
        made->SetLog(&log());
        const char* variables[][2] = {{"X", "abc"},  {"E", ""},      {"N", "5"},      {"Q", "x' ; 1 ; '"},
                                      {"OR", "1;1"}, {"S", "'abc'"}, {"G", "(1"},     {"U", "'ab"},
                                      {"A", "'"},    {"B", "["},     {"R", "[X][N]"}, {"H", "0x7FFFFFFF"}};
        for (const auto& variable : variables) made->SetVariable(variable[0], variable[1]);
        return made;
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxCondition) return 0;
    const std::string condition(reinterpret_cast<const char*>(data), size);
    const char* text = condition.c_str();
    FakeInstaller& installer = engine();
    log().clear();

    (void)installer.EvaluateCondition(text);
    char buffer[64];
    int position = 0;
    (void)installer.EvaluateConditionGroup(text, position, buffer, sizeof buffer);
    position = 0;
    (void)EvaluateOrList(text, position);
    position = 0;
    (void)ParseDecimalOrGroup(text, position);
    return 0;
}
