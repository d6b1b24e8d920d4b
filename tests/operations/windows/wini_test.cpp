/*
 * Checks that a Wini object loads an XML description into its dialogs and variables without a
 * front end, and how it keeps and returns the config file path.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/test_wini.h"

namespace wini_test {
namespace {

std::string descriptionWith(const std::string& sections) {
    return "<?xml version='1.0'?><OrvikGroupInstallation>" + sections + "</OrvikGroupInstallation>";
}

const std::string kDescriptionWithDefaults = descriptionWith(
    "<ProductDesc><Fullname>Kavo Product</Fullname></ProductDesc>"
    "<DefValues><Value Name='INSTALLDIR' DataType='value'>/opt/kavo</Value></DefValues>"
    "<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>");

TEST(Wini, LoadsADescriptionWithoutAFrontEnd) {
    TestWini wini;
    ASSERT_EQ(wini.Load(kDescriptionWithDefaults), 0) << wini.engineLog.text();
    ASSERT_EQ(wini.dialogs().getCount(), 2);
    EXPECT_STREQ(wini.dialogs()[1].name, "Finish");
    char value[64];
    // Each result from zero up passes, so the test does not depend on the exact number returned.
    ASSERT_GE(wini.GetVariable("INSTALLDIR", value, sizeof value), 0);
    EXPECT_STREQ(value, "/opt/kavo");
}

TEST(Wini, ConfigFilePathKeepsAtMost1559Bytes) {
    TestWini wini;
    char buffer[2100];
    std::memset(buffer, 'x', sizeof buffer);
    // With size 0 the call still returns 1 but must not touch the buffer, which the x put there
    // beforehand shows.
    EXPECT_EQ(wini.GetConfigFilePath(buffer, 0), 1);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(wini.GetConfigFilePath(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "");

    wini.SetConfigFilePath(std::string(2000, 'a').c_str());
    EXPECT_EQ(wini.GetConfigFilePath(buffer, sizeof buffer), 1);
    // The buffer has room for 2100 bytes, so the cut from 2000 to 1559 comes from the object's own
    // limit.
    EXPECT_EQ(std::string(buffer), std::string(1559, 'a'));
    // Setting null keeps the stored path, so the next read still finds its letters. A size of 5
    // yields four of them and the terminating zero.
    wini.SetConfigFilePath(nullptr);
    EXPECT_EQ(wini.GetConfigFilePath(buffer, 5), 1);
    EXPECT_STREQ(buffer, "aaaa");

    wini.SetConfigFilePath("/etc/kavo.cfg");
    EXPECT_EQ(wini.GetConfigFilePath(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/etc/kavo.cfg");
}

}  // namespace
}  // namespace wini_test
