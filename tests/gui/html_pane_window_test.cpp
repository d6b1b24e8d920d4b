/*
 * Checks where a click on a link of the HTML pane leads: web and mail addresses go to the browser
 * launcher, other addresses go nowhere. A recording launcher stands in for the real one while its
 * object lives, so no browser starts and the addresses can be compared. The fixture puts a pane in
 * a frame that is never shown and sends mouse events straight to it. The colour test walks the
 * pane's parsed cells and reads no pixels from a screen.
 */
#include "ui/gui/html_pane_window.h"

#include <string>
#include <utility>
#include <vector>

#include <wx/frame.h>
#include <wx/dcmemory.h>
#include <wx/html/htmlcell.h>

#include "tests/gui/gui_toolkit.h"
#include "ui/gui/browser_launcher.h"

namespace html_pane_window_test {
namespace {

// Records the addresses handed to the browser, for as long as it lives.
class RecordingBrowser {
public:
    // The installed launcher captures this, so the object must stay where it is until the
    // destructor puts the old launcher back; that is why copying is deleted. With starts false it
    // still records the address but reports that no browser started.
    explicit RecordingBrowser(bool starts = true)
        : replaced_(SetBrowserLauncher([this, starts](const wxString& url) {
              opened.push_back(url.utf8_string());
              return starts;
          })) {}
    ~RecordingBrowser() { SetBrowserLauncher(std::move(replaced_)); }
    RecordingBrowser(const RecordingBrowser&) = delete;
    RecordingBrowser& operator=(const RecordingBrowser&) = delete;

    std::vector<std::string> opened;

private:
    BrowserLauncher replaced_;
};

TEST(PaneLinks, OnlyWebAndMailAddressesOpenOutside) {
    const struct {
        const char* href;
        const char* opened;  // null: refused
    } cases[] = {
        {"https://example.test/licence", "https://example.test/licence"},
        {"http://example.test", "http://example.test"},
        {"HTTPS://example.test", "HTTPS://example.test"},
        {"mailto:support@example.test", "mailto:support@example.test"},
        {" https://example.test ", "https://example.test"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"licence.html", nullptr},
        {"#top", nullptr},
        {"", nullptr},
        {"https", nullptr},
    };
    for (const auto& item : cases) {
        RecordingBrowser browser;
        EXPECT_EQ(OpenLinkOutside(item.href), item.opened != nullptr) << item.href;
        EXPECT_EQ(browser.opened, item.opened ? std::vector<std::string>{item.opened} : std::vector<std::string>{})
            << item.href;
    }
}

TEST(PaneLinks, BrowserThatFailsIsReported) {
    RecordingBrowser browser(false);
    EXPECT_FALSE(OpenLinkOutside("https://example.test"));
    EXPECT_EQ(browser.opened.size(), 1u);
}

class HtmlPaneWindowLinks : public guitest::WxWindowTest {
protected:
    void SetUp() override {
        WxWindowTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before any window is made without a toolkit.
        if (HasFatalFailure()) return;
        frame_ = new wxFrame(nullptr, wxID_ANY, "html pane");
        pane_ = new HtmlPaneWindow(frame_, wxID_ANY, wxDefaultPosition, wxSize(300, 200), wxHW_SCROLLBAR_AUTO,
                                   "htmlWindow");
        pane_->SetPage("<html><body><a href=\"https://example.test\">site</a></body></html>");
    }
    void TearDown() override {
        // The frame owns the pane and destroys it too; frame_ is still null when SetUp stopped
        // early.
        if (frame_) frame_->Destroy();
    }

