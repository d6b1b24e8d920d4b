// standin usb: the USB devices of the platform root's device tree.

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/usb_devices.h"
#include "tools/standin/command.h"

namespace standin {

namespace {

// A 16-bit id in hexadecimal ("046d", "46D"); false for anything else.
bool parseId(const std::string& text, uint16_t& id) {
    // Four hexadecimal digits reach at most ffff, so this limit keeps a number of plain digits
    // within the 16 bits it is cast to below.
    if (text.empty() || text.size() > 4) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    // strtoul takes a sign and would turn "-1" into a huge value, so a leading sign is refused. A
    // stray character, as in "04g", leaves end short of the closing NUL.
    if (errno != 0 || *end != '\0' || text[0] == '-' || text[0] == '+') return false;
    id = static_cast<uint16_t>(value);
    return true;
}

// Prints one line per device, its hardware ids joined by four blanks; an error from the platform
// ends the command before any output.
int listDevices(const std::vector<std::string>& words) {
    if (!words.empty()) return syntaxError("usb", "list");
    std::vector<plat::UsbDevice> devices;
    if (const int error = plat::current().usbDevices().listDevices(devices)) return fail(errorText(error));
    for (const plat::UsbDevice& device : devices) {
        std::string line;
        for (const std::string& id : device.hardwareIds) line += (line.empty() ? "" : "    ") + id;
        std::cout << line << "\n";
    }
    return kSucceeded;
}

int addDevice(const std::vector<std::string>& words) {
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t revision = 0;
    // The word count is tested first, so that no word is read that was not given.
    if (words.size() < 2 || words.size() > 3 || !parseId(words[0], vendor) || !parseId(words[1], product) ||
        (words.size() == 3 && !parseId(words[2], revision))) {
        return syntaxError("usb", "add");
    }
    std::string node;
    // -1 tells that no revision was given: "046d c52b" passes -1, while "046d c52b 0" passes
    // revision 0.
    if (const int error = plat::plugUsbDevice(vendor, product, words.size() == 3 ? revision : -1, node)) {
        return fail(errorText(error));
    }
    std::cout << node << "\n";
    return kSucceeded;
}

int removeDevice(const std::vector<std::string>& words) {
    uint16_t vendor = 0;
    uint16_t product = 0;
    if (words.size() != 2 || !parseId(words[0], vendor) || !parseId(words[1], product))
        return syntaxError("usb", "remove");
    int count = 0;
    if (const int error = plat::unplugUsbDevices(vendor, product, count)) return fail(errorText(error));
    // The platform call can succeed without a match, so the count decides whether the command
    // failed.
    if (count == 0) return fail("No device with the vendor id " + words[0] + " and the product id " + words[1] + ".");
    return kSucceeded;
}

}  // namespace

int usbCommand(const std::vector<std::string>& words) {
    if (words.empty()) return syntaxError("usb", "");
    // The empty check above makes begin() + 1 valid; for a lone "list", rest is empty.
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (isWord(words[0], "list")) return listDevices(rest);
    if (isWord(words[0], "add")) return addDevice(rest);
    if (isWord(words[0], "remove")) return removeDevice(rest);
    return fail("Unknown command \"usb " + words[0] + "\".");
}

}  // namespace standin
