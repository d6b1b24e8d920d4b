#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/shell_association.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace {

namespace fs = std::filesystem;

std::string describeProduct(const std::string& product) {
    return "<?xml version='1.0'?><OrvikGroupInstallation><ProductDesc>" + product +
           "</ProductDesc><DefValues/><Dialogs><Welcome/></Dialogs></OrvikGroupInstallation>";
}

// ".htm" names a class whose program adds each run's arguments, one a line,
// to a file that only ever appears whole.
class WiniHelpPage : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        recorder_ = work() + "/recorder";
        writeFile(recorder_,
                  "#!/bin/sh\n{ cat \"$0.args\" 2>/dev/null; printf '%s\\n' \"$@\"; } > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
        fs::permissions(recorder_, fs::perms::owner_all);
    }

    int showHelp(const std::string& product) {
        TestWini wini;
        EXPECT_EQ(wini.Load(describeProduct(product)), 0) << wini.engineLog.text();
        return wini.ShowHelpPage(nullptr);
    }

    // Everything the program was started with so far, once it has run.
    std::string recorded() {
        const std::string path = recorder_ + ".args";
        if (!eventually([&] { return fs::exists(path); })) return "(not started)";
        return readFile(path);
    }

    std::string recorder_;
};

TEST_F(WiniHelpPage, OpensTheAddressAsOneArgument) {
    associate(".htm", "Kavo.Html", "\"" + recorder_ + "\" \"%1\"");
    // Without an address nothing starts, so the program sees only the later one.
    EXPECT_EQ(showHelp(""), 0);
    EXPECT_EQ(showHelp("<InstallHelpURL>https://kavo.example/help?a=\"b\" --c \"d</InstallHelpURL>"), 0);
    EXPECT_EQ(recorded(), "https://kavo.example/help?a=\"b\" --c \"d\n");
}

TEST_F(WiniHelpPage, WithoutAnAssociationNothingStarts) {
    EXPECT_EQ(showHelp("<InstallHelpURL>https://kavo.example/help</InstallHelpURL>"), 0);
}

}  // namespace
