/*
 * Sends debug text down two routes and reads back what arrived: a capture object for the debug
 * output, and numbered log files under a temporary platform root. Texts longer than a route's
 * limit are cut, not refused. The log calls return 0 on success and -1 when the file cannot be
 * opened.
 */
#include "utility/debug.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/debug_output.h"
#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"

namespace debug_test {
namespace {

TEST(DebugPrintf, SendsTheFormattedTextCutAt4095) {
    plat::DebugOutputCapture capture;
    KUtils::debugPrintf("[%s] %i thread(s)\n", "pool", 4);
    EXPECT_EQ(capture.text(), "[pool] 4 thread(s)\n");

    capture.clear();
    const std::string longText(5000, 'q');
    KUtils::debugPrintf("%s", longText.c_str());
    EXPECT_EQ(capture.text(), longText.substr(0, 4095));
}

TEST(OutputDebugText, SendsTheTextCutAt1023) {
    plat::DebugOutputCapture capture;
    // The percent sign arrives unchanged because this call does not treat its text as a format;
    // the null text after it adds nothing.
    KUtils::outputDebugText("100% plain\n");
    KUtils::outputDebugText(nullptr);
    EXPECT_EQ(capture.text(), "100% plain\n");

    capture.clear();
    const std::string longText(2000, 'q');
    KUtils::outputDebugText(longText.c_str());
    EXPECT_EQ(capture.text(), longText.substr(0, 1023));
}

class DebugLog : public TempPlatformRoot {
protected:
    // Host path of a log on drive C below the temporary root. Negative numbers work too: -2 ends
    // in log_-2.
    std::string logPath(int number) const { return root() + "/drives/c/Temp/kavo_dbg_log_" + std::to_string(number); }
};

TEST_F(DebugLog, WritesTextWithCrLfAndEmptiesOnOpen) {
    ASSERT_EQ(KUtils::openDebugLog(3), 0);
    EXPECT_EQ(readFile(logPath(3)), "");
    // The line feed is stored as CR LF, while the next text has none and gets no line end added.
    ASSERT_EQ(KUtils::appendDebugLog(3, "line %d\n", 1), 0);
    ASSERT_EQ(KUtils::appendDebugLog(3, "%s", "no end"), 0);
    EXPECT_EQ(readFile(logPath(3)), "line 1\r\nno end");

    ASSERT_EQ(KUtils::openDebugLog(3), 0);
    EXPECT_EQ(readFile(logPath(3)), "");
}

TEST_F(DebugLog, AppendCreatesTheLogAndCutsAt1023Bytes) {
    const std::string longText(2000, 'w');
    // No open call comes first, so appending has to create the file itself.
    ASSERT_EQ(KUtils::appendDebugLog(-2, "%s", longText.c_str()), 0);
    EXPECT_EQ(readFile(logPath(-2)), longText.substr(0, 1023));
}

TEST_F(DebugLog, PlantedLinkIsNotFollowed) {
    const std::string target = work() + "/victim.txt";
    writeFile(target, "precious");
    ASSERT_EQ(KUtils::openDebugLog(0), 0);  // seeds the root and its temporary folder
    ASSERT_EQ(::symlink(target.c_str(), logPath(4).c_str()), 0);

    // Opening would empty the link's target and appending would add to it, so both must refuse the
    // link and leave the target's text as it was.
    EXPECT_EQ(KUtils::openDebugLog(4), -1);
    EXPECT_EQ(KUtils::appendDebugLog(4, "overwrite"), -1);
    EXPECT_EQ(readFile(target), "precious");
}

TEST_F(DebugLog, UnopenableLogFails) {
    plat::ScopedFault fault(plat::Facility::files, 1, EACCES, "open");
    EXPECT_EQ(KUtils::appendDebugLog(5, "x"), -1);
    // Confirms that the -1 came from the injected open failure and not from some other cause.
    EXPECT_TRUE(fault.fired());
}

}  // namespace
}  // namespace debug_test
