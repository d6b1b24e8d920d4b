/*
 * Turns the folders of a sysfs-style USB tree into devices with hardware ids, and lets the ones
 * below the platform root be removed and brought back. listDevices picks the tree, reads the id
 * files of its nodes and gets handles from the process-wide InstanceTable; the calls on a device
 * go back from the handle to its tree and node. Removal is a rename to a marked name and setup the
 * rename back, so the node's files stay in between. plugUsbDevice and unplugUsbDevices make and
 * delete nodes directly in the root's tree, without handles.
 */
#include "platform/usb_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/errors.h"
#include "platform/native_files.h"
#include "platform/root.h"
#include "platform/system_call.h"

namespace plat {

namespace {

constexpr Facility kUsb = Facility::usb;
constexpr char kMachineTree[] = "/sys/bus/usb/devices";
// The leading dot makes isDeviceNode pass over the folder, so a removed device leaves the listing
// while its files wait for setupDevice.
constexpr char kRemovedMark[] = ".removed-";
// Handles start well away from 0, which names no device.
constexpr uint32_t kFirstInstance = 0x100;

struct DeviceTree {
    std::string path;
    bool ours = false;  // the platform root's, which may be changed
};

std::string rootTreeOf(const std::string& root) { return root + "/sys/bus/usb/devices"; }

bool isFolder(const std::string& path) {
    struct stat st {};
    return systemCall(kUsb, "stat", [&] { return ::stat(path.c_str(), &st); }) == 0 && S_ISDIR(st.st_mode);
}

int currentTree(DeviceTree& tree) {
    std::string root;
    if (const int error = platformRoot(root)) return error;
    const std::string ours = rootTreeOf(root);
    // Chosen anew on each call, so a tree made under the root later takes over from the machine's
    // at the next listing.
    tree = isFolder(ours) ? DeviceTree{ours, true} : DeviceTree{kMachineTree, false};
    return kErrorSuccess;
}

// The names in a folder, sorted; a missing folder has none.
int namesIn(const std::string& folder, std::vector<std::string>& names) {
    DIR* directory = systemCall(kUsb, "opendir", [&] { return ::opendir(folder.c_str()); });
    if (directory == nullptr) return errno == ENOENT ? kErrorSuccess : win32Error(errno);
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
    std::sort(names.begin(), names.end());
    return kErrorSuccess;
}

// The first line of a small file; false when it cannot be read.
bool readAttribute(const std::string& path, std::string& line) {
    const int descriptor = systemCall(kUsb, "open", [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (descriptor < 0) return false;
    char buffer[256];
    const ssize_t length = systemCall(kUsb, "read", [&] { return ::read(descriptor, buffer, sizeof buffer); });
    closeDescriptor(kUsb, descriptor);
    if (length < 0) return false;
    line.assign(buffer, static_cast<size_t>(length));
    // Without a newline find gives npos, which min turns into size(), so erase cuts nothing.
    line.erase(std::min(line.find('\n'), line.size()));
    return true;
}

// A 16-bit id as sysfs writes it ("046d"); -1 for a missing or bad one.
int readId(const std::string& path) {
    std::string text;
    // At most four digits keep the value within 0xFFFF: "046d" gives 0x046D, "1046d" gives -1.
    if (!readAttribute(path, text) || text.empty() || text.size() > 4) return -1;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    return *end == '\0' ? static_cast<int>(value) : -1;
}

bool isRootHub(const std::string& name) {
    // "usb1" is a root hub; "usb" and "usb1a" are not.
    if (name.compare(0, 3, "usb") != 0 || name.size() == 3) return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct NodeIds {
    int vendor = -1;
    int product = -1;
    int revision = -1;
};

NodeIds idsOf(const std::string& node) {
    return NodeIds{readId(node + "/idVendor"), readId(node + "/idProduct"), readId(node + "/bcdDevice")};
}

// Interface nodes such as "1-1:1.0" pass this test; listDevices drops them for want of an
// idVendor.
bool isDeviceNode(const std::string& name) { return name[0] != '.' && !isRootHub(name); }

// Vendor and product must not be negative, as listDevices makes sure: -1 would print as FFFFFFFF.
// The more specific id comes first.
std::vector<std::string> hardwareIdsOf(const NodeIds& ids) {
    char text[64];
    std::vector<std::string> found;
    if (ids.revision >= 0) {
        std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X&REV_%04X", static_cast<unsigned>(ids.vendor),
                      static_cast<unsigned>(ids.product), static_cast<unsigned>(ids.revision));
        found.push_back(text);
    }
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", static_cast<unsigned>(ids.vendor),
                  static_cast<unsigned>(ids.product));
    found.push_back(text);
    return found;
}

// The handles given out in this process: each names one node of one tree.
class InstanceTable {
public:
    // Entries are kept for good, so the count of nodes gives the next free handle (the third node
    // gets 0x102), and a node that is removed and returns keeps its own. The tree's path is part
    // of the key, since both trees may hold a "1-1".
    uint32_t handleFor(const DeviceTree& tree, const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string key = tree.path + "/" + name;
        const auto found = handles_.find(key);
        if (found != handles_.end()) return found->second;
        const uint32_t handle = kFirstInstance + static_cast<uint32_t>(nodes_.size());
        handles_.emplace(key, handle);
        nodes_.push_back(Node{tree, name});
        return handle;
    }

    bool nodeOf(uint32_t handle, DeviceTree& tree, std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handle < kFirstInstance || handle - kFirstInstance >= nodes_.size()) return false;
        // Copied out under the lock, as handleFor may move the nodes when the vector grows.
        const Node& node = nodes_[handle - kFirstInstance];
        tree = node.tree;
        name = node.name;
        return true;
    }

private:
    struct Node {
        DeviceTree tree;
        std::string name;
    };
    std::mutex mutex_;
    std::map<std::string, uint32_t> handles_;
    std::vector<Node> nodes_;
};

InstanceTable& instances() {
    static InstanceTable table;
    return table;
}

int renameNode(const std::string& from, const std::string& to) {
    if (systemCall(kUsb, "rename", [&] { return ::rename(from.c_str(), to.c_str()); }) == 0) return kErrorSuccess;
    return win32Error(errno);
}

class LinuxUsbDevices final : public UsbDevices {
public:
    int listDevices(std::vector<UsbDevice>& devices) override {
        DeviceTree tree;
        if (const int error = currentTree(tree)) return error;
        std::vector<std::string> names;
        if (const int error = namesIn(tree.path, names)) return error;
        // Built apart, so that devices stays as it was on an error.
        std::vector<UsbDevice> found;
        for (const std::string& name : names) {
            if (!isDeviceNode(name)) continue;
            const NodeIds ids = idsOf(tree.path + "/" + name);
            if (ids.vendor < 0 || ids.product < 0) continue;
            found.push_back(UsbDevice{instances().handleFor(tree, name), hardwareIdsOf(ids)});
        }
        devices = std::move(found);
        return kErrorSuccess;
    }

