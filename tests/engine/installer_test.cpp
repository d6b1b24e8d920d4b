/*
 * Pins down how an engine behaves before anything is supplied to it, and how the test double
 * behaves once it has been given data. A table of calls checks failure values; other cases read
 * dialog records by index, share one error list between two engines and fetch payload files by
 * name. The rest fill the double's applications, processes, devices and files, then query them.
 * Each test builds its own engines, so no state carries over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_installer.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_payload.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace installer_test {
namespace {

// The calls fail with -1, 1 or 0 depending on the method, so each row carries the value it
// expects.
struct StepCase {
    const char* step;
    int failure;
    std::function<int(Installer&, InstallerUI*)> call;
};

// A qualified call such as e.Installer::IsApplicationInstalled turns off virtual dispatch, so
// those two rows reach the base class default even where FakeInstaller supplies an answer of its
// own.
TEST(InstallerSkeleton, WorkStepsAndPlatformDefaultsFailUntilSupplied) {
    // Holds a marker text: a GetUninstallLogPath that fails must leave the caller's buffer alone,
    // which the comparison after the loop confirms.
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
        {"IsApplicationInstalled", 0,
         [](Installer& e, InstallerUI*) { return e.Installer::IsApplicationInstalled(nullptr); }},
        {"RunPreviousUninstaller", 1, [](Installer& e, InstallerUI*) { return e.RunPreviousUninstaller("x"); }},
        {"RegisterApplication", 1, [](Installer& e, InstallerUI*) { return e.RegisterApplication(); }},
        {"UnregisterApplication", 1, [](Installer& e, InstallerUI*) { return e.UnregisterApplication("x"); }},
        {"GetUninstallLogPath", 0,
         [&](Installer& e, InstallerUI*) { return e.Installer::GetUninstallLogPath("x", buffer, sizeof buffer); }},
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

// A new engine has an error list from the start but no log, and uses -1 for a current page or
// theme colour that is not set. It owns that list until SetErrorList hands it another one.
TEST(InstallerSkeleton, StartsAsAnEmptyEngine) {
    FakeInstaller engine;
    EXPECT_EQ(engine.GetLog(), nullptr);
    EXPECT_NE(engine.GetErrorList(), nullptr);
    EXPECT_EQ(engine.ownsErrorList(), 1);
    EXPECT_EQ(engine.HasColourTheme(), 0);
    for (int k = 0; k < kThemeKeyCount; ++k) EXPECT_EQ(engine.GetThemeColour(k), -1);
    EXPECT_EQ(engine.dialogs().getStep(), 16);
    EXPECT_EQ(engine.GetDialogCount(), 0);
    EXPECT_EQ(engine.GetCurrentDialog(), -1);
    EXPECT_EQ(engine.GetCurrentSubDialog(), -1);
    EXPECT_EQ(engine.GetState(), kStateReady);
    EXPECT_EQ(engine.IsCancelled(), 0);
    EXPECT_EQ(engine.IsFinished(), 0);
    EXPECT_EQ(engine.GetResult(), 0);
    EXPECT_EQ(engine.IsUninstallMode(), 0);
    EXPECT_EQ(engine.HasPreviousInstallation(), 0);
    EXPECT_EQ(engine.SetState(kStateBusy), 0);
    EXPECT_EQ(engine.GetState(), kStateBusy);
}

// One dialog with a sub-dialog, each holding one record of every kind.
TEST(InstallerRecords, QueriesAnswerInsideTheRecordsOnly) {
    FakeInstaller engine;
    DialogDesc sub("Sub", 0, 300, 200, {-1, -1}, 0, "");
    sub.elements.append(ElementDesc("se", kElementText, 0, 0, 0, 0, "", "", "t", 0, 0, -1, -1));
    DialogDesc dialog("Main", 0, 640, 480, {-1, -1}, kDialogHasSubDialogs, "");
    dialog.fields.append(
        FieldDesc("l", "V", kFieldCheckBox, 0, 0, "", "", 0, 0, "", "", "", 0, 0, -1, -1, -1, -1, -1, -1, -1));
    dialog.elements.append(ElementDesc("e", kElementText, 0, 0, 0, 0, "", "", "t", 0, 0, -1, -1));
    dialog.buttons.append(ButtonDesc("b", "", "", 1, kButtonDialogShift, 0, 0, 80, 30, 0, 0, -1, -1, -1, -1));
    dialog.tasks.append(TaskItemDesc(0, "Sub", "", "", "", "", ""));
    dialog.subDialogs.append(sub);
    engine.dialogs().append(dialog);

    EXPECT_EQ(engine.GetDialogCount(), 1);
    // The last index picks the level: -1 stands for the dialog itself and 0 for its first
    // sub-dialog.
    EXPECT_STREQ(engine.GetDialog(0, -1)->name, "Main");
    EXPECT_STREQ(engine.GetDialog(0, 0)->name, "Sub");
    EXPECT_STREQ(engine.GetElement(0, 0, -1)->name, "e");
    EXPECT_STREQ(engine.GetElement(0, 0, 0)->name, "se");
    EXPECT_STREQ(engine.GetButton(0, 0, -5)->label, "b");
    EXPECT_STREQ(engine.GetField(0, 0, -1)->variable, "V");
    EXPECT_STREQ(engine.GetTask(0, 0)->name, "Sub");
    EXPECT_EQ(engine.GetDialogWidth(0), 640);
    EXPECT_EQ(engine.GetDialogHeight(0), 480);
    EXPECT_EQ(engine.GetSubDialogCount(0), 1);
    EXPECT_EQ(engine.GetTaskCount(0), 1);
    EXPECT_EQ(engine.GetElementCount(0, 0), 1);
    EXPECT_EQ(engine.GetButtonCount(0, 0), 0);
    EXPECT_EQ(engine.GetFieldCount(0, 0), 0);

    // With a single dialog, 0 is the one valid index, and -1 and 1 are its nearest invalid
    // neighbours. The answers differ by query: null for records, -1 for sizes and the task count,
    // 0 for the other counts.
    for (int d : {-1, 1}) {
        EXPECT_EQ(engine.GetDialog(d, -1), nullptr) << d;
        EXPECT_EQ(engine.GetDialogWidth(d), -1) << d;
        EXPECT_EQ(engine.GetDialogHeight(d), -1) << d;
        EXPECT_EQ(engine.GetSubDialogCount(d), 0) << d;
        EXPECT_EQ(engine.GetTaskCount(d), -1) << d;
        EXPECT_EQ(engine.GetTask(d, 0), nullptr) << d;
        EXPECT_EQ(engine.GetElementCount(d, -1), 0) << d;
        EXPECT_EQ(engine.GetButtonCount(d, -1), 0) << d;
        EXPECT_EQ(engine.GetFieldCount(d, -1), 0) << d;
        EXPECT_EQ(engine.GetElement(d, 0, -1), nullptr) << d;
    }
    EXPECT_EQ(engine.GetDialog(0, 1), nullptr);
    EXPECT_EQ(engine.GetElementCount(0, 1), 0);
    for (int index : {-1, 1}) {
        EXPECT_EQ(engine.GetElement(0, index, -1), nullptr) << index;
        EXPECT_EQ(engine.GetButton(0, index, -1), nullptr) << index;
        EXPECT_EQ(engine.GetField(0, index, -1), nullptr) << index;
        EXPECT_EQ(engine.GetTask(0, index), nullptr) << index;
    }
    // Button 0 and field 0 exist on the dialog, yet both lookups give null: sub-dialog 0 has no
    // buttons, and sub-dialog 1 does not exist.
    EXPECT_EQ(engine.GetButton(0, 0, 0), nullptr);
    EXPECT_EQ(engine.GetField(0, 0, 1), nullptr);
}

TEST(InstallerSkeleton, ASecondEngineAddsToTheFirstOnesErrorList) {
    FakeInstaller first;
    {
        FakeInstaller second;
        // Handing over a foreign list makes the engine a borrower, so ownsErrorList drops to 0 and
        // its destructor must leave the list alone.
        second.SetErrorList(first.GetErrorList());
        EXPECT_EQ(second.ownsErrorList(), 0);
        second.GetErrorList()->Add("ERROR: from the second engine");
        // Setting the list already in use must neither free it nor empty it, since the first
        // engine still owns it.
        second.SetErrorList(first.GetErrorList());
    }
    // By now the second engine is destroyed; the entry can still be read because the list lives on
    // with its owner.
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
    // 25 counts the characters of the XML text without a terminator. The string comparison that
    // follows reads up to a zero byte, so the buffer must have one after those 25 bytes.
    EXPECT_EQ(size, 25);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data), "<OrvikGroupInstallation/>");
    EXPECT_EQ(engine.GetPayloadFile("Install.xml", &size).data, nullptr);

    RefBuffer<> extracted;
    uint8_t digest[16];
    EXPECT_EQ(engine.ExtractPayloadFile("install.xml", &size, extracted, digest), 0);
    EXPECT_EQ(engine.ExtractPayloadFile(nullptr, &size, extracted, digest), -1);
}

class InstallerFiles : public TempPlatformRoot {};

TEST(FakePlatform, InstalledApplicationsAndTheirLogs) {
    FakeInstaller engine;
    // The map pairs an installed name with the path of its uninstall log; an empty path means
    // installed, but without a log to report.
    engine.installedApps["Orvik Product 2"] = "C:\\Product 2\\install.log";
    engine.installedApps["Orvik Tool"] = "";
    EXPECT_EQ(engine.IsApplicationInstalled("orvik product 2"), 1);
    EXPECT_EQ(engine.IsApplicationInstalled("Orvik Tool"), 1);
    EXPECT_EQ(engine.IsApplicationInstalled("Orvik Product 3"), 0);
    // Without a name the product's own full name counts, once there is one.
    EXPECT_EQ(engine.IsApplicationInstalled(nullptr), 0);
    engine.description().parse(
        "<OrvikGroupInstallation><ProductDesc><Fullname>Orvik Tool</Fullname>"
        "</ProductDesc></OrvikGroupInstallation>");
    EXPECT_EQ(engine.IsApplicationInstalled(nullptr), 1);

    char buffer[64] = "untouched";
    EXPECT_EQ(engine.GetUninstallLogPath("Orvik Tool", buffer, sizeof buffer), 0);
    EXPECT_EQ(engine.GetUninstallLogPath("Orvik Product 3", buffer, sizeof buffer), 0);
    EXPECT_EQ(engine.GetUninstallLogPath(nullptr, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "untouched");
    // A buffer of 8 takes 7 characters and the terminator, so the path is cut short, and the call
    // still returns 1. A caller cannot tell a cut path from the return value.
    EXPECT_EQ(engine.GetUninstallLogPath("Orvik Product 2", buffer, 8), 1);
    EXPECT_STREQ(buffer, "C:\\Prod");
}

TEST(FakePlatform, ProcessesByNameAndFolder) {
    FakeInstaller engine;
    engine.runningPrograms = {"tray.exe"};
    engine.processes = {{"Product.exe", "C:/Program Files/Orvik/Product 3/bin"}, {"product.exe", "D:\\Other"}};
    EXPECT_EQ(engine.isAppRunning("TRAY.EXE", "C:\\Anywhere"), 1);
    EXPECT_EQ(engine.isAppRunning("product.exe", nullptr), 1);
    // A parent folder matches, ignoring case and the direction of the slashes: the process runs in
    // the bin folder below this one. Product 2 is a sibling folder, so it does not match.
    EXPECT_EQ(engine.isAppRunning("product.exe", "c:\\program files\\orvik\\product 3"), 1);
    EXPECT_EQ(engine.isAppRunning("product.exe", "C:\\Program Files\\Orvik\\Product 2"), 0);
    EXPECT_EQ(engine.isAppRunning(nullptr, nullptr), 0);

    // One call ends one matching process, the first listed: the copy on drive C is gone and the
    // one on drive D still runs.
    EXPECT_EQ(engine.TerminateApp("PRODUCT.EXE", 1), 1);
    EXPECT_EQ(engine.isAppRunning("product.exe", "C:\\Program Files"), 0);
    EXPECT_EQ(engine.isAppRunning("product.exe", "D:\\Other"), 1);
    EXPECT_EQ(engine.TerminateApp("tray.exe", 0), 1);
    EXPECT_EQ(engine.TerminateApp("tray.exe", 0), 0);
    // The second attempt on tray.exe found nothing and is not recorded. Names are kept as the
    // caller spelled them, and only the call with a second argument of 1 adds to stoppedServices.
    EXPECT_EQ(engine.terminated, (std::vector<std::string>{"PRODUCT.EXE", "tray.exe"}));
    EXPECT_EQ(engine.stoppedServices, std::vector<std::string>{"PRODUCT.EXE"});

    engine.attachedDevices = {{0x046D, 0xC52B}};
    EXPECT_EQ(engine.CountUsbDevices(0x046D, 0xC52B), 1);
    EXPECT_EQ(engine.CountUsbDevices(0x046D, 0xC52C), 0);
}

TEST_F(InstallerFiles, FakeTemporaryFilesAreNewFiles) {
    FakeInstaller engine;
    engine.tempFolder = work();
    char first[256];
    char second[256];
    ASSERT_EQ(engine.MakeTempFileName(first, sizeof first), 0);
    ASSERT_EQ(engine.MakeTempFileName(second, sizeof second), 0);
    EXPECT_STRNE(first, second);
    // The file already exists although the test wrote nothing, so the name is taken before the
    // second call picks its own.
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_EQ(engine.temporaryNames, (std::vector<std::string>{first, second}));
    EXPECT_EQ(engine.MakeTempFileName(first, 4), -1);
}

TEST_F(InstallerFiles, CopyFileDataCopiesBytes) {
    FakeInstaller engine;
    // The explicit length keeps the zero byte and what follows; without it the string would end
    // after two bytes, and a copy that stopped at a zero would go unnoticed.
    const std::string bytes("\x01\x02\0\x03", 4);
    writeFile(work() + "/from.bin", bytes);
    EXPECT_TRUE(engine.CopyFileData((work() + "/from.bin").c_str(), (work() + "/to.bin").c_str()));
    EXPECT_EQ(readFile(work() + "/to.bin"), bytes);
    EXPECT_FALSE(engine.CopyFileData((work() + "/missing").c_str(), (work() + "/to2.bin").c_str()));
    EXPECT_FALSE(engine.CopyFileData(nullptr, (work() + "/to2.bin").c_str()));
}

}  // namespace
}  // namespace installer_test
