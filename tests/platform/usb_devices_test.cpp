/*
 * Tests the USB device layer against a tree of sysfs-like folders under a temporary root. The
 * fixture writes nodes with addNode and reads them back through listDevices, either directly or as
 * bare hardware ids. Further tests follow a device handle through removal and setup, make a
 * directory read fail, and run the standin tool as a second process whose changes show up in the
 * same tree.
 */
#include "platform/usb_devices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace usb_devices_test {
namespace {

namespace fs = std::filesystem;

// Asks for the current platform at each call instead of keeping a reference.
plat::UsbDevices& usb() { return plat::current().usbDevices(); }

class PlatformUsb : public TempPlatformRoot {
protected:
    std::string tree() const { return root() + "/sys/bus/usb/devices"; }

    // A node as sysfs writes it; an empty id leaves its file out.
    void addNode(const std::string& name, const std::string& vendor, const std::string& product,
                 const std::string& revision) {
        const std::string node = tree() + "/" + name;
        fs::create_directories(node);
        if (!vendor.empty()) writeFile(node + "/idVendor", vendor + "\n");
        if (!product.empty()) writeFile(node + "/idProduct", product + "\n");
        if (!revision.empty()) writeFile(node + "/bcdDevice", revision + "\n");
    }

    // The ids of each device in listing order, after checking that the listing succeeded and that
    // no handle is 0.
    std::vector<std::vector<std::string>> hardwareIds() {
        std::vector<plat::UsbDevice> devices;
        EXPECT_EQ(usb().listDevices(devices), 0);
        std::vector<std::vector<std::string>> ids;
        for (const plat::UsbDevice& device : devices) {
            EXPECT_NE(device.instance, 0u);
            ids.push_back(device.hardwareIds);
        }
        return ids;
    }

    ProgramRun standin(std::vector<std::string> words) {
        // The words were passed by value, so putting the tool's path in front leaves the caller's
        // list alone.
        words.insert(words.begin(), STANDIN_PATH);
        return runProgram(words, work());
    }
};

TEST_F(PlatformUsb, TheRootsTreeListsItsDevicesWithTheirIds) {
    EXPECT_TRUE(hardwareIds().empty()) << "a root without a tree, on a machine without USB";
    addNode("1-1", "046d", "c52b", "1201");
    addNode("1-1:1.0", "", "", "");  // an interface of the device
    // This node has well-formed ids and is still missing from the expected list, so ids alone do
    // not make a node count as a device.
    addNode("usb1", "1d6b", "0002", "0515");
    // Without a revision the device gets only the shorter id, with no REV form. The ids come out
    // in upper case though the files hold lower case.
    addNode("2-3.1", "abcd", "00ef", "");
    addNode("2-4", "zz", "0001", "0100");  // an id sysfs never writes
    const std::vector<std::vector<std::string>> expected = {
        {"USB\\VID_046D&PID_C52B&REV_1201", "USB\\VID_046D&PID_C52B"},
        {"USB\\VID_ABCD&PID_00EF"},
    };
    EXPECT_EQ(hardwareIds(), expected);
}

TEST_F(PlatformUsb, HandlesStayWithTheirDevices) {
    addNode("1-2", "0781", "5567", "0100");
    std::vector<plat::UsbDevice> before;
    ASSERT_EQ(usb().listDevices(before), 0);
    // The new node is listed before the old one, which moves from index 0 to 1. Its handle must
    // move with it, so a handle cannot be a position in the list.
    addNode("1-1", "046d", "c52b", "1201");
    std::vector<plat::UsbDevice> after;
    ASSERT_EQ(usb().listDevices(after), 0);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].instance, before[0].instance);
    EXPECT_NE(after[0].instance, after[1].instance);

    std::string veto;
    // Removal takes the device out of the listing but keeps its handle known: reenumerating finds
    // no devnode until setupDevice has brought the device back, and then succeeds with the same
    // handle.
    EXPECT_EQ(usb().removeDevice(after[1].instance, veto), plat::kConfigSuccess);
    EXPECT_EQ(hardwareIds().size(), 1u);
    EXPECT_EQ(usb().reenumerateDevice(after[1].instance), plat::kConfigNoSuchDevnode);
    EXPECT_EQ(usb().setupDevice(after[1].instance), plat::kConfigSuccess);
    EXPECT_EQ(usb().reenumerateDevice(after[1].instance), plat::kConfigSuccess);
    EXPECT_EQ(hardwareIds().size(), 2u);

    // A file named veto in the node's folder makes removal fail, and its text comes back as the
    // reason.
    writeFile(tree() + "/1-1/veto", "in use");
    EXPECT_EQ(usb().removeDevice(after[0].instance, veto), plat::kConfigRemoveVetoed);
    EXPECT_EQ(veto, "in use");
    EXPECT_EQ(usb().removeDevice(12345, veto), plat::kConfigNoSuchDevnode);
}

TEST_F(PlatformUsb, AFailedReadIsReported) {
    addNode("1-1", "046d", "c52b", "1201");
    // The failure is put into opendir, and EIO must reach the caller as the platform's own error
    // code, not as an empty list.
    plat::ScopedFault fault(plat::Facility::usb, 1, EIO, "opendir");
    std::vector<plat::UsbDevice> devices;
    EXPECT_EQ(usb().listDevices(devices), plat::kErrorIoDevice);
    EXPECT_TRUE(fault.fired());
}

TEST_F(PlatformUsb, StandinAddsListsAndRemovesDevices) {
    // The short vendor id is padded and lowered on its way to the file: 46d is stored as 046d, and
    // the list prints it as 046D.
    ProgramRun run = standin({"usb", "add", "46d", "C52B", "1201"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "1-1\n");
    run = standin({"usb", "add", "0781", "5567"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(tree() + "/1-1/idVendor"), "046d\n");

    run = standin({"usb", "list"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "USB\\VID_046D&PID_C52B&REV_1201    USB\\VID_046D&PID_C52B\n"
              "USB\\VID_0781&PID_5567\n");

    // 46D finds the device stored as 046d, so neither case nor leading zeros matter. The same
    // command again has nothing left to remove and fails.
    EXPECT_EQ(standin({"usb", "remove", "46D", "c52b"}).exitCode, 0);
    EXPECT_EQ(standin({"usb", "list"}).out, "USB\\VID_0781&PID_5567\n");
    run = standin({"usb", "remove", "46D", "c52b"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("No device"), std::string::npos) << run.err;
    // In turn: an id too large for four hex digits, one that is not hex, a missing product id, and
    // a word too many for list. Each entry has at least three words, which the message's words[2]
    // relies on.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"usb", "add", "10000", "1"}, {"usb", "add", "x", "1"}, {"usb", "add", "1"}, {"usb", "list", "x"}}) {
        EXPECT_EQ(standin(words).exitCode, 1) << words[2];
    }
}

}  // namespace
}  // namespace usb_devices_test
