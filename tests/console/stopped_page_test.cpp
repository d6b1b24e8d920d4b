/*
 * Walks unattended console runs into a page whose condition fails, and checks what they return,
 * print and undo. Each run gives a work-recording engine three pages, starts it at page 0,
 * connects a console that writes to memory, and passes in the automatic command before Run walks
 * the pages. The place of the blocking page decides the outcome: ahead of CopyProgress no work is
 * recorded, behind it an install and then its reversal.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/dialog_condition.h"
#include "tests/console/memory_streams.h"
#include "tests/support/dialog_records.h"
#include "tests/support/work_recording_installer.h"
#include "ui/console/console_ui.h"

namespace stopped_page_test {
namespace {

const char* const kStoppedPageDescription =
    "<OrvikGroupInstallation><ProductDesc><Fullname>Stopped Product</Fullname></ProductDesc>"
    "</OrvikGroupInstallation>";

// A page the walk cannot pass, as a condition made on the engine it tests.
using BlockingCondition = std::function<DlgCondition*(WorkRecordingInstaller&)>;

// The flag picks which state blocks: 1 blocks while the engine lacks the device, so the caller
// leaves attachedDevices alone; 0 blocks while it is there, so the caller must insert the same two
// ids first. The ids reappear in the expected messages as 046D:C52B.
DlgCondition* usbDevice(uint8_t mustBeAttached) {
    auto* condition = new AttachedUsbCondition();
    UsbDeviceEntry device;
    device.vendorId = 0x046D;
    device.productId = 0xC52B;
    device.mustBeAttached = mustBeAttached;
    condition->AddDevice(device);
    return condition;
}

// An unattended console run that meets a page whose condition does not hold
// before the install step: it stops there, says why, and ends with the
// failure line, never the success line.
TEST(StoppedPage, TheConsoleSaysWhyAndReportsTheRunAsFailed) {
    // Static, so the last case's lambda can name it without a capture and it outlives every engine
    // and condition built in the loop.
    static const bool never = false;
    const struct {
        const char* label;
        int uninstall;
        BlockingCondition block;
        std::string reason;
        std::string finalLine;
    } cases[] = {
        {"a device to attach", 0, [](WorkRecordingInstaller&) { return usbDevice(1); },
         "The installation cannot continue: the USB device 046D:C52B must be attached.",
         "The automatic installer has encountered an ERROR!"},
        {"a device to detach", 0,
         [](WorkRecordingInstaller& engine) {
             engine.attachedDevices.insert({0x046D, 0xC52B});
             return usbDevice(0);
         },
         "The installation cannot continue: the USB device 046D:C52B must be detached.",
         "The automatic installer has encountered an ERROR!"},
        {"running programs", 1,
         [](WorkRecordingInstaller& engine) {
             engine.runningPrograms = {"product.exe", "helper.exe"};
             auto* condition = new RunningAppsCondition();
             // idle.exe is in the condition but not among the running programs, so the reason must
             // name only product.exe and helper.exe.
             for (const char* name : {"product.exe", "idle.exe", "helper.exe"}) {
                 RunningAppEntry entry;
                 entry.name = name;
                 condition->AddEntry(entry);
             }
             return condition;
         },
         "The uninstallation cannot continue, because these programs are running: product.exe, helper.exe.",
         "The automatic uninstaller has encountered an ERROR!"},
        {"another condition", 0, [](WorkRecordingInstaller&) { return new SwitchCondition(never); },
         "The installation cannot continue: the condition of the page \"Check\" does not hold.",
         "The automatic installer has encountered an ERROR!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Called on the class, before this round's console exists: each round builds pages with
        // the same names, and must not depend on what an earlier one showed.
        ConsoleUI::ForgetShownElements();
        WorkRecordingInstaller engine;
        LogCapture log;
        engine.SetLog(&log);
        engine.description().parse(kStoppedPageDescription);
        DialogDesc check = Page("Check");
        // Making the condition also puts the engine into the state that blocks it, so this has to
        // come before Run.
        check.dlgCondition.attach(c.block(engine));
        engine.dialogs().append(check);
        engine.dialogs().append(Page("CopyProgress", kDialogAutoNext));
        engine.dialogs().append(Page("Finish", kDialogFinish));
        engine.setCurrentPage(0, -1);
        // Declared before the console and so destroyed after it, which keeps the stream open for
        // as long as the console holds it.
        MemoryStreams output;
        ConsoleUI console(c.uninstall, 0, 1, output.out);
        console.SetEngine(&engine);
        int automatic = 0;
        ASSERT_EQ(console.SetInput(c.uninstall ? "autoUninstall" : "autoInstall", &automatic), 0);

        EXPECT_EQ(console.Run(), -1);
        console.End();
        EXPECT_TRUE(console.StoppedAtPage());
        EXPECT_TRUE(engine.lines("work").empty());
        // Compares the whole text, so an extra line, or a reason printed twice, fails too.
        EXPECT_EQ(output.output(), c.reason + "\n" + c.finalLine + "\n");
    }
}

// The same page after the install step: the run fails, and the work it did
// is reverted.
TEST(StoppedPage, AfterTheInstallStepTheInstallIsReverted) {
    ConsoleUI::ForgetShownElements();
    WorkRecordingInstaller engine;
    LogCapture log;
    engine.SetLog(&log);
    engine.description().parse(kStoppedPageDescription);
    // CopyProgress comes first here, so the install has already run when Check blocks.
    engine.dialogs().append(Page("CopyProgress", kDialogAutoNext));
    DialogDesc check = Page("Check");
    check.dlgCondition.attach(usbDevice(1));
    engine.dialogs().append(check);
    engine.dialogs().append(Page("Finish", kDialogFinish));
    engine.setCurrentPage(0, -1);
    MemoryStreams output;
    ConsoleUI console(0, 0, 1, output.out);
    console.SetEngine(&engine);
    int automatic = 0;
    ASSERT_EQ(console.SetInput("autoInstall", &automatic), 0);

    EXPECT_EQ(console.Run(), -1);
    console.End();
    EXPECT_EQ(engine.lines("work"), (std::vector<std::string>{"work Install", "work RevertInstallation"}));
    EXPECT_EQ(engine.InstallRunFailed(), 1);
    // Stops the test on an empty list, before entry 0 is read.
    ASSERT_EQ(engine.GetErrorList()->GetCount(), 1);
    EXPECT_STREQ(engine.GetErrorList()->At(0),
                 "The installation cannot continue: the USB device 046D:C52B must be attached.");
}

}  // namespace
}  // namespace stopped_page_test
