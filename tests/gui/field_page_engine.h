#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/records.h"
#include "tests/support/work_recording_installer.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace guitest {

// An engine with one 500 x 300 dialog whose fields the test puts in before
// the window builds it. It keeps every variable write and, for each run of
// the Dynamic triggers, how many fields the shown window held.
class FieldPageEngine : public WorkRecordingInstaller {
public:
    FieldPageEngine() {
        description().parse(
            "<OrvikGroupInstallation><ProductDesc><Fullname>Orvik Viewer</Fullname>"
            "</ProductDesc></OrvikGroupInstallation>");
        dialogs().append(DialogDesc("Fields", -1, 500, 300, ColourPair{-1, -1}, 0, ""));
        setCurrentPage(0, -1);
    }

    DialogDesc& page() { return dialogs()[0]; }

    int SetVariable(const char* name, const char* value) override {
        writes.emplace_back(name ? name : "", value ? value : "");
        return WorkRecordingInstaller::SetVariable(name, value);
    }
    void RunTriggers(int eventMask, int d, int sub) override {
        if (eventMask == kTriggerOnDynamic)
            fieldsAtDynamicTriggers.push_back(
                gui && gui->GetMainFrame() ? static_cast<int>(gui->GetMainFrame()->GetFields(false).size()) : -1);
        WorkRecordingInstaller::RunTriggers(eventMask, d, sub);
    }
    // The values written into one variable, in order.
    std::vector<std::string> writesOf(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& [written, value] : writes)
            if (written == name) values.push_back(value);
        return values;
    }

    std::vector<std::pair<std::string, std::string>> writes;
    std::vector<int> fieldsAtDynamicTriggers;
    // The front end whose window the triggers look at.
    const WxGUI* gui = nullptr;
};

// A field record as the description reader makes it: no position or size
// unless given.
inline FieldDesc FieldRecord(int type, const char* variable, const char* label = "Label", const char* content = "",
                             const char* condition = "", const char* description = "", const char* enable = "",
                             const char* validationVariable = "") {
    return FieldDesc(label, variable, type, -1, -1, content, condition, -1, -1, description, enable, validationVariable,
                     kAlignNone, kAlignNone, -1, -1, -1, -1, -1, -1, -1);
}

}  // namespace guitest