    uint32_t removeDevice(uint32_t instance, std::string& vetoText) override {
        DeviceTree tree;
        std::string name;
        if (!instances().nodeOf(instance, tree, name)) return kConfigNoSuchDevnode;
        if (!tree.ours) return kErrorAccessDenied;
        const std::string node = tree.path + "/" + name;
        if (!isFolder(node)) return kConfigNoSuchDevnode;
        // The veto file counts even when empty, as readAttribute then succeeds. It is read before
        // the rename, and without it vetoText is left as it was.
        if (readAttribute(node + "/veto", vetoText)) return kConfigRemoveVetoed;
        return renameNode(node, tree.path + "/" + kRemovedMark + name);
    }

    uint32_t setupDevice(uint32_t instance) override {
        DeviceTree tree;
        std::string name;
        if (!instances().nodeOf(instance, tree, name)) return kConfigNoSuchDevnode;
        if (!tree.ours) return kErrorAccessDenied;
        const std::string node = tree.path + "/" + name;
        // A device still in place needs nothing; otherwise its marked folder must exist to be
        // renamed back, ".removed-1-2" to "1-2".
        if (isFolder(node)) return kConfigSuccess;
        const std::string removed = tree.path + "/" + kRemovedMark + name;
        if (!isFolder(removed)) return kConfigNoSuchDevnode;
        return renameNode(removed, node);
    }

