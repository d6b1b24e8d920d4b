#include "ui/gui/html_pane_window.h"

#include <string>
#include <utility>
#include <vector>

#include <wx/frame.h>
#include <wx/html/htmlcell.h>

#include "tests/gui/gui_toolkit.h"
#include "ui/gui/browser_launcher.h"

namespace html_pane_window_test {
namespace {

// Records the addresses handed to the browser, for as long as it lives.
class RecordingBrowser {
public:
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
        if (HasFatalFailure()) return;
        frame_ = new wxFrame(nullptr, wxID_ANY, "html pane");
        pane_ = new HtmlPaneWindow(frame_, wxID_ANY, wxDefaultPosition, wxSize(300, 200), wxHW_SCROLLBAR_AUTO,
                                   "htmlWindow");
        pane_->SetPage("<html><body><a href=\"https://example.test\">site</a></body></html>");
    }
    void TearDown() override {
        if (frame_) frame_->Destroy();
    }

    // A release of the left button on the middle of the page's first word: the
    // window takes it as a click. (A press would capture the mouse, which a
    // window that is not shown cannot.)
    void ClickFirstWord() {
        const wxHtmlCell* word = pane_->GetInternalRepresentation()->GetFirstTerminal();
        ASSERT_NE(word, nullptr);
        const wxPoint at =
            pane_->CalcScrolledPosition(word->GetAbsPos() + wxPoint(word->GetWidth() / 2, word->GetHeight() / 2));
        wxMouseEvent release(wxEVT_LEFT_UP);
        release.SetPosition(at);
        release.SetEventObject(pane_);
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
