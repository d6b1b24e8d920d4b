// Writes a PNG of every page that an installation description shows:
//   page_shots <output folder> <folder with install.xml and the payload files>
// The engine records its work instead of doing it; each page is left with
// the engine's Next once its picture is taken. The pictures are named
// <order>_<dialog>[_<sub-dialog>].png.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <wx/app.h>

#include "tests/gui/window_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_payload.h"
#include "tests/support/work_recording_installer.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace {

namespace fs = std::filesystem;

// Takes a picture of each page once the window shows it, then moves on.
class PageShotEngine : public WorkRecordingInstaller {
public:
    explicit PageShotEngine(const fs::path& folder) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            payload_.files[entry.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
        }
        SetPayloadSource(&payload_);
    }

    // The front end enters the first page through here.
    int SetDialog(int d, InstallerUI* ui) override {
        const int result = WorkRecordingInstaller::SetDialog(d, ui);
        if (shots_ == 0 && !scheduled_) {
            scheduled_ = true;
            wxTheApp->CallAfter([this, ui] { ShootAndGoOn(ui); });
        }
        return result;
    }

    // The copy step writes what a real one would, so that its page shows
    // bound progress, status and detail controls.
    int Install(InstallerUI* ui) override {
        ui->SetProgress(60);
        ui->SetSecondProgress(25);
        ui->SetStatusText("/opt/orvik/bin/orvik");
        ui->AddDetailLine("/opt/orvik/readme.txt", 0);
        ui->AddDetailLine("/opt/orvik/bin/orvik", 1);
        return WorkRecordingInstaller::Install(ui);
    }

    int shots() const { return shots_; }
    int failedShots() const { return failedShots_; }
    bool walkedToTheEnd() const { return walkedToTheEnd_; }

private:
    void ShootAndGoOn(InstallerUI* ui) {
        MainFrame* frame = ActiveWxGUI ? ActiveWxGUI->GetMainFrame() : nullptr;
        if (!frame) return;
        frame->Show();
        frame->Raise();
        guitest::PumpUntil([frame] { return frame->IsShownOnScreen(); });
        if (!guitest::SaveScreenshot(*frame, PageName())) ++failedShots_;
        ++shots_;

        const int dialog = currentDialog_;
        const int sub = currentSubDialog_;
        Next(ui, 1);
        if (IsFinished() || (dialog == currentDialog_ && sub == currentSubDialog_)) {
            walkedToTheEnd_ = IsFinished() != 0;
            frame->Destroy();
            return;
        }
        wxTheApp->CallAfter([this, ui] { ShootAndGoOn(ui); });
    }

    std::string PageName() {
        char order[16];
        std::snprintf(order, sizeof order, "%02d_", shots_ + 1);
        DialogDesc& dialog = dialogs()[currentDialog_];
        std::string name = order + std::string(dialog.name);
        if (currentSubDialog_ >= 0) name += std::string("_") + dialog.subDialogs[currentSubDialog_].name;
        return name;
    }

    MemoryPayload payload_;
    int shots_ = 0;
    bool scheduled_ = false;
    bool walkedToTheEnd_ = false;
    int failedShots_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: page_shots <output folder> <description folder>\n");
        return 2;
    }
    if (!fs::is_regular_file(fs::path(argv[2]) / "install.xml")) {
        std::fprintf(stderr, "no install.xml in %s\n", argv[2]);
        return 2;
    }
    if (!guitest::Toolkit::PrepareDisplay()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    setenv("KAVO_SCREENSHOT_DIR", argv[1], 1);
    PageShotEngine engine(argv[2]);
    LogCapture log;
    engine.SetLog(&log);
    WxGUI gui(0);
    gui.SetEngine(&engine);
    ActiveWxGUI = &gui;
    engine.Run(&gui, &log);
    ActiveWxGUI = nullptr;
    std::printf("%d pages\n", engine.shots());
    if (engine.failedShots() > 0) {
        std::fprintf(stderr, "%d pictures could not be written\n", engine.failedShots());
        return 1;
    }
    if (engine.shots() == 0 || !engine.walkedToTheEnd()) {
        std::fprintf(stderr, "the walk stopped before the finish page\n");
        return 1;
    }
    return 0;
}
