#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The USB devices facility: the present USB devices with their hardware ids,
// and the configuration manager's calls on a device (remove it, set it up,
// enumerate it again).
//
// The Linux store reads the device tree <root>/sys/bus/usb/devices when that
// folder exists, so that tests and people can give the machine the devices
// they want, and the machine's own /sys/bus/usb/devices otherwise. A device is
// a node of the tree that has an "idVendor" file; root hubs ("usb1", ...)
// carry no USB ids of their own and are left out. A missing tree has no
// devices.

namespace plat {

// Configuration-manager results, with their Win32 values.
constexpr uint32_t kConfigSuccess = 0;
constexpr uint32_t kConfigNoSuchDevnode = 0x0D;
constexpr uint32_t kConfigRemoveVetoed = 0x17;

struct UsbDevice {
    // A handle that names the device to the calls below for as long as the
    // process runs; never 0.
    uint32_t instance = 0;
    // "USB\VID_%04X&PID_%04X&REV_%04X", then "USB\VID_%04X&PID_%04X"
    // (upper-case hexadecimal; without a revision only the second).
    std::vector<std::string> hardwareIds;
};

class UsbDevices {
public:
    virtual ~UsbDevices() = default;
    // The present devices, in the order of their nodes' names. 0 or a Win32
    // error.
    virtual int listDevices(std::vector<UsbDevice>& devices) = 0;
    // Takes the device out of the tree. A node holding a file "veto" refuses
    // with kConfigRemoveVetoed and that file's text in vetoText. The
    // machine's own devices are not ours to change: 5, as for a caller
    // without the right. kConfigNoSuchDevnode for a handle no present device
    // has.
    virtual uint32_t removeDevice(uint32_t instance, std::string& vetoText) = 0;
    // Makes a removed device ready again: it is back in the tree. Results as
    // for removeDevice.
    virtual uint32_t setupDevice(uint32_t instance) = 0;
    // Reads the device's node again. Results as for removeDevice.
    virtual uint32_t reenumerateDevice(uint32_t instance) = 0;
};

UsbDevices& linuxUsbDevices();

// The tree of the platform root, made when missing: for the standin tool.
// Adds a device with the ids (revision: none when negative) in a new node
// "1-<n>" and gives the node's name. 0 or a Win32 error.
int plugUsbDevice(uint16_t vendorId, uint16_t productId, int revision, std::string& node);
// Takes every device with the two ids out of the root's tree; count is how
// many. 0 or a Win32 error.
int unplugUsbDevices(uint16_t vendorId, uint16_t productId, int& count);

}  // namespace plat
