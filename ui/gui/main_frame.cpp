/*
 * Sets up the main window and supplies its page size, pictures and colours. The constructor
 * creates panel_ before it measures text, applies colours or connects handlers, since those steps
 * use the panel. Pictures pass from ReadPicture to LoadImageFromMemory, and the scaling methods
 * share the window's weightCache_. Without a front end engine_ is null, and the methods here that
 * need the engine check for that.
 */
#include "ui/gui/main_frame.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include "engine/file_operations.h"
#include "engine/installer.h"
#include "ui/gui/dialog_field.h"
#include "ui/gui/image_loader.h"
#include "ui/gui/wx_gui.h"
#include "utility/files.h"

const char* const MainFrame::kTaskIconNames[5] = {"icon_not_started", "icon_current", "icon_good_finish",
                                                  "icon_bad_finish", "icon_inactive"};

wxSize ChoosePageSize(const wxSize& client, const wxSize& dialogSize, PageSizeMemory& memory) {
    if (!memory.set) {
        memory = {true, client.x, client.y};
    }
    // One positive side is enough. A client size of 640 by 0 is returned and remembered as it is;
    // if the next call brings 0 by 0, the remembered height of 0 fails the test below and the
    // dialog's size is used.
    if (client.x > 0 || client.y > 0) {
        memory.width = client.x;
        memory.height = client.y;
        return client;
    }
    if (memory.width > 0 && memory.height > 0) return wxSize(memory.width, memory.height);
    memory.width = dialogSize.x;
    memory.height = dialogSize.y;
    return dialogSize;
}

PageSizeMemory& MainFrame::RememberedPageSize() {
    static PageSizeMemory memory;
    return memory;
}

MainFrame::MainFrame(WxGUI* frontEnd, const wxString& title, const wxSize& clientSize)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN, "frame"),
      frontEnd_(frontEnd),
      engine_(frontEnd ? frontEnd->GetEngine() : nullptr),
      timer_(this, kRefreshTimerId) {
    // The toolkit knows no frame metrics here, so the page gets its size as
    // the client size rather than through the frame's outer size.
    if (clientSize.x > 0 && clientSize.y > 0) SetClientSize(clientSize);
    Centre(wxBOTH);
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    SetFont(font);
    panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    panel_->SetFont(font);
    // Needs panel_ with its font already set, because GetTextExtent measures with the panel's
    // font.
    lineHeight_ = GetTextExtent(kLineHeightText).y;
    LoadWindowIcon();
    LoadTaskIcons();
    ApplyThemeColours();
    ConnectHandlers();
    SetDoubleBuffered(true);
}

MainFrame::~MainFrame() {
    // The toolkit has already destroyed the fields' controls with the frame;
    // the fields themselves go with their lists.
    if (frontEnd_) frontEnd_->MainFrameDestroyed(this);
}

wxSize MainFrame::GetTextExtent(const char* text) const {
    if (!text) return wxSize(0, 0);
    wxClientDC dc(panel_);
    dc.SetFont(panel_->GetFont());
    return dc.GetTextExtent(TextFromUtf8(text));
}

// Although const, this updates the program-wide remembered size through ChoosePageSize. Without an
// engine the dialog size passed on is 0 by 0.
void MainFrame::GetPageSize(int& width, int& height) const {
    wxSize dialogSize;
    if (engine_) {
        const int d = engine_->GetCurrentDialog();
        dialogSize = wxSize(engine_->GetDialogWidth(d), engine_->GetDialogHeight(d));
    }
    const wxSize page = ChoosePageSize(GetClientSize(), dialogSize, RememberedPageSize());
    width = page.x;
    height = page.y;
}

RefBuffer<> MainFrame::ReadPicture(const char* name, int& length) const {
    length = 0;
    if (!engine_) return RefBuffer<>();
    if (!engine_->IsUninstallMode()) return engine_->GetPayloadFile(name, &length);
    // The alias's destination is judged by the file, not by the result.
    char path[kPathSize] = {};
    engine_->GetAliasDestination(name, path, sizeof path);
    RefBuffer<> bytes;
    // An alias without a destination leaves the path empty. A failed read may already have set
    // length or filled the buffer, so both are given back empty and callers see the same result as
    // for a missing picture.
    if (!path[0] || !KUtils::fileExists(path) || ReadWholeFile(path, &length, bytes) != 0) {
        length = 0;
        return RefBuffer<>();
    }
    return bytes;
}

void MainFrame::LoadWindowIcon() {
    int length = 0;
    const RefBuffer<> bytes = ReadPicture("AppIcon", length);
    if (!bytes.data || length <= 0) return;
    const wxImage image = LoadImageFromMemory(bytes.data, length);
    if (!image.IsOk()) return;
    icon_ = std::make_unique<wxIcon>();
    icon_->CopyFromBitmap(wxBitmap(image));
    SetIcon(*icon_);
}

void MainFrame::LoadTaskIcons() {
    taskIcons_ = std::make_unique<TaskIcons>();
    for (int i = 0; i < 5; ++i) {
        int length = 0;
        const RefBuffer<> bytes = ReadPicture(kTaskIconNames[i], length);
        if (!bytes.data || length <= 0) {
            // Dropping the whole set makes BuildTaskImageList return null, so no list is built
            // with a state's picture missing.
            taskIcons_.reset();
            return;
        }
        taskIcons_->images[i] = LoadImageFromMemory(bytes.data, length);
    }
}

void MainFrame::ApplyThemeColours() {
    if (!engine_ || !engine_->HasColourTheme()) return;
    const int background = engine_->GetThemeColour(kThemeDialogBackground);
    // -1 stands for no colour and leaves the panel's own. wxColour takes the lowest byte as red,
    // so 255 is pure red and 16711680 is pure blue.
    if (background != -1) panel_->SetBackgroundColour(wxColour(static_cast<unsigned long>(background)));
    const int foreground = engine_->GetThemeColour(kThemeActiveText);
    if (foreground != -1) panel_->SetForegroundColour(wxColour(static_cast<unsigned long>(foreground)));
}

wxImage MainFrame::ScaleToFontScale(const wxImage& image, int wantedWidth, int wantedHeight) {
    // The leading :: is needed: inside the class the member of the same name hides the free
    // function.
    return ::ScaleToFontScale(image, wantedWidth, wantedHeight, FontScale, weightCache_);
}

std::unique_ptr<wxImageList> MainFrame::BuildTaskImageList(const wxColour& background, int width, int height) {
    // The task icons are absent when any of the five could not be read, so callers must be ready
    // for null.
    if (!taskIcons_) return nullptr;
    return ::BuildTaskImageList(taskIcons_->images, background, width, height, FontScale, weightCache_);
}
