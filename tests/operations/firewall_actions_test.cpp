/*
 * Loads small installation descriptions into the engine, runs FirewallActions on them and checks
 * what it leaves behind. The call is observed from several sides: its return value, the action log
 * with the records for a later removal, the engine log with warnings and errors, the lines sent to
 * the UI, the error list, and the rules listed by the program at STANDIN_PATH. A description must
 * be loaded before the call; load then empties the engine log, so that comparisons see only what
 * follows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/firewall.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_wini.h"

namespace {

std::string describeFirewall(const std::string& elements) {
    return "<?xml version='1.0'?><OrvikGroupInstallation>"
           "<ProductDesc><Fullname>Kavo Product</Fullname></ProductDesc>"
           "<DefValues><Value Name='INSTALLDIR' DataType='value'>C:\\Kavo</Value></DefValues>"
           "<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>" +
           elements + "</OrvikGroupInstallation>";
}

class FirewallActions : public TempPlatformRoot {
protected:
    void load(const std::string& elements) {
        ASSERT_EQ(wini.Load(describeFirewall(elements)), 0) << wini.engineLog.text();
        wini.engineLog.clear();
    }

    std::string firewallList() {
        const ProgramRun run = runProgram({STANDIN_PATH, "firewall", "list"}, work());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }

    std::vector<std::string> errors() {
        std::vector<std::string> texts;
        for (int i = 0; i < wini.GetErrorList()->GetCount(); ++i) texts.push_back(wini.GetErrorList()->At(i));
        return texts;
    }

    TestWini wini;
    ScriptedUI ui;
    LogCapture actionLog;
};

TEST_F(FirewallActions, ExceptionsAreAddedAndRecordedForTheirRemoval) {
    // The target has two backslashes after [INSTALLDIR], but the expected path has one. Port 99 is
    // left out by its condition, port 98 by its lower-case element name, and port 5000 because
    // only the first Firewall element is used.
    load("<Firewall>"
         "<Application Target='[INSTALLDIR]\\\\bin\\kavo.exe'>Kavo</Application>"
         "<Port Port='4711' Protocol='TCP'>TCP 4711</Port>"
         "<Port Port='8080' Protocol='TCP'>My Server</Port>"
         "<Port Port='53'>Kavo DNS</Port>"
         "<Port Port='99' Condition='0'>TCP 99</Port>"
         "<port Port='98'>TCP 98</port>"
         "</Firewall>"
         "<Firewall><Port Port='5000'>TCP 5000</Port></Firewall>");
    EXPECT_EQ(wini.FirewallActions(&actionLog, &ui), 0);
    // Port records are built from protocol and port, not from the rule's name, and removal takes
    // them in that form. My Server becomes TCP 8080, and a rule without a Protocol counts as both,
    // TCP;UDP 53. The engine log warns only where name and record differ.
    EXPECT_EQ(actionLog.text(),
              "FIREWALL\tAPP\tC:\\Kavo\\bin\\kavo.exe\r\n"
              "FIREWALL\tPORT\tTCP 4711\r\n"
              "FIREWALL\tPORT\tTCP 8080\r\n"
              "FIREWALL\tPORT\tTCP;UDP 53\r\n");
    EXPECT_EQ(wini.engineLog.text(),
              "WARNING: (Firewall): Port rule \"My Server\" is recorded as \"TCP 8080\" for its removal\r\n"
              "WARNING: (Firewall): Port rule \"Kavo DNS\" is recorded as \"TCP;UDP 53\" for its removal\r\n");
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{
                  "AddDetailLine \"Firewall: Added exception for application: C:\\Kavo\\bin\\kavo.exe\" 0",
                  "AddDetailLine \"Firewall: Added port 4711\" 0", "AddDetailLine \"Firewall: Added port 8080\" 0",
                  "AddDetailLine \"Firewall: Added port 53\" 0", "AddDetailLine null 1"}));
    // The protocol column reads 6 for TCP and 256 for TCP and UDP together. Ports are listed in
    // numeric order, not in the order they were added.
    EXPECT_EQ(firewallList(),
              "service=running\nenabled=1\napp\t1\tC:\\Kavo\\bin\\kavo.exe\tKavo\n"
              "port\t1\t53\t256\tKavo DNS\nport\t1\t4711\t6\tTCP 4711\nport\t1\t8080\t6\tMy Server\n");

    // What the records say closes exactly what was opened.
    EXPECT_EQ(wini.RemoveFirewallApplication("C:\\Kavo\\bin\\kavo.exe"), 0);
    for (const char* removal : {"TCP 4711", "TCP 8080", "TCP;UDP 53"}) EXPECT_EQ(wini.RemoveFirewallPorts(removal), 0);
    EXPECT_EQ(firewallList(), "service=running\nenabled=1\n");
}

TEST_F(FirewallActions, FailedExceptionsFailTheStepAndTheOthersGoOn) {
    load("<Firewall>"
         "<Port Port='70000'>TCP 70000</Port>"
         "<Port Port='4711' Protocol='FTP;tcp'>TCP 4711</Port>"
         "<Port Port='4712' Protocol='UDP;SCTP'>UDP 4712</Port>"
         "</Firewall>");
    // One success does not hide two failures: the step returns -1, yet port 4712 is opened and
    // recorded.
    EXPECT_EQ(wini.FirewallActions(&actionLog, &ui), -1);
    EXPECT_EQ(actionLog.text(), "FIREWALL\tPORT\tUDP 4712\r\n");
    // Protocol tokens are case-sensitive: FTP and tcp each give a warning, which leaves port 4711
    // without a protocol and makes it an error. In UDP;SCTP the unknown token costs only a
    // warning, and UDP alone is opened.
    EXPECT_EQ(wini.engineLog.text(),
              "ERROR: (Firewall Port) Port 70000 is outside 1..65535!\r\n"
              "WARNING: (Firewall): Unrecognized attribute token for protocol specification\r\n"
              "WARNING: (Firewall): Unrecognized attribute token for protocol specification\r\n"
              "ERROR: (Firewall Port) Invalid firewall protocol or none specified!\r\n"
              "WARNING: (Firewall): Unrecognized attribute token for protocol specification\r\n");
    EXPECT_EQ(errors(), (std::vector<std::string>{"Firewall: FAILED to add port 70000",
                                                  "Firewall: FAILED to add port 4711"}));
    EXPECT_EQ(firewallList(), "service=running\nenabled=1\nport\t1\t4712\t17\tUDP 4712\n");
}

TEST_F(FirewallActions, ACutTargetIsNeverAdded) {
    // The target has 3 + 1600 + 4 = 1607 bytes, over the limit of 1559. It is refused whole, since
    // a shortened path would name a different file.
    const std::string target = "C:\\" + std::string(1600, 'k') + ".exe";
    load("<Firewall><Application Target='" + target + "'>Kavo</Application></Firewall>");
    EXPECT_EQ(wini.FirewallActions(&actionLog, &ui), -1);
    EXPECT_EQ(actionLog.text(), "");
    EXPECT_TRUE(wini.engineLog.contains("ERROR: (Firewall App) A target is longer than 1559 bytes: C:\\kkk"))
        << wini.engineLog.text();
    EXPECT_EQ(firewallList(), "service=running\nenabled=1\n");
}

TEST_F(FirewallActions, AStoppedServiceIsReportedButDoesNotFail) {
    ASSERT_EQ(runProgram({STANDIN_PATH, "firewall", "service", "stopped"}, work()).exitCode, 0);
    load("<Firewall><Application Target='C:\\Kavo\\kavo.exe'>Kavo</Application>"
         "<Port Port='4711'>4711</Port></Firewall>");
    EXPECT_EQ(wini.FirewallActions(&actionLog, &ui), 0);
    // Nothing was opened, so there is nothing to record for removal. The message still appears
    // once for each of the two exceptions, in the UI and in the error list, while the step returns
    // 0.
    EXPECT_EQ(actionLog.text(), "");
    const std::string stopped = "Firewall: Service is NOT switched on and no exceptions can be added!";
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{"AddDetailLine \"" + stopped + "\" 0", "AddDetailLine \"" + stopped + "\" 0",
                                        "AddDetailLine null 1"}));
    EXPECT_EQ(errors(), (std::vector<std::string>{stopped, stopped}));
    EXPECT_EQ(firewallList(), "service=stopped\nenabled=1\n");
}

TEST_F(FirewallActions, WithoutAFirewallElementNothingHappens) {
    load("");
    EXPECT_EQ(wini.FirewallActions(&actionLog, &ui), 0);
    EXPECT_EQ(actionLog.text(), "");
    // Even the closing null line that ends the detail lines in the tests above is left out.
    EXPECT_TRUE(ui.callsTo("AddDetailLine").empty());
}

}  // namespace