    // A release of the left button on the middle of the page's first word: the
    // window takes it as a click. (A press would capture the mouse, which a
    // window that is not shown cannot.)
    void ClickFirstWord() {
        const wxHtmlCell* word = pane_->GetInternalRepresentation()->GetFirstTerminal();
        ASSERT_NE(word, nullptr);
        // Cell positions are relative to the page, while mouse events carry window coordinates, so
        // the scroll offset has to be applied.
        const wxPoint at =
            pane_->CalcScrolledPosition(word->GetAbsPos() + wxPoint(word->GetWidth() / 2, word->GetHeight() / 2));
        wxMouseEvent release(wxEVT_LEFT_UP);
        release.SetPosition(at);
        release.SetEventObject(pane_);
        // ProcessEvent runs the handlers before it returns, so the caller can look at the recorder
        // at once.
        pane_->GetEventHandler()->ProcessEvent(release);
    }

    wxFrame* frame_ = nullptr;
    HtmlPaneWindow* pane_ = nullptr;
};

TEST_F(HtmlPaneWindowLinks, ClickOnAWebLinkCallsTheLauncher) {
    RecordingBrowser browser;
    ClickFirstWord();
    EXPECT_EQ(browser.opened, std::vector<std::string>{"https://example.test"});
}

// The text colour the window draws the cell in: that of the last colour
// cell before it, in the order the window draws its cells.
bool ColourBefore(const wxHtmlCell* cell, const wxHtmlCell* target, wxDC& dc, wxHtmlRenderingInfo& info) {
    for (; cell; cell = cell->GetNext()) {
        if (cell == target) return true;
        // Drawing a colour cell invisibly stores its colour in the state held by info, which
        // carries it on to later words. DrawInvisible is not const, hence the cast.
        if (auto* colour = dynamic_cast<const wxHtmlColourCell*>(cell))
            const_cast<wxHtmlColourCell*>(colour)->DrawInvisible(dc, 0, 0, info);
        if (ColourBefore(cell->GetFirstChild(), target, dc, info)) return true;
    }
    return false;
}

// The first word cell that shows the text.
const wxHtmlCell* FindWord(const wxHtmlCell* cell, const wxString& text) {
    for (; cell; cell = cell->GetNext()) {
        if (dynamic_cast<const wxHtmlWordCell*>(cell) && cell->ConvertToText(nullptr).Strip() == text) return cell;
        if (const wxHtmlCell* found = FindWord(cell->GetFirstChild(), text)) return found;
    }
    return nullptr;
}

wxColour DrawnColourOf(HtmlPaneWindow& pane, const wxHtmlCell* word) {
    wxBitmap canvas(10, 10);
    wxMemoryDC dc(canvas);
    wxHtmlRenderingInfo info;
    // A word that is not in the page gives an invalid colour, which equals none of the expected
    // ones.
    return ColourBefore(pane.GetInternalRepresentation(), word, dc, info) ? info.GetState().GetFgColour() : wxColour();
}

// A dark theme's page: the links in the theme's link colour, not the
// toolkit's blue.
TEST_F(HtmlPaneWindowLinks, ThemedLinksAreDrawnInTheLinkColour) {
    pane_->SetPage(
        "<html><body link=\"#80c0ff\"><font color=\"#ffffff\">Read <a href=\"https://example.test\">site</a>"
        "</font></body></html>");
    const wxHtmlCell* read = FindWord(pane_->GetInternalRepresentation(), "Read");
    const wxHtmlCell* link = FindWord(pane_->GetInternalRepresentation(), "site");
    ASSERT_NE(read, nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_NE(link->GetLink(), nullptr);
    EXPECT_EQ(DrawnColourOf(*pane_, read), wxColour(0xff, 0xff, 0xff));
    EXPECT_EQ(DrawnColourOf(*pane_, link), wxColour(0x80, 0xc0, 0xff));
}

// The pane must neither pass the file address to the browser nor load the file itself: a page set
// from a string has no opened page name, and its text must still be there.
TEST_F(HtmlPaneWindowLinks, ClickOnAFileLinkDoesNothing) {
    pane_->SetPage("<html><body><a href=\"file:///etc/hostname\">local</a></body></html>");
    RecordingBrowser browser;
    ClickFirstWord();
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(pane_->GetOpenedPage().empty());
    EXPECT_NE(pane_->ToText().Find("local"), wxNOT_FOUND);
}

}  // namespace
}  // namespace html_pane_window_test
