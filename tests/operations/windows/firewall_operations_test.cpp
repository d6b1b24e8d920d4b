/*
 * Tests adding, removing and switching firewall rules, both through the engine's Wini calls and on
 * FirewallOperations directly. The Wini calls turn an outcome into a number and a log line: 0 for
 * done, 1 for a warning, 2 for an error, while FirewallOperations throws a GenericError. Rules
 * live in a store under the temporary root, which the tests fill and read back through the
 * platform functions. To provoke failures, a FailingFirewallPlatform is told which call to fail
 * and is made current by a ScopedPlatform until the scope ends.
 */
#include "operations/windows/firewall_operations.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "platform/firewall.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/failing_firewall.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_wini.h"

namespace firewall_operations_test {
namespace {

// Some tests pass this path in other letter case to show that the lookup of an application ignores
// case.
constexpr const char* kKavoApp = "C:\\Kavo\\bin\\kavo.exe";

// The protocols are flags that may be combined, as in kProtocolTcp | kProtocolUdp, and are
// narrowed here to the 8 bits of the field.
FirewallPortSpec portSpec(int port, int protocols, const char* name = "Kavo Server") {
    FirewallPortSpec spec;
    spec.port = port;
    spec.protocols = static_cast<uint8_t>(protocols);
    KUtils::copyText(spec.name, name, sizeof spec.name);
    return spec;
}

// A store that cannot be read marks the test as failed but still returns the text, so the caller's
// comparison runs as well.
std::string firewallRules() {
    std::string text;
    EXPECT_EQ(plat::readFirewallStore(text), 0);
    return text;
}

// The message a FirewallOperations call throws, or "" when it throws none.
std::string thrownBy(const std::function<void(FirewallOperations&)>& call) {
    try {
        // Built inside the try so that an error thrown by the constructor is reported like one
        // from the call. The object is destroyed before the handler runs, which lets callers check
        // for open apartments afterwards.
        FirewallOperations firewall;
        call(firewall);
    } catch (const GenericError& error) {
        return error.GetText();
    }
    return "";
}

// The log of wini gathers lines over a whole test, so tests that loop over cases create their own
// TestWini for each case.
class FirewallEngineOperations : public TempPlatformRoot {
protected:
    TestWini wini;
};

TEST_F(FirewallEngineOperations, EveryFailureGivesItsResultAndLogLine) {
    struct Case {
        const char* call;
        // Which occurrence of the call fails, counted from 1. Adding a port asks for the open
        // ports twice, and the second failure has its own message.
        int nth;
        std::function<int(Wini&)> operation;
        int result;
        std::string logLine;
    };
    const FirewallPortSpec tcp4711 = portSpec(4711, kProtocolTcp);
    // The operations take the engine as a parameter because a new one is made for each row.
    const auto addApp = [](Wini& w) { return w.AddFirewallApplication(kKavoApp, "Kavo"); };
    const auto removeApp = [](Wini& w) { return w.RemoveFirewallApplication(kKavoApp); };
    const auto addPort = [&](Wini& w) { return w.AddFirewallPort(tcp4711); };
    const auto removePort = [](Wini& w) { return w.RemoveFirewallPorts("TCP 4711"); };
    // The injected kHresultFail as the log prints it, in signed decimal. Rows that don't append it
    // have a message without the code or, for removePort, with a space before the bracket.
    const std::string e = "Error(-2147467259)";
    // Only startApartment and createManager count as an unreachable service, with result 1 and a
    // WARNING. A failure from getLocalPolicy onwards gives 2 and an ERROR.
    const std::vector<Case> cases = {
        {"startApartment", 1, addApp, 1,
         "WARNING: (Firewall App) COM Interface initialization failed (Firewall service stopped/unaccessible)! " + e},
        {"createManager", 1, addPort, 1,
         "WARNING: (Firewall Port) CoCreateInstance failed (Firewall service stopped/unaccessible)! " + e},
        {"getLocalPolicy", 1, removeApp, 2, "ERROR: (Firewall App) Getting Local policy failed! " + e},
        {"getCurrentProfile", 1, removePort, 2, "ERROR: (Firewall Port) Getting Current profile failed! " + e},
        {"getAuthorizedApplications", 1, addApp, 2,
         "ERROR: (Firewall App) Getting Authorized Applications failed! " + e},
        {"getAuthorizedApplications", 2, addApp, 2,
         "ERROR: (Firewall App) Getting Authorized Applications failed! " + e},
        {"getAuthorizedApplications", 1, removeApp, 2, "ERROR: (Firewall App) Getting Authorized Applications failed!"},
        {"getApplicationEnabled", 1, addApp, 2, "ERROR: (Firewall App) Getting Application Enabled call failed! " + e},
        {"createApplication", 1, addApp, 2,
         "ERROR: (Firewall App) CoCreateInstance failed for adding new application! " + e},
        {"putApplicationImageFileName", 1, addApp, 2,
         "ERROR: (Firewall App) Putting process image file name failed! " + e},
        {"putApplicationName", 1, addApp, 2, "ERROR: (Firewall App) Putting application name failed! " + e},
        {"addApplication", 1, addApp, 2, "ERROR: (Firewall App) Adding the application Kavo failed!"},
        {"removeApplication", 1, removeApp, 2, std::string("ERROR: (Firewall App) Removing application ") + kKavoApp},
        {"getGloballyOpenPorts", 1, addPort, 2, "ERROR: (Firewall Port) Getting Globally opened ports failed! " + e},
        {"getGloballyOpenPorts", 2, addPort, 2, "ERROR: (Firewall Port) Getting globally open ports failed! " + e},
        {"getGloballyOpenPorts", 1, removePort, 2, "ERROR: (Firewall Port) Getting globally open ports failed! " + e},
        {"getPortEnabled", 1, addPort, 2, "ERROR: (Firewall Port) Retrieving enabled status for port failed! " + e},
        {"createPort", 1, addPort, 2, "ERROR: (Firewall Port) CoCreateInstance failed for creating new port! " + e},
        {"putPortNumber", 1, addPort, 2, "ERROR: (Firewall Port) Putting port failed for port 4711! " + e},
        {"putPortProtocol", 1, addPort, 2, "ERROR: (Firewall Port) Putting protocol failed for port 4711! " + e},
        {"putPortName", 1, addPort, 2, "ERROR: (Firewall Port) Putting name to port rule failed! " + e},
        {"addPort", 1, addPort, 2, "ERROR: (Firewall Port) Adding the port 4711 failed! " + e},
        {"removePort", 1, removePort, 2, "ERROR: (Firewall Port) Removing port 4711! Error (-2147467259)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth) + ": " + c.logLine);
        // An entry that is there but disabled makes the adding calls look
        // at its state and then go on to add it again.
        plat::FirewallApplication application{kKavoApp, "Kavo", false};
        // The store outlives a round, so entries from the row before may still be there; adding
        // them again must also return 0.
        ASSERT_EQ(plat::linuxFirewall().addApplication(application), 0);
        ASSERT_EQ(plat::linuxFirewall().addPort({4711, plat::kFirewallProtocolTcp, "Kavo Server", false}), 0);
        FailingFirewallPlatform platform;
        // Only the call named by the row fails; those before it must succeed for the operation to
        // get that far.
        platform.failing().failCall(c.call, plat::kHresultFail, c.nth);
        plat::ScopedPlatform scoped(platform);
        TestWini engine;
        EXPECT_EQ(c.operation(engine), c.result);
        // Proves that the operation reached the chosen occurrence of the call. A misspelt name or
        // a wrong count would show up here.
        EXPECT_TRUE(platform.failing().fired());
        EXPECT_EQ(engine.engineLog.text(), c.logLine + "\r\n");
        // An apartment that was started must be stopped on the failing paths too.
        EXPECT_EQ(platform.failing().openApartments(), 0);
    }
}

TEST_F(FirewallEngineOperations, AddedExceptionsAreRemovedAgainWithoutATrace) {
    ASSERT_EQ(plat::setFirewallServiceRunning(true), 0);
    // The raw file text is the baseline, so the removals below must bring back the file exactly,
    // not just drop the rules.
    const std::string before = readFile(root() + "/firewall/rules.txt");
    EXPECT_EQ(wini.AddFirewallApplication(kKavoApp, "Kavo"), 0);
    EXPECT_EQ(wini.AddFirewallPort(portSpec(4711, kProtocolTcp | kProtocolUdp)), 0);
    EXPECT_EQ(wini.AddFirewallPort(portSpec(53, kProtocolUdp, "Kavo DNS")), 0);
    // A port line holds the enabled flag, number, protocol and name. TCP and UDP together make one
    // rule with protocol 256, not two rules. Port 53 comes before 4711 although it was added
    // later, so the store does not keep the order of adding.
    EXPECT_EQ(firewallRules(),
              "service=running\nenabled=1\napp\t1\tC:\\Kavo\\bin\\kavo.exe\tKavo\n"
              "port\t1\t53\t17\tKavo DNS\nport\t1\t4711\t256\tKavo Server\n");
    EXPECT_EQ(wini.RemoveFirewallApplication("c:\\KAVO\\bin\\kavo.exe"), 0);
    // A bare number stands for both protocols and so matches the 256 rule; the UDP rule needs its
    // protocol named, in either letter case.
    EXPECT_EQ(wini.RemoveFirewallPorts("4711"), 0);
    EXPECT_EQ(wini.RemoveFirewallPorts("udp 53"), 0);
    EXPECT_EQ(readFile(root() + "/firewall/rules.txt"), before);
    EXPECT_EQ(wini.engineLog.text(), "");
}

TEST_F(FirewallEngineOperations, AddingWhatIsAlreadyEnabledChangesNothing) {
    ASSERT_EQ(wini.AddFirewallApplication(kKavoApp, "Kavo"), 0);
    ASSERT_EQ(wini.AddFirewallPort(portSpec(4711, kProtocolTcp)), 0);
    const std::string before = firewallRules();
    FailingFirewallPlatform platform;
    // Creating an entry is set to fail, so an attempt to add the application a second time could
    // not go unnoticed.
    platform.failing().failCall("createApplication", plat::kHresultFail);
    plat::ScopedPlatform scoped(platform);
    // The path differs only in case and so finds the enabled entry. The new name is not taken
    // over, as the unchanged rules show at the end.
    EXPECT_EQ(wini.AddFirewallApplication("c:\\kavo\\BIN\\kavo.exe", "Another name"), 0);
    platform.failing().failCall("createPort", plat::kHresultFail);
    EXPECT_EQ(wini.AddFirewallPort(portSpec(4711, kProtocolTcp, "Another name")), 0);
    EXPECT_FALSE(platform.failing().fired());
    EXPECT_EQ(firewallRules(), before);
}

// What an uninstall run again after a failure finds removed already.
TEST_F(FirewallEngineOperations, RemovingAMissingExceptionHasNothingToDo) {
    // Nothing was added in this test: a rule that isn't found counts as removed, with result 0 and
    // no log line.
    EXPECT_EQ(wini.RemoveFirewallApplication(kKavoApp), 0);
    EXPECT_EQ(wini.RemoveFirewallPorts("TCP 4711"), 0);
    EXPECT_EQ(wini.engineLog.text(), "");
}

TEST_F(FirewallEngineOperations, WithTheServiceStoppedEveryOperationWarns) {
    // No failure is injected here; the error code in the warnings comes from the platform's own
    // answer for a stopped service.
    ASSERT_EQ(plat::setFirewallServiceRunning(false), 0);
    EXPECT_EQ(wini.AddFirewallApplication(kKavoApp, "Kavo"), 1);
    EXPECT_EQ(wini.RemoveFirewallApplication(kKavoApp), 1);
    EXPECT_EQ(wini.AddFirewallPort(portSpec(4711, kProtocolTcp)), 1);
    EXPECT_EQ(wini.RemoveFirewallPorts("TCP 4711"), 1);
    const std::string warning =
        "CoCreateInstance failed (Firewall service stopped/unaccessible)! Error(-2147023174)\r\n";
    // One engine made all four calls, so its log holds their lines in call order: two for the
    // application, then two for the port.
    EXPECT_EQ(wini.engineLog.text(), "WARNING: (Firewall App) " + warning + "WARNING: (Firewall App) " + warning +
                                         "WARNING: (Firewall Port) " + warning + "WARNING: (Firewall Port) " + warning);
}

TEST_F(FirewallEngineOperations, RulesThatCannotBeReadFailTheOperationsOfARunningService) {
    {
        // Read again for the policy, the rules are there at once.
        plat::ScopedFault fault(plat::Facility::firewall, 1, EIO, "open");
        EXPECT_EQ(wini.AddFirewallApplication(kKavoApp, "Kavo"), 0);
        EXPECT_TRUE(fault.fired());
    }
    // Result 0 alone would not show that the rule was stored after the failed first read.
    EXPECT_NE(firewallRules().find(kKavoApp), std::string::npos);
    std::filesystem::create_directories(root() + "/firewall");
    // The first line says the service runs and the second is no valid rule, which makes this an
    // error with result 2 and not the warning of a stopped service. The temporary stream is closed
    // at the end of the statement, so the text is on disk before the operations read it.
    std::ofstream(root() + "/firewall/rules.txt") << "service=running\nnot a rule\n";
    EXPECT_EQ(wini.AddFirewallPort(portSpec(4711, kProtocolTcp)), 2);
    EXPECT_EQ(wini.RemoveFirewallApplication(kKavoApp), 2);
    const std::string failure = "Getting Local policy failed! Error(-2147023887)\r\n";
    EXPECT_EQ(wini.engineLog.text(), "ERROR: (Firewall Port) " + failure + "ERROR: (Firewall App) " + failure);
}

TEST_F(FirewallEngineOperations, NullTextsFailWithoutReachingTheFirewall) {
    FailingFirewallPlatform platform;
    // Set to fail as a tripwire: in the failure table this call is what gives result 1 and a
    // warning. Result 2, an empty log and fired() being false together show that null is refused
    // earlier.
    platform.failing().failCall("startApartment", plat::kHresultFail);
    plat::ScopedPlatform scoped(platform);
    EXPECT_EQ(wini.AddFirewallApplication(nullptr, "Kavo"), 2);
    EXPECT_EQ(wini.AddFirewallApplication(kKavoApp, nullptr), 2);
    EXPECT_EQ(wini.RemoveFirewallApplication(nullptr), 2);
    EXPECT_EQ(wini.RemoveFirewallPorts(nullptr), 2);
    EXPECT_FALSE(platform.failing().fired());
    EXPECT_EQ(wini.engineLog.text(), "");
}

TEST_F(FirewallEngineOperations, AnApartmentInAnotherModeIsUsedButNotStopped) {
    FailingFirewallPlatform platform;
    // In COM this code means that the thread already has an apartment of another kind. It can be
    // used, but since this start did not succeed, it must not be matched by a stop.
    platform.failing().failCall("startApartment", plat::kHresultChangedMode);
    plat::ScopedPlatform scoped(platform);
    EXPECT_EQ(wini.AddFirewallApplication(kKavoApp, "Kavo"), 0);
    EXPECT_TRUE(platform.failing().fired());
    EXPECT_EQ(platform.failing().openApartments(), 0) << "an apartment it did not start was stopped";
    EXPECT_EQ(wini.engineLog.text(), "");
    plat::FirewallApplication added;
    // Result 0 means found: the rule was really added in spite of the failed start.
    EXPECT_EQ(plat::linuxFirewall().findApplication(kKavoApp, added), 0);
}

TEST_F(FirewallEngineOperations, APortOutside1To65535IsRefusedBeforeTheFirewall) {
    FailingFirewallPlatform platform;
    // The same tripwire as for null texts: the range check has to come before the apartment is
    // started.
    platform.failing().failCall("startApartment", plat::kHresultFail);
    plat::ScopedPlatform scoped(platform);
    // The number must reach the check and the message whole. Cut to 16 bits, 70000 would become
    // 4464, a valid port.
    EXPECT_EQ(wini.AddFirewallPort(portSpec(70000, kProtocolTcp)), 2);
    EXPECT_EQ(wini.AddFirewallPort(portSpec(0, kProtocolTcp)), 2);
    EXPECT_FALSE(platform.failing().fired());
    EXPECT_EQ(wini.engineLog.text(),
              "ERROR: (Firewall Port) Port 70000 is outside 1..65535!\r\n"
              "ERROR: (Firewall Port) Port 0 is outside 1..65535!\r\n");
}

TEST_F(FirewallEngineOperations, RemovalTextsChooseTheRule) {
    struct Case {
        const char* text;
        // Also decides the expected result below. 0 equals none of the three protocols in the
        // loops, so such a case expects all rules to remain.
        int32_t protocol;  // the rule it removes; 0: none
        std::string logLine;
    };
    // No protocol and both protocols choose the same rule. An unknown name is ignored beside a
    // known one, as in "TCP;SCTP 80", but is an error when it stands alone, as in "FTP 80". Texts
    // that do not have the form of a removal text get a different message.
    const std::vector<Case> cases = {
        {"80", plat::kFirewallProtocolAny, ""},
        {"tcp;udp 80", plat::kFirewallProtocolAny, ""},
        {"UDP 80", plat::kFirewallProtocolUdp, ""},
        {"TCP;SCTP 80", plat::kFirewallProtocolTcp, ""},
        {"a b c", 0, "ERROR: (Firewall Port) Invalid port removal string a b c\r\n"},
        {"FTP 80", 0, "ERROR: (Firewall Port) Invalid firewall protocol or none specified!\r\n"},
        {"", 0, "ERROR: (Firewall Port) Invalid port removal string \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Port 80 gets three separate rules, so a removal that takes the wrong one or more than
        // one is noticed. They are put back for each case because the one before may have removed
        // a rule.
        for (int32_t protocol : {plat::kFirewallProtocolTcp, plat::kFirewallProtocolUdp, plat::kFirewallProtocolAny}) {
            ASSERT_EQ(plat::linuxFirewall().addPort({80, protocol, "web", true}), 0);
        }
        TestWini engine;
        EXPECT_EQ(engine.RemoveFirewallPorts(c.text), c.protocol != 0 ? 0 : 2);
        EXPECT_EQ(engine.engineLog.text(), c.logLine);
        for (int32_t protocol : {plat::kFirewallProtocolTcp, plat::kFirewallProtocolUdp, plat::kFirewallProtocolAny}) {
            plat::FirewallPort entry;
            // For "UDP 80" the UDP rule must be gone, while the TCP rule and the one for any
            // protocol must still be found with 0.
            const int32_t expected = protocol == c.protocol ? plat::kFirewallNotFound : 0;
            EXPECT_EQ(plat::linuxFirewall().findPort(80, protocol, entry), expected) << protocol;
        }
    }
}

// A plain TEST, as the mapping is pure and needs no platform root.
TEST(FirewallProtocols, FlagsMapToProtocolNumbers) {
    // Both flags give one number of their own, 256, and not a mix of 6 and 17.
    EXPECT_EQ(ProtocolFromFlags(kProtocolTcp | kProtocolUdp), 256);
    EXPECT_EQ(ProtocolFromFlags(kProtocolTcp), 6);
    EXPECT_EQ(ProtocolFromFlags(kProtocolUdp), 17);
    try {
        ProtocolFromFlags(0);
        // Reached only if the call above returns instead of throwing.
        ADD_FAILURE() << "no protocol was accepted";
    } catch (const GenericError& error) {
        EXPECT_STREQ(error.GetText(), "Invalid firewall protocol or none specified!");
    }
}

// Called directly, the operations throw a message naming the method, whereas the Wini calls answer
// null texts with a silent 2.
TEST_F(FirewallEngineOperations, NullArgumentsAreRefusedByTheOperations) {
    EXPECT_EQ(thrownBy([](FirewallOperations& f) { f.addApplication(nullptr, "Kavo"); }),
              "Invalid input arguments - FirewallOperations::addApplication()");
    EXPECT_EQ(thrownBy([](FirewallOperations& f) { f.appIsEnabled(nullptr); }),
              "Invalid input arguments - FirewallOperations::appIsEnabled()");
    EXPECT_EQ(thrownBy([](FirewallOperations& f) { f.removeApplication(nullptr); }),
              "Invalid input arguments - FirewallOperations::removeApplication()");
    EXPECT_EQ(thrownBy([](FirewallOperations& f) { f.addPort(80, kProtocolTcp, nullptr); }),
              "Invalid input arguments - FirewallOperations::addPort()");
}

TEST_F(FirewallEngineOperations, TheSwitchIsQueriedAndChanged) {
    // Starts as the opposite of the expected answer, and result below starts at -1, so a value
    // that was never assigned cannot pass.
    bool enabled = false;
    EXPECT_EQ(thrownBy([&](FirewallOperations& f) { enabled = f.isEnabled(); }), "");
    EXPECT_TRUE(enabled);
    int result = -1;
    EXPECT_EQ(thrownBy([&](FirewallOperations& f) { result = f.enable(true); }), "");
    // The call returns the state that was set: 1 for on and 0 for off.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(thrownBy([&](FirewallOperations& f) { result = f.enable(false); }), "");
    EXPECT_EQ(result, 0);
    // Each thrownBy call builds a new FirewallOperations, so this answer comes from the stored
    // switch and not from the object that changed it.
    EXPECT_EQ(thrownBy([&](FirewallOperations& f) { enabled = f.isEnabled(); }), "");
    EXPECT_FALSE(enabled);
    EXPECT_EQ(firewallRules(), "service=running\nenabled=0\n");

    FailingFirewallPlatform platform;
    plat::ScopedPlatform scoped(platform);
    // From here on the failing platform is current, and the query and the change are made to fail
    // in turn to get their messages.
    platform.failing().failCall("getFirewallEnabled", plat::kHresultFail);
    EXPECT_EQ(thrownBy([](FirewallOperations& f) { f.isEnabled(); }),
              "Firewall Enabled query failed! Error(-2147467259)");
    platform.failing().failCall("putFirewallEnabled", plat::kHresultFail);
    EXPECT_EQ(thrownBy([](FirewallOperations& f) { f.enable(true); }),
              "Firewall Enable call failed! Error(-2147467259)");
    // The apartments of both throwing calls must have been closed while the exceptions unwound.
    EXPECT_EQ(platform.failing().openApartments(), 0);
}

}  // namespace
}  // namespace firewall_operations_test
