/*
 * Checks that showing the help page starts the program registered for .htm with the address from
 * the installation description. Each test gets a fresh root and a recorder; it registers the
 * recorder with associate(), calls showHelp() to load a description and open its page, and then
 * reads what the recorder was started with.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/argument_recorder.h"
#include "tests/support/shell_association.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace wini_help_page_test {
namespace {

namespace fs = std::filesystem;

std::string descriptionWithProduct(const std::string& product) {
    return "<?xml version='1.0'?><OrvikGroupInstallation><ProductDesc>" + product +
           "</ProductDesc><DefValues/><Dialogs><Welcome/></Dialogs></OrvikGroupInstallation>";
}

// ".htm" names a class whose program records each run's arguments.
class WiniHelpPage : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        // The base class has to be set up first, since the recorder's path is built from work().
        recorder_ = std::make_unique<ArgumentRecorder>(work() + "/recorder");
    }

    int showHelp(const std::string& product) {
        TestWini wini;
        // ASSERT_EQ cannot stand in a function that returns a value, so a failed load is reported
        // with the engine's log and the call below still runs.
        EXPECT_EQ(wini.Load(descriptionWithProduct(product)), 0) << wini.engineLog.text();
        return wini.ShowHelpPage(nullptr);
    }

    std::unique_ptr<ArgumentRecorder> recorder_;
};

TEST_F(WiniHelpPage, OpensTheAddressAsOneArgument) {
    associate(".htm", "Kavo.Html", "\"" + recorder_->path() + "\" \"%1\"");
    // Without an address nothing starts, so the program sees only the later one.
    EXPECT_EQ(showHelp(""), 0);
    EXPECT_EQ(showHelp("<InstallHelpURL>https://kavo.example/help?a=\"b\" --c \"d</InstallHelpURL>"), 0);
    // The address holds quotes and spaces of its own, so if it were split like a command line,
    // several lines would be recorded instead of this one.
    const std::string oneLine = "https://kavo.example/help?a=\"b\" --c \"d\n";
    EXPECT_EQ(recorder_->recorded(oneLine), oneLine);
}

TEST_F(WiniHelpPage, WithoutAnAssociationNothingStarts) {
    EXPECT_EQ(showHelp("<InstallHelpURL>https://kavo.example/help</InstallHelpURL>"), 0);
}

}  // namespace
}  // namespace wini_help_page_test
