/*
 * Opens payloads through a Wini engine in both of its modes, using real files in a temporary root.
 * For an install, the path names a file with a cabinet embedded at an offset, and the description
 * is extracted from it again. For an uninstall, the path names a text log whose first line points
 * to the description, which is read and parsed only once Run is called. Each test gets its own
 * engine and captured log from the fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operations/payload/cabinet_writer.h"
#include "operations/windows/wini.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace open_payload_test {
namespace {

const char kDescription[] =
    "<?xml version='1.0'?><OrvikGroupInstallation><ProductDesc><Fullname>Kavo Product</Fullname></ProductDesc>"
    "<Dialogs><Finish Special='Finish'/></Dialogs>"
    "<UninstallDialogs><CopyProgress/><Finish Special='Finish'/></UninstallDialogs></OrvikGroupInstallation>";

// A front end that hands the run straight back.
class ReturningUI : public ScriptedUI {
public:
    using ScriptedUI::ScriptedUI;
    int Run() override {
        journal.push_back("Run");
        return 0;
    }
};

class OpenPayload : public TempPlatformRoot {
protected:
    OpenPayload() { engine.SetLog(&engineLog); }

    std::string payload(const std::string& contents) {
        int size = 0;
        RefBuffer<> bytes;
        if (engine.ExtractPayloadFile("install.xml", &size, bytes, nullptr) != 0) return "<none>";
        return std::string(reinterpret_cast<char*>(bytes.data), static_cast<size_t>(size)) == contents ? "same"
                                                                                                       : "other";
    }

    Wini engine{0, 0, 0};
    LogCapture engineLog;
};

TEST_F(OpenPayload, InstallingMakesTheCabinetThePayload) {
    CabinetWriter writer(6, 4);
    ASSERT_EQ(writer.Add("install.xml", "install.xml", kDescription), 0);
    std::vector<uint8_t> cabinet;
    ASSERT_EQ(writer.Write(cabinet), 0);
    const std::string path = work() + "/setup";
    // The 300 filler bytes put the cabinet's first byte at offset 300, so 299 lands on the last
    // 'X' and must give -5.
    writeFile(path, std::string(300, 'X') + std::string(cabinet.begin(), cabinet.end()));

    EXPECT_EQ(engine.OpenPayload(path.c_str(), 299, kRunMakeBackups), -5);
    EXPECT_EQ(payload(kDescription), "<none>");
    EXPECT_EQ(engine.OpenPayload(path.c_str(), 0xFFFFFFFFu, kRunMakeBackups), -3);
    ASSERT_EQ(engine.OpenPayload(path.c_str(), 300, kRunMakeBackups), 0);
    EXPECT_EQ(engine.IsUninstallMode(), 0);
    EXPECT_EQ(payload(kDescription), "same");
    int size = 0;
    EXPECT_EQ(engine.GetPayloadFile("install.xml", &size).data != nullptr, true);
    EXPECT_TRUE(engineLog.contains("Finished file headers initialization.\r\n"));
}

TEST_F(OpenPayload, UninstallingOpensOnlyTheActionLog) {
    const std::string missing = work() + "/missing.log";
    EXPECT_EQ(engine.OpenPayload(missing.c_str(), 0, kRunUninstall), -1);
    EXPECT_EQ(engineLog.text(), "ERROR: Failed to open the installation log file (" + missing + ")\r\n");
    EXPECT_EQ(payload(kDescription), "<none>");

    const std::string description = work() + "/uninstall.xml";
    writeFile(description, kDescription);
    const std::string log = work() + "/install.log";
    writeFile(log, description + "\r\n" + work() + "/backup.bin\r\nNUMVARS\t0\r\n");
    // Drops the error left by the failed open, which would break the empty-log check below.
    engineLog.clear();
    // With both flags set, uninstall mode must win. The log names a backup.bin that this test
    // never creates, yet opening still succeeds.
    ASSERT_EQ(engine.OpenPayload(log.c_str(), 0, kRunUninstall | kRunMakeBackups), 0);
    EXPECT_EQ(engineLog.text(), "");
    EXPECT_EQ(engine.IsUninstallMode(), 1);
    ReturningUI ui(1);
    LogCapture runLog;
    engine.Run(&ui, &runLog);
    EXPECT_TRUE(runLog.contains("Reading installation file\r\nParsing installation file\r\n")) << runLog.text();
    // Two matches CopyProgress plus Finish under UninstallDialogs; the install list would give
    // one.
    EXPECT_EQ(engine.GetDialogCount(), 2);
}

}  // namespace
}  // namespace open_payload_test
