#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/fake_installer.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_payload.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace {

struct StepCase {
    const char* step;
    int failure;
    std::function<int(Installer&, InstallerUI*)> call;
};

TEST(InstallerSkeleton, WorkStepsAndPlatformDefaultsFailUntilSupplied) {
    char buffer[32] = "untouched";
    char record[16] = "";
    const StepCase cases[] = {
        {"Install", -1, [](Installer& e, InstallerUI* ui) { return e.Install(ui); }},
        {"Uninstall", -1, [](Installer& e, InstallerUI* ui) { return e.Uninstall(ui, nullptr); }},
        {"RevertInstallation", 1, [](Installer& e, InstallerUI* ui) { return e.RevertInstallation(ui); }},
        {"RevertUninstallation", 1, [](Installer& e, InstallerUI* ui) { return e.RevertUninstallation(ui); }},
        {"UninstallPreviousInstallations", 1,
         [](Installer& e, InstallerUI* ui) { return e.UninstallPreviousInstallations(ui); }},
        {"PrepareUninstall", -1, [](Installer& e, InstallerUI* ui) { return e.PrepareUninstall(ui, nullptr); }},
        {"PostInstall", -1, [](Installer& e, InstallerUI* ui) { return e.PostInstall(ui); }},
        {"RunActions", -1, [](Installer& e, InstallerUI* ui) { return e.RunActions(ui, "AdditionalInstall"); }},
        {"Cleanup", -1, [](Installer& e, InstallerUI*) { return e.Cleanup(); }},
        {"ModifyFile", 0,
         [&](Installer& e, InstallerUI* ui) { return e.ModifyFile("t", "s", 1, record, sizeof record, ui) ? 1 : 0; }},
        {"UndoFileModification", 0,
         [&](Installer& e, InstallerUI* ui) { return e.UndoFileModification(record, ui) ? 1 : 0; }},
        {"UninstallApplication", -1,
         [](Installer& e, InstallerUI* ui) { return e.UninstallApplication(ui, "Product 2", 0); }},
        {"IsApplicationInstalled", 0, [](Installer& e, InstallerUI*) { return e.IsApplicationInstalled(nullptr); }},
        {"RunPreviousUninstaller", 1, [](Installer& e, InstallerUI*) { return e.RunPreviousUninstaller("x"); }},
        {"RegisterApplication", 1, [](Installer& e, InstallerUI*) { return e.RegisterApplication(); }},
        {"UnregisterApplication", 1, [](Installer& e, InstallerUI*) { return e.UnregisterApplication("x"); }},
        {"GetUninstallLogPath", 0,
         [&](Installer& e, InstallerUI*) { return e.GetUninstallLogPath("x", buffer, sizeof buffer); }},
    };
    FakeInstaller engine;
    LogCapture log;
    engine.SetLog(&log);
    ScriptedUI ui;
    for (const StepCase& c : cases) EXPECT_EQ(c.call(engine, &ui), c.failure) << c.step;
    EXPECT_TRUE(log.contains("ERROR: Install: the installation operations are not available\r\n")) << log.text();
    EXPECT_TRUE(log.contains("ERROR: Cleanup: the installation operations are not available\r\n"));
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_TRUE(ui.journal.empty());
    engine.OnFileInstalled("C:\\x", nullptr);
}

TEST(InstallerSkeleton, StartsAsAnEmptyEngine) {
    FakeInstaller engine;
    EXPECT_EQ(engine.GetLog(), nullptr);
    EXPECT_NE(engine.GetErrorList(), nullptr);
    EXPECT_EQ(engine.ownsErrorList(), 1);
    EXPECT_EQ(engine.HasColourTheme(), 0);
    for (int k = 0; k < kThemeKeyCount; ++k) EXPECT_EQ(engine.GetThemeColour(k), -1);
    EXPECT_EQ(engine.dialogs().getStep(), 16);
}

TEST(InstallerSkeleton, ASecondEngineAddsToTheFirstOnesErrorList) {
    FakeInstaller first;
    {
        FakeInstaller second;
        second.SetErrorList(first.GetErrorList());
        EXPECT_EQ(second.ownsErrorList(), 0);
        second.GetErrorList()->Add("ERROR: from the second engine");
        second.SetErrorList(first.GetErrorList());
    }
    ASSERT_EQ(first.GetErrorList()->GetCount(), 1);
    EXPECT_STREQ(first.GetErrorList()->At(0), "ERROR: from the second engine");
}

TEST(InstallerSkeleton, PayloadFilesComeFromTheSource) {
    FakeInstaller engine;
    int size = -1;
    EXPECT_EQ(engine.GetPayloadFile("install.xml", &size).data, nullptr);
    EXPECT_EQ(size, -1);

    MemoryPayload payload;
    payload.files["install.xml"] = "<OrvikGroupInstallation/>";
    engine.SetPayloadSource(&payload);
    const RefBuffer<> bytes = engine.GetPayloadFile("install.xml", &size);
    ASSERT_NE(bytes.data, nullptr);
    EXPECT_EQ(size, 25);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data), "<OrvikGroupInstallation/>");
    EXPECT_EQ(engine.GetPayloadFile("Install.xml", &size).data, nullptr);

    RefBuffer<> extracted;
    uint8_t digest[16];
    EXPECT_EQ(engine.ExtractPayloadFile("install.xml", &size, extracted, digest), 0);
    EXPECT_EQ(engine.ExtractPayloadFile(nullptr, &size, extracted, digest), -1);
}

class InstallerFiles : public TempPlatformRoot {};

TEST_F(InstallerFiles, CopyFileDataCopiesBytes) {
    FakeInstaller engine;
    const std::string bytes("\x01\x02\0\x03", 4);
    writeFile(work() + "/from.bin", bytes);
    EXPECT_TRUE(engine.CopyFileData((work() + "/from.bin").c_str(), (work() + "/to.bin").c_str()));
    EXPECT_EQ(readFile(work() + "/to.bin"), bytes);
    EXPECT_FALSE(engine.CopyFileData((work() + "/missing").c_str(), (work() + "/to2.bin").c_str()));
    EXPECT_FALSE(engine.CopyFileData(nullptr, (work() + "/to2.bin").c_str()));
}

}  // namespace
