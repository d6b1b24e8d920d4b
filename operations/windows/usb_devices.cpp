/*
 * Matches present USB devices by vendor and product id and runs configuration manager requests on
 * them. Handles travel in a list the caller owns: finding appends to it, and removal works on just
 * that new part. Re-enumeration takes the list as given, and nothing is kept between calls.
 */
#include "operations/windows/usb_devices.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/usb_devices.h"

namespace {

constexpr uint32_t kNothingFound = 0xFFFFFFFF;
constexpr int kSkippedEntry = 5;

}  // namespace

int FindUsbDevices(uint16_t vendorId, uint16_t productId, PArray<int>& list) {
    // Ids are padded to four digits: 0x12AB and 0x34 give "VID_12AB&PID_0034".
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "VID_%04X&PID_%04X", static_cast<unsigned>(vendorId),
                  static_cast<unsigned>(productId));
    std::vector<plat::UsbDevice> devices;
    if (plat::current().usbDevices().listDevices(devices) != 0) return 0;
    int found = 0;
    for (const plat::UsbDevice& device : devices) {
        if (device.hardwareIds.empty() || device.hardwareIds[0].find(wanted) == std::string::npos) continue;
        list.append(static_cast<int>(device.instance));
        ++found;
    }
    return found;
}

uint32_t RemoveUsbDevices(uint16_t vendorId, uint16_t productId, PArray<int>& list) {
    // Handles the caller already had stay out of the removal: with 3 in the list and 2 found, the
    // loop runs over indexes 3 and 4.
    const int first = list.getCount();
    if (FindUsbDevices(vendorId, productId, list) == 0) return kNothingFound;
    plat::UsbDevices& devices = plat::current().usbDevices();
    for (int i = first; i < list.getCount(); ++i) {
        std::string veto;
        const uint32_t code = devices.removeDevice(static_cast<uint32_t>(list[i]), veto);
        if (code != plat::kConfigSuccess) return code;
    }
    return plat::kConfigSuccess;
}

uint32_t ReenumerateDevices(const PArray<int>& list) {
    plat::UsbDevices& devices = plat::current().usbDevices();
    uint32_t code = plat::kConfigSuccess;
    for (int i = 0; i < list.getCount(); ++i) {
        // A skipped entry leaves code alone, so a list of nothing but 5s gives kConfigSuccess.
        if (list[i] == kSkippedEntry) continue;
        const auto instance = static_cast<uint32_t>(list[i]);
        devices.setupDevice(instance);
        code = devices.reenumerateDevice(instance);
    }
    return code;
}
