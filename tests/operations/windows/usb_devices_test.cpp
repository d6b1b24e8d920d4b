/*
 * Checks how USB devices are found, removed and brought back by vendor and product id, and how
 * privileges are switched on a token. Most checks run on a device tree of small files under a
 * temporary root, which the fixture fills node by node. One test installs a platform with a fixed
 * device list instead, to control the exact spelling of the hardware ids. The last test is a table
 * whose rows share one tree, one list of removed devices and one token, so their order matters.
 */
#include "operations/windows/usb_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "operations/windows/privileges.h"
#include "platform/platform.h"
#include "platform/usb_devices.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_wini.h"

namespace usb_devices_test {
namespace {

namespace fs = std::filesystem;

class UsbDevices : public TempPlatformRoot {
protected:
    // A node of the root's device tree, as sysfs writes its ids.
    void addNode(const std::string& name, const std::string& vendor, const std::string& product) {
        const std::string node = tree() + "/" + name;
        fs::create_directories(node);
        // Ids are written as four lower-case hex digits without a prefix: 0x46d is stored as
        // "046d".
        writeFile(node + "/idVendor", vendor + "\n");
        writeFile(node + "/idProduct", product + "\n");
        writeFile(node + "/bcdDevice", "1201\n");
    }

    std::string tree() const { return root() + "/sys/bus/usb/devices"; }
};

TEST_F(UsbDevices, APresentDeviceIsCountedByItsIds) {
    TestWini wini;
    EXPECT_EQ(wini.CountUsbDevices(0x46d, 0xc52b), 0) << "no tree: no devices";
    addNode("1-1", "046d", "c52b");
    addNode("usb1", "1d6b", "0002");
    EXPECT_EQ(wini.CountUsbDevices(0x46d, 0xc52b), 1);
    EXPECT_EQ(wini.CountUsbDevices(0x46d, 0xc52c), 0);
    EXPECT_EQ(wini.CountUsbDevices(0x1d6b, 0x0002), 0) << "root hubs are no devices";
    // A second node with the same ids is a device of its own, so the count rises to 2 and the list
    // receives both.
    addNode("2-1", "046d", "c52b");
    PArray<int> list(100);
    EXPECT_EQ(FindUsbDevices(0x46d, 0xc52b, list), 2);
    EXPECT_EQ(list.getCount(), 2);
}

// A device list that names its ids in lower case.
class LowerCaseUsb : public plat::UsbDevices {
public:
    int listDevices(std::vector<plat::UsbDevice>& devices) override {
        // The second id is spelled with the upper-case 046D and C52B, the first is not. A search
        // that looked past the first id or ignored case would find this device.
        devices = {{0x100, {"USB\\VID_046d&PID_c52b&REV_1201", "USB\\VID_046D&PID_C52B"}}};
        return 0;
    }
    uint32_t removeDevice(uint32_t, std::string&) override { return 0; }
    uint32_t setupDevice(uint32_t) override { return 0; }
    uint32_t reenumerateDevice(uint32_t) override { return 0; }
};

class LowerCaseUsbPlatform : public plat::Platform {
public:
    // The real file access is passed through; only the device list is replaced.
    plat::Files& files() override { return plat::linuxPlatform().files(); }
    plat::UsbDevices& usbDevices() override { return usb; }
    LowerCaseUsb usb;
};

TEST(UsbIds, OnlyTheFirstHardwareIdCountsAndItsCaseMatters) {
    LowerCaseUsbPlatform platform;
    // Declared after the platform, so it is destroyed first and the platform outlives its
    // installation.
    plat::ScopedPlatform installed(platform);
    PArray<int> list(100);
    EXPECT_EQ(FindUsbDevices(0x46d, 0xc52b, list), 0);
}

TEST_F(UsbDevices, RemovalReenumerationAndPrivilegesWorkOnTheirStores) {
    addNode("1-1", "046d", "c52b");
    addNode("1-2", "0781", "5567");
    // This file makes the node refuse its removal, which the third row expects as 0x17 with the
    // device still present.
    writeFile(tree() + "/1-2/veto", "the disk is in use");
    // Filled by the first row and used again by the row that reenumerates, so the rows between
    // them pass lists of their own.
    PArray<int> removed(100);
    plat::AccessToken token;
    // The calls run in the loop, not while the table is built. Of the two devices at the start,
    // one is left after the first row, and both are back once the removed one is reenumerated.
    const struct {
        const char* operation;
        std::function<uint32_t()> call;
        uint32_t result;
        int present;  // devices present afterwards
    } cases[] = {
        {"remove a device", [&] { return RemoveUsbDevices(0x46d, 0xc52b, removed); }, 0, 1},
        {"remove it again",
         [&] {
             // No device with these ids is left, and that gives 0xFFFFFFFF, not 0.
             PArray<int> l(100);
             return RemoveUsbDevices(0x46d, 0xc52b, l);
         },
         0xFFFFFFFF, 1},
        {"remove a device that vetoes",
         [&] {
             PArray<int> l(100);
             return RemoveUsbDevices(0x781, 0x5567, l);
         },
         0x17, 1},
        {"reenumerate the removed one", [&] { return ReenumerateDevices(removed); }, 0, 2},
        {"reenumerate nothing", [&] { return ReenumerateDevices(PArray<int>(100)); }, 0, 2},
        {"reenumerate an unknown device",
         [&] {
             PArray<int> l(100);
             l.append(0x7FFF0000);
             return ReenumerateDevices(l);
         },
         plat::kConfigNoSuchDevnode, 2},
        {"skip the entry 5",
         [&] {
             PArray<int> l(100);
             // The entry 5 is passed over and the result stays 0, whereas the unknown 0x7FFF0000
             // above is reported as an error.
             l.append(5);
             return ReenumerateDevices(l);
         },
         0, 2},
        {"enable a privilege", [&] { return static_cast<uint32_t>(EnablePrivilege(token, "SeDebugPrivilege")); }, 1, 2},
        {"enable an unknown privilege",
         [&] { return static_cast<uint32_t>(EnablePrivilege(token, "SeNoSuchPrivilege")); }, 0, 2},
        {"disable a privilege", [&] { return static_cast<uint32_t>(DisablePrivilege(token, "sedebugprivilege")); }, 1,
         2},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(item.call(), item.result) << item.operation;
        std::vector<plat::UsbDevice> devices;
        ASSERT_EQ(plat::current().usbDevices().listDevices(devices), 0);
        EXPECT_EQ(static_cast<int>(devices.size()), item.present) << item.operation;
        // Has to be checked right after its row, because the last row disables the privilege
        // again.
        if (std::string(item.operation) == "enable a privilege") {
            EXPECT_EQ(token.enabled, std::vector<std::string>{"SeDebugPrivilege"});
        }
    }
    // The last row gave the name in lower case, so an empty list shows that privilege names match
    // without regard to case.
    EXPECT_TRUE(token.enabled.empty());
    // EnablePrivilege answers only 0 for an unknown name; the platform call beneath tells the
    // reason.
    EXPECT_EQ(plat::current().privileges().adjustPrivilege(token, "SeNoSuchPrivilege", true),
              plat::kErrorNoSuchPrivilege);
}

}  // namespace
}  // namespace usb_devices_test
