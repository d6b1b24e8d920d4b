#include "platform/firewall.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace firewall_test {
namespace {

// Asks for the current platform on every call instead of keeping a reference, so a test reaches
// whichever platform is current at that moment.
plat::Firewall& firewall() { return plat::current().firewall(); }

class PlatformFirewall : public TempPlatformRoot {
protected:
    std::string storeFile() const { return root() + "/firewall/rules.txt"; }

    // Reads through the platform's reader, not the raw file, so it also gives the default text
    // when no store exists. The check is EXPECT because gtest's ASSERT macros need a function
    // returning void.
    std::string storeText() {
        std::string text;
        EXPECT_EQ(plat::readFirewallStore(text), 0);
        return text;
    }

    ProgramRun standin(std::vector<std::string> words) {
        // The vector is taken by value, so putting the program path in front leaves the caller's
        // list unchanged.
        words.insert(words.begin(), STANDIN_PATH);
        return runProgram(words, work());
    }
};

TEST_F(PlatformFirewall, WithoutAStoreTheServiceRunsAndNoRuleExists) {
    EXPECT_EQ(firewall().createManager(), 0);
    bool enabled = false;
    EXPECT_EQ(firewall().getFirewallEnabled(enabled), 0);
    EXPECT_TRUE(enabled);
    plat::FirewallApplication application;
    EXPECT_EQ(firewall().findApplication("C:\\a.exe", application), plat::kFirewallNotFound);
    plat::FirewallPort port;
    EXPECT_EQ(firewall().findPort(80, plat::kFirewallProtocolTcp, port), plat::kFirewallNotFound);
    // Removing a missing rule is an error, and it must leave the default text below unchanged.
    EXPECT_EQ(firewall().removeApplication("C:\\a.exe"), plat::kFirewallNotFound);
    EXPECT_EQ(firewall().removePort(80, plat::kFirewallProtocolTcp), plat::kFirewallNotFound);
    EXPECT_EQ(storeText(), "service=running\nenabled=1\n");
}

TEST_F(PlatformFirewall, AStoppedServiceRefusesTheManager) {
    ASSERT_EQ(plat::setFirewallServiceRunning(false), 0);
    EXPECT_EQ(firewall().createManager(), plat::kFirewallServiceDown);
    // Pins the number itself: 0x80070000 plus Win32 error 1722 (0x6BA, RPC server unavailable) is
    // 0x800706BA, or -2147023174 when signed.
    EXPECT_EQ(plat::kFirewallServiceDown, -2147023174);
    ASSERT_EQ(plat::setFirewallServiceRunning(true), 0);
    EXPECT_EQ(firewall().createManager(), 0);
}

TEST_F(PlatformFirewall, ApplicationsAreKeyedByPathWithoutCase) {
    plat::FirewallApplication application;
    ASSERT_EQ(firewall().createApplication(application), 0);
    EXPECT_TRUE(application.enabled);
    ASSERT_EQ(firewall().putApplicationImageFileName(application, "C:\\Kavo\\kavo.exe"), 0);
    ASSERT_EQ(firewall().putApplicationName(application, "Kavo"), 0);
    ASSERT_EQ(firewall().addApplication(application), 0);
    plat::FirewallApplication found;
    // The lookup ignores case, but the result keeps the spelling under which the rule was added.
    ASSERT_EQ(firewall().findApplication("c:\\KAVO\\kavo.EXE", found), 0);
    EXPECT_EQ(found.imageFileName, "C:\\Kavo\\kavo.exe");
    EXPECT_EQ(found.name, "Kavo");
    EXPECT_TRUE(found.enabled);

    // The same path in other case is the same key, so adding it replaces the entry. One app line
    // remains, with the new spelling and name.
    ASSERT_EQ(firewall().putApplicationImageFileName(application, "c:\\kavo\\KAVO.exe"), 0);
    ASSERT_EQ(firewall().putApplicationName(application, "Kavo again"), 0);
    ASSERT_EQ(firewall().addApplication(application), 0);
    EXPECT_EQ(storeText(), "service=running\nenabled=1\napp\t1\tc:\\kavo\\KAVO.exe\tKavo again\n");
    EXPECT_EQ(firewall().removeApplication("C:\\KAVO\\KAVO.EXE"), 0);
    EXPECT_EQ(storeText(), "service=running\nenabled=1\n");
}

TEST_F(PlatformFirewall, PortsAreKeyedByPortAndProtocol) {
    // Added as 256, 17, 6, with port 443 last. The store is expected sorted by port and then
    // protocol: 443/6, 8080/6, 8080/17, 8080/256.
    for (int32_t protocol : {plat::kFirewallProtocolAny, plat::kFirewallProtocolUdp, plat::kFirewallProtocolTcp}) {
        plat::FirewallPort entry;
        ASSERT_EQ(firewall().createPort(entry), 0);
        ASSERT_EQ(firewall().putPortNumber(entry, 8080), 0);
        ASSERT_EQ(firewall().putPortProtocol(entry, protocol), 0);
        ASSERT_EQ(firewall().putPortName(entry, "web " + std::to_string(protocol)), 0);
        ASSERT_EQ(firewall().addPort(entry), 0);
    }
    ASSERT_EQ(firewall().addPort({443, plat::kFirewallProtocolTcp, "tls", true}), 0);
    EXPECT_EQ(storeText(),
              "service=running\nenabled=1\nport\t1\t443\t6\ttls\nport\t1\t8080\t6\tweb 6\n"
              "port\t1\t8080\t17\tweb 17\nport\t1\t8080\t256\tweb 256\n");
    // The rule for any protocol (256) stays when the UDP one goes, and must not answer a UDP
    // lookup: protocols match exactly.
    EXPECT_EQ(firewall().removePort(8080, plat::kFirewallProtocolUdp), 0);
    plat::FirewallPort found;
    EXPECT_EQ(firewall().findPort(8080, plat::kFirewallProtocolUdp, found), plat::kFirewallNotFound);
    ASSERT_EQ(firewall().findPort(8080, plat::kFirewallProtocolAny, found), 0);
    EXPECT_EQ(found.name, "web 256");
}

TEST_F(PlatformFirewall, InvalidEntriesAreRefused) {
    plat::FirewallPort entry;
    // Values just outside the range 1 to 65535.
    for (int32_t port : {0, -1, 65536}) EXPECT_EQ(firewall().putPortNumber(entry, port), plat::kHresultInvalidArgument);
    for (int32_t protocol : {0, 1, 7, 255}) {
        EXPECT_EQ(firewall().putPortProtocol(entry, protocol), plat::kHresultInvalidArgument);
    }
    EXPECT_EQ(firewall().addPort(entry), plat::kHresultInvalidArgument) << "a new entry has no port yet";
    // Tabs separate fields and newlines end records in the store, so text containing them would
    // break a line apart.
    EXPECT_EQ(firewall().putPortName(entry, "two\nlines"), plat::kHresultInvalidArgument);
    plat::FirewallApplication application;
    EXPECT_EQ(firewall().putApplicationImageFileName(application, "C:\\a\tb.exe"), plat::kHresultInvalidArgument);
    EXPECT_EQ(firewall().putApplicationName(application, "a\rb"), plat::kHresultInvalidArgument);
    EXPECT_EQ(firewall().addApplication(application), plat::kHresultInvalidArgument);
    EXPECT_EQ(storeText(), "service=running\nenabled=1\n");
}

TEST_F(PlatformFirewall, StoreFailuresAreReportedAsHresults) {
    {
        // The braces limit the fault's lifetime, so the lookup after them runs without it. EACCES
        // must come back as 0x80070005, access denied, and the port must not have been added.
        plat::ScopedFault fault(plat::Facility::firewall, 1, EACCES, "rename");
        EXPECT_EQ(firewall().addPort({80, plat::kFirewallProtocolTcp, "web", true}), static_cast<int32_t>(0x80070005));
        EXPECT_TRUE(fault.fired());
    }
    plat::FirewallPort entry;
    EXPECT_EQ(firewall().findPort(80, plat::kFirewallProtocolTcp, entry), plat::kFirewallNotFound);
    // Port 99999 is above 65535, which makes the whole store unreadable. Calls that need its
    // contents then return 0x800703F1 (Win32 error 1009).
    writeFile(storeFile(), "service=running\nport\t1\t99999\t6\tbad\n");
    // A store that cannot be read is no stopped service.
    EXPECT_EQ(firewall().createManager(), 0);
    EXPECT_EQ(firewall().getLocalPolicy(), static_cast<int32_t>(0x800703F1));
    EXPECT_EQ(firewall().removePort(80, plat::kFirewallProtocolTcp), static_cast<int32_t>(0x800703F1));
    // A failed change must leave the unreadable file byte for byte as it was.
    EXPECT_EQ(readFile(storeFile()), "service=running\nport\t1\t99999\t6\tbad\n");
}

// What a writer killed while it replaced the store left beside it (its new
// file, or the old one it kept reachable) goes with the next change.
TEST_F(PlatformFirewall, TheNextChangeDeletesWhatAKilledWriterLeftBesideTheStore) {
    ASSERT_EQ(firewall().addPort({80, plat::kFirewallProtocolTcp, "web", true}), 0);
    const std::string store = readFile(storeFile());
    const std::vector<std::string> unfinished = {".rules.txt.a1b2c3d4", ".rules.txt.e5f6g7h8-old"};
    // The leftovers hold valid store text, so only their names can mark them for deletion.
    for (const std::string& name : unfinished) writeFile(root() + "/firewall/" + name, store);
    // Shares the prefix .rules.txt but continues with x instead of a dot, so cleanup must match
    // the dot too.
    writeFile(root() + "/firewall/.rules.txtx.a1b2c3d4", "not the store's");
    ASSERT_EQ(firewall().addPort({81, plat::kFirewallProtocolTcp, "other", true}), 0);
    for (const std::string& name : unfinished) EXPECT_FALSE(std::filesystem::exists(root() + "/firewall/" + name));
    EXPECT_EQ(readFile(root() + "/firewall/.rules.txtx.a1b2c3d4"), "not the store's");
}

TEST_F(PlatformFirewall, StandinListsAndChangesTheStore) {
    // Each command is its own run of the program, so a rule reaches the next one only through the
    // store.
    EXPECT_EQ(standin({"firewall", "add", "app", "C:\\Kavo\\kavo.exe", "Kavo"}).exitCode, 0);
    EXPECT_EQ(standin({"firewall", "add", "port", "4711", "udp", "Kavo Server"}).exitCode, 0);
    EXPECT_EQ(standin({"firewall", "add", "port", "80", "ANY", "web"}).exitCode, 0);
    EXPECT_EQ(standin({"firewall", "service", "stopped"}).exitCode, 0);
    ProgramRun run = standin({"firewall", "list"});
    EXPECT_EQ(run.exitCode, 0);
    // Ports sort as numbers: 80 comes before 4711, though as text it would come after. The
    // protocol words udp and ANY became 17 and 256.
    EXPECT_EQ(run.out,
              "service=stopped\nenabled=1\napp\t1\tC:\\Kavo\\kavo.exe\tKavo\n"
              "port\t1\t80\t256\tweb\nport\t1\t4711\t17\tKavo Server\n");
    // Rules can still be deleted while the service is marked stopped, and UDP finds the rule added
    // as udp.
    EXPECT_EQ(standin({"firewall", "delete", "port", "4711", "UDP"}).exitCode, 0);
    EXPECT_EQ(standin({"firewall", "delete", "app", "c:\\kavo\\KAVO.exe"}).exitCode, 0);
    EXPECT_EQ(standin({"firewall", "service", "running"}).exitCode, 0);
    EXPECT_EQ(standin({"firewall", "list"}).out, "service=running\nenabled=1\nport\t1\t80\t256\tweb\n");

    run = standin({"firewall", "delete", "port", "4711", "UDP"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "ERROR: No such rule.\n");
    // In turn: a port above 65535, an unknown protocol, a missing name, an unknown service state
    // and a missing protocol.
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"firewall", "add", "port", "70000", "TCP", "x"},
                                               {"firewall", "add", "port", "80", "SCTP", "x"},
                                               {"firewall", "add", "app", "C:\\a.exe"},
                                               {"firewall", "service", "paused"},
                                               {"firewall", "delete", "port", "80"}}) {
        EXPECT_EQ(standin(words).exitCode, 1) << words[2] << " " << words[3];
    }
}

}  // namespace
}  // namespace firewall_test