    uint32_t reenumerateDevice(uint32_t instance) override {
        DeviceTree tree;
        std::string name;
        if (!instances().nodeOf(instance, tree, name)) return kConfigNoSuchDevnode;
        if (!tree.ours) return kErrorAccessDenied;
        // The node needs just a readable idVendor to count as present; nothing in the tree is
        // changed.
        return idsOf(tree.path + "/" + name).vendor < 0 ? kConfigNoSuchDevnode : kConfigSuccess;
    }
};

// Writes the form readId takes back, 0x46D as "046d" and a newline. The value must fit in 16 bits,
// as readId refuses a fifth digit.
int writeId(const std::string& path, int value) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%04x\n", static_cast<unsigned>(value));
    return native::replaceFile(path, std::string(text, static_cast<size_t>(length)), ReplaceOptions{}, kUsb);
}

int removeNode(const std::string& node) {
    std::vector<std::string> names;
    if (const int error = namesIn(node, names)) return error;
    // rmdir takes empty folders only, so the files go first. A subfolder makes unlink fail and
    // ends the removal there.
    for (const std::string& name : names) {
        const std::string path = node + "/" + name;
        if (systemCall(kUsb, "unlink", [&] { return ::unlink(path.c_str()); }) != 0) return win32Error(errno);
    }
    if (systemCall(kUsb, "rmdir", [&] { return ::rmdir(node.c_str()); }) != 0) return win32Error(errno);
    return kErrorSuccess;
}

}  // namespace

UsbDevices& linuxUsbDevices() {
    static LinuxUsbDevices devices;
    return devices;
}

int plugUsbDevice(uint16_t vendorId, uint16_t productId, int revision, std::string& node) {
    std::string root;
    if (const int error = platformRoot(root)) return error;
    const std::string tree = rootTreeOf(root);
    if (const int error = native::createDirectoryTree(tree, 0755)) return error;
    for (int n = 1;; ++n) {
        const std::string name = "1-" + std::to_string(n);
        const std::string path = tree + "/" + name;
        // A removed device keeps its number: were "1-2" given away, setupDevice would find the new
        // folder in its place.
        if (isFolder(tree + "/" + kRemovedMark + name)) continue;
        // Making the folder is itself the test for a free number, with no gap between a check and
        // the making.
        const int made = native::createDirectory(path, 0755);
        if (made == kErrorAlreadyExists) continue;
        if (made != kErrorSuccess) return made;
        // Until both id files are there, listDevices leaves the new node out.
        if (const int error = writeId(path + "/idVendor", vendorId)) return error;
        if (const int error = writeId(path + "/idProduct", productId)) return error;
        if (revision >= 0) {
            if (const int error = writeId(path + "/bcdDevice", revision)) return error;
        }
        node = name;
        return kErrorSuccess;
    }
}

int unplugUsbDevices(uint16_t vendorId, uint16_t productId, int& count) {
    std::string root;
    if (const int error = platformRoot(root)) return error;
    const std::string tree = rootTreeOf(root);
    std::vector<std::string> names;
    if (const int error = namesIn(tree, names)) return error;
    count = 0;
    // Names are not filtered by isDeviceNode, so nodes marked as removed are deleted and counted
    // too. If a node cannot be removed, count holds those deleted before it.
    for (const std::string& name : names) {
        const std::string node = tree + "/" + name;
        const NodeIds ids = idsOf(node);
        if (ids.vendor != vendorId || ids.product != productId) continue;
        if (const int error = removeNode(node)) return error;
        ++count;
    }
    return kErrorSuccess;
}

}  // namespace plat
