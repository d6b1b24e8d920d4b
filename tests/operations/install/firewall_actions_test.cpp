/*
 * Runs the engine's firewall step on small installation descriptions and compares what it leaves
 * behind: the action log that a later removal works from, the engine's log and error list, the
 * lines shown to the user, and the firewall's own rules. The rules are listed by a separate
 * program, so a test sees what was really stored and not what the engine believes. Exceptions that
 * stand before a run, or a stopped service, have to be set up before FirewallActions is called.
 * Some tests then undo the run from its records and check that the rules are back where they
 * began.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "operations/windows/firewall_exceptions.h"
#include "platform/firewall.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/failing_firewall.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_wini.h"

namespace firewall_actions_test {
namespace {

namespace fs = std::filesystem;

// The elements go in unescaped as children of the root, so they must be well-formed XML. An empty
// string gives a description with no Firewall element. INSTALLDIR is C:\Kavo, which is where the
// expected paths come from.
std::string describeFirewall(const std::string& elements) {
    return "<?xml version='1.0'?><OrvikGroupInstallation>"
           "<ProductDesc><Fullname>Kavo Product</Fullname></ProductDesc>"
           "<DefValues><Value Name='INSTALLDIR' DataType='value'>C:\\Kavo</Value></DefValues>"
           "<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>" +
           elements + "</OrvikGroupInstallation>";
}

// GoogleTest builds a new fixture for each test, so the engine, the user interface and the action
// log start out empty. Within one test they gather across runs, which is why the table test below
// makes its own for each case.
class FirewallActions : public TempPlatformRoot {
protected:
    void load(const std::string& elements) {
        // A failed ASSERT returns from load() only; the test that called it goes on.
        ASSERT_EQ(wini.Load(describeFirewall(elements)), 0) << wini.engineLog.text();
        // Drops what loading wrote, so that tests can compare the engine's log as a whole with the
        // lines of the firewall step.
        wini.engineLog.clear();
    }

    // Gives the service state, the enabled flag, then one tab-separated line per rule. A port line
    // holds enabled, number, protocol and name, so "port 1 4712 17 UDP 4712" is an enabled UDP
    // rule. The exit code is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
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
    // Three ports must leave no trace: 99 because its condition is 0, 98 because its element is
    // written in lower case, and 5000 because it stands in a second Firewall element. The doubled
    // backslash in the target is there to show that the recorded path has a single one.
    load(
        "<Firewall>"
        "<Application Target='[INSTALLDIR]\\\\bin\\kavo.exe'>Kavo</Application>"
        "<Port Port='4711' Protocol='TCP'>TCP 4711</Port>"
        "<Port Port='8080' Protocol='TCP'>My Server</Port>"
        "<Port Port='53'>Kavo DNS</Port>"
        "<Port Port='99' Condition='0'>TCP 99</Port>"
        "<port Port='98'>TCP 98</port>"
        "</Firewall>"
        "<Firewall><Port Port='5000'>TCP 5000</Port></Firewall>");
    EXPECT_EQ(wini.FirewallActions(&actionLog, &ui), 0);
    // A port is recorded by protocol and number, not by its rule's name, and in document order.
    // Port 53 names no protocol and is recorded as "TCP;UDP 53".
    EXPECT_EQ(actionLog.text(),
              "FIREWALL\tAPP\tC:\\Kavo\\bin\\kavo.exe\r\n"
              "FIREWALL\tPORT\tTCP 4711\r\n"
              "FIREWALL\tPORT\tTCP 8080\r\n"
              "FIREWALL\tPORT\tTCP;UDP 53\r\n");
    // The warning comes only where name and record differ: "My Server" against "TCP 8080" gets
    // one, while the rule named "TCP 4711" matches its record and gets none.
    EXPECT_EQ(wini.engineLog.text(),
              "WARNING: (Firewall): Port rule \"My Server\" is recorded as \"TCP 8080\" for its removal\r\n"
              "WARNING: (Firewall): Port rule \"Kavo DNS\" is recorded as \"TCP;UDP 53\" for its removal\r\n");
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{
                  "AddDetailLine \"Firewall: Added exception for application: C:\\Kavo\\bin\\kavo.exe\" 0",
                  "AddDetailLine \"Firewall: Added port 4711\" 0", "AddDetailLine \"Firewall: Added port 8080\" 0",
                  "AddDetailLine \"Firewall: Added port 53\" 0", "AddDetailLine null 1"}));
    // The list has the ports by number, 53 before 4711, unlike the log. Protocol 256 is the single
    // rule that stands for both TCP and UDP on port 53.
    EXPECT_EQ(firewallList(),
              "service=running\nenabled=1\napp\t1\tC:\\Kavo\\bin\\kavo.exe\tKavo\n"
              "port\t1\t53\t256\tKavo DNS\nport\t1\t4711\t6\tTCP 4711\nport\t1\t8080\t6\tMy Server\n");

    // What the records say closes exactly what was opened.
    EXPECT_EQ(wini.RemoveFirewallApplication("C:\\Kavo\\bin\\kavo.exe"), 0);
    // These are the last fields of the PORT records, passed on unchanged. "TCP;UDP 53" has to take
    // away the one rule held under 256.
    for (const char* removal : {"TCP 4711", "TCP 8080", "TCP;UDP 53"}) EXPECT_EQ(wini.RemoveFirewallPorts(removal), 0);
    EXPECT_EQ(firewallList(), "service=running\nenabled=1\n");
}

TEST_F(FirewallActions, FailedExceptionsFailTheStepAndTheOthersGoOn) {
    // Port 70000 is out of range. Port 4711 has no usable protocol, as FTP is unknown and "tcp" in
    // lower case is not recognized either. Port 4712 keeps UDP and loses only SCTP, so it is still
    // added although the step returns -1.
    load(
        "<Firewall>"
        "<Port Port='70000'>TCP 70000</Port>"
        "<Port Port='4711' Protocol='FTP;tcp'>TCP 4711</Port>"
        "<Port Port='4712' Protocol='UDP;SCTP'>UDP 4712</Port>"
        "</Firewall>");
    EXPECT_EQ(wini.FirewallActions(&actionLog, &ui), -1);
    EXPECT_EQ(actionLog.text(), "FIREWALL\tPORT\tUDP 4712\r\n");
    // Three token warnings in all: two for "FTP;tcp", followed by the error that no protocol is
    // left, and one for "UDP;SCTP", which has no error after it.
    EXPECT_EQ(wini.engineLog.text(),
              "ERROR: (Firewall Port) Port 70000 is outside 1..65535!\r\n"
              "WARNING: (Firewall): Unrecognized attribute token for protocol specification\r\n"
              "WARNING: (Firewall): Unrecognized attribute token for protocol specification\r\n"
              "ERROR: (Firewall Port) Invalid firewall protocol or none specified!\r\n"
              "WARNING: (Firewall): Unrecognized attribute token for protocol specification\r\n");
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"Firewall: FAILED to add port 70000: it is no port number (1 to 65535)",
                                        "Firewall: FAILED to add port 4711: it names no protocol the firewall knows "
                                        "(TCP, UDP)"}));
    EXPECT_EQ(firewallList(), "service=running\nenabled=1\nport\t1\t4712\t17\tUDP 4712\n");
}

TEST_F(FirewallActions, ACutTargetIsNeverAdded) {
    // 3 + 1600 + 4 = 1607 bytes, over the limit of 1559. Cut to fit, the path would name another
    // program, and the exception would be opened for that one.
    const std::string target = "C:\\" + std::string(1600, 'k') + ".exe";
    load("<Firewall><Application Target='" + target + "'>Kavo</Application></Firewall>");
    EXPECT_EQ(wini.FirewallActions(&actionLog, &ui), -1);
    EXPECT_EQ(actionLog.text(), "");
    EXPECT_TRUE(wini.engineLog.contains("ERROR: (Firewall App) A target is longer than 1559 bytes: C:\\kkk"))
        << wini.engineLog.text();
    EXPECT_EQ(firewallList(), "service=running\nenabled=1\n");
}

TEST_F(FirewallActions, AStoppedServiceIsReportedButDoesNotFail) {
    // The state is set by the separate program, before the step runs, and the step has to find it
    // there.
    ASSERT_EQ(runProgram({STANDIN_PATH, "firewall", "service", "stopped"}, work()).exitCode, 0);
    load(
        "<Firewall><Application Target='C:\\Kavo\\kavo.exe'>Kavo</Application>"
        "<Port Port='4711'>4711</Port></Firewall>");
    // The result is 0 although nothing could be added. The message still goes to both the details
    // and the error list, once for each of the two elements.
    EXPECT_EQ(wini.FirewallActions(&actionLog, &ui), 0);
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
    // Not even the closing null line is sent, which the runs with a Firewall element end their
    // details with.
    EXPECT_TRUE(ui.callsTo("AddDetailLine").empty());
}

// An exception that stands before the run, as a test seeds the store with.
struct StandingException {
    const char* label;
    // Without a value, nothing is seeded and the run meets no earlier exception of this kind.
    std::optional<plat::FirewallApplication> application;
    std::optional<plat::FirewallPort> port;
    std::string records;
    std::string rules;  // after the run
    // What the details say of the application and the port.
    std::string applicationLine;
    std::string portLine;
};

plat::FirewallPort tcpPort(int32_t number, const char* name, bool enabled) {
    plat::FirewallPort port;
    port.port = number;
    port.protocol = plat::kFirewallProtocolTcp;
    port.name = name;
    port.enabled = enabled;
    return port;
}

// What stood is never recorded as added, so that the uninstall never deletes
// it, nor said to be added; one the run switched on is recorded as it was,
// and put back as such.
TEST_F(FirewallActions, AnExceptionThatStoodIsNeverRecordedAsAdded) {
    const std::string app = "C:\\Kavo\\kavo.exe";
    const std::string added = "Firewall: Added exception for application: " + app;
    // In "both off" the path differs from the description only in case and must still count as the
    // same application. Its FWPRIOR record keeps the old spelling, the old name with its space as
    // %20, and 0 for switched off, while the rule itself takes the product's name. In the last
    // case an open UDP 4711 does not count as TCP 4711, so both rules stand side by side
    // afterwards.
    const StandingException cases[] = {
        {"none", std::nullopt, std::nullopt, "FIREWALL\tAPP\t" + app + "\r\nFIREWALL\tPORT\tTCP 4711\r\n",
         "app\t1\t" + app + "\tKavo\nport\t1\t4711\t6\tTCP 4711\n", added, "Firewall: Added port 4711"},
        {"both on", plat::FirewallApplication{app, "Their app", true}, tcpPort(4711, "Their port", true), "",
         "app\t1\t" + app + "\tTheir app\nport\t1\t4711\t6\tTheir port\n",
         "Firewall: application " + app + " is already allowed", "Firewall: port 4711 is already open"},
        {"both off", plat::FirewallApplication{"c:\\kavo\\KAVO.exe", "Their app", false},
         tcpPort(4711, "Their port", false),
         "FWPRIOR\tAPP\tc:\\kavo\\KAVO.exe\tTheir%20app\t0\r\nFWPRIOR\tPORT\t4711\t6\tTheir%20port\t0\r\n",
         "app\t1\t" + app + "\tKavo\nport\t1\t4711\t6\tTCP 4711\n", added, "Firewall: Added port 4711"},
        {"another protocol's port", std::nullopt, plat::FirewallPort{4711, plat::kFirewallProtocolUdp, "UDP", true},
         "FIREWALL\tAPP\t" + app + "\r\nFIREWALL\tPORT\tTCP 4711\r\n",
         "app\t1\t" + app + "\tKavo\nport\t1\t4711\t6\tTCP 4711\nport\t1\t4711\t17\tUDP\n", added,
         "Firewall: Added port 4711"},
    };
    const std::string head = "service=running\nenabled=1\n";
    for (const StandingException& c : cases) {
        SCOPED_TRACE(c.label);
        TestWini engine;
        LogCapture records;
        ASSERT_EQ(engine.Load(describeFirewall("<Firewall><Application Target='" + app +
                                               "'>Kavo</Application>"
                                               "<Port Port='4711' Protocol='TCP'>TCP 4711</Port></Firewall>")),
                  0);
        // Clears the rules of the case before. Left in place, they would count as exceptions that
        // already stood, and the expected records would be wrong.
        fs::remove(root() + "/firewall/rules.txt");
        plat::Firewall& firewall = plat::current().firewall();
        if (c.application) {
            ASSERT_EQ(firewall.addApplication(*c.application), 0);
        }
        if (c.port) {
            ASSERT_EQ(firewall.addPort(*c.port), 0);
        }
        // Taken after the seeding and before the run, as this is the state the undoing has to
        // reach.
        const std::string before = firewallList();
        ScriptedUI journal;
        EXPECT_EQ(engine.FirewallActions(&records, &journal), 0) << engine.engineLog.text();
        EXPECT_EQ(records.text(), c.records);
        EXPECT_EQ(firewallList(), head + c.rules);
        EXPECT_EQ(journal.callsTo("AddDetailLine"),
                  (std::vector<std::string>{"AddDetailLine \"" + c.applicationLine + "\" 0",
                                            "AddDetailLine \"" + c.portLine + "\" 0", "AddDetailLine null 1"}));

        // The uninstall's undoing of each record of what stood.
        std::string lines = records.text();
        // Steps from one FWPRIOR record to the next. Each is handed over without its line break,
        // and the search goes on from the end of that line.
        for (size_t at = 0; (at = lines.find("FWPRIOR", at)) != std::string::npos;) {
            const size_t end = lines.find("\r\n", at);
            PriorFirewallException prior;
            ASSERT_TRUE(ParsePriorFirewallException(lines.substr(at, end - at), prior));
            EXPECT_TRUE(PutBackFirewallException(prior, nullptr, nullptr, nullptr));
            at = end;
        }
        // Only FWPRIOR records are undone here, so the comparison is made only where the log
        // begins with one; in this table such a log holds no other kind. Rules recorded as
        // FIREWALL are still in place at this point.
        if (c.records.rfind("FWPRIOR", 0) == 0) {
            EXPECT_EQ(firewallList(), before);
        }
    }
}

TEST_F(FirewallActions, AnExceptionThatCouldNotBeLookedAtOrWhoseStateWasNotRecordedStaysAsItWas) {
    load("<Firewall><Application Target='C:\\Kavo\\kavo.exe'>Kavo</Application></Firewall>");
    // Seeded switched off, so that a run that went ahead would visibly change it.
    ASSERT_EQ(plat::current().firewall().addApplication({"C:\\Kavo\\kavo.exe", "Theirs", false}), 0);
    const std::string before = firewallList();
    {
        FailingFirewallPlatform platform;
        // A lookup that fails must not be taken for "no such exception", or the rule would be
        // added over the one that stands and recorded as the product's own.
        platform.failing().failCall("findApplication", plat::kHresultFail);
        plat::ScopedPlatform scoped(platform);
        EXPECT_EQ(wini.FirewallActions(&actionLog, nullptr), -1);
        EXPECT_TRUE(platform.failing().fired());
    }
    EXPECT_TRUE(wini.engineLog.contains("ERROR: (Firewall App) Looking up the application C:\\Kavo\\kavo.exe failed!"))
        << wini.engineLog.text();
    {
        // A log on disk, opened before the failure is armed, so that the write that fails is the
        // one for the record of the earlier state.
        PFileConsole records;
        ASSERT_EQ(records.open((work() + "/install.log").c_str(), 0), 0);
        plat::ScopedFault fault(plat::Facility::files, 1, ENOSPC, "write");
        EXPECT_EQ(wini.FirewallActions(&records, nullptr), -1);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_TRUE(wini.engineLog.contains("ERROR: (Firewall): The earlier state of an exception could not be recorded"));
    EXPECT_EQ(actionLog.text(), "");
    // Still switched off after both runs: the step changes a standing exception only once its
    // earlier state is recorded.
    EXPECT_EQ(firewallList(), before);
    // Both runs used the same engine, so its list holds both failures in order: first the
    // firewall's refusal, then the system's text for ENOSPC.
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "Firewall: FAILED to add exception for application: C:\\Kavo\\kavo.exe: the firewall refused it",
                  "Firewall: FAILED to add exception for application: C:\\Kavo\\kavo.exe: No space left on device"}));
}

}  // namespace
}  // namespace firewall_actions_test
