/*
 * Keeps the firewall's state in one text file and answers the Firewall interface from it. No state
 * is cached between calls: a query parses the file into a fresh Store, picks out its answer and
 * drops it. A change goes through changeStore, which loads, alters and rewrites the whole file
 * under a lock. Entry objects live with the caller, so creating one and putting its properties
 * touch no file until addApplication or addPort stores a copy. Apart from the file, the only state
 * kept is a per-thread apartment count.
 */
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>

#include "platform/errors.h"
#include "platform/firewall.h"
#include "platform/native_files.h"
#include "platform/registry_tree.h"
#include "platform/root.h"
#include "platform/store_file.h"

namespace plat {

namespace {

constexpr Facility kFirewall = Facility::firewall;
constexpr uint32_t kRulesFileMode = 0600;

// Puts the low 16 bits of a Win32 error under 0x8007, as HRESULT_FROM_WIN32 does: error 5 becomes
// 0x80070005. Success must be caught first, since 0 would otherwise turn into the failure
// 0x80070000.
int32_t hresultOf(int win32) {
    if (win32 == kErrorSuccess) return kHresultOk;
    return static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(win32) & 0xFFFF));
}

// The whole file in memory. The defaults are what a missing file means, so loading has to start
// from a newly made Store. Ports sort by number, then protocol: 80/6, 80/17, 443/6.
struct Store {
    bool serviceRunning = true;
    bool enabled = true;
    std::map<std::string, FirewallApplication, registry::FoldedLess> applications;
    std::map<std::pair<int32_t, int32_t>, FirewallPort> ports;
};

std::string storeFolder(const std::string& root) { return root + "/firewall"; }
std::string storePath(const std::string& root) { return storeFolder(root) + "/rules.txt"; }
std::string rulesLockPath(const std::string& root) { return storeFolder(root) + "/rules.lock"; }

bool validProtocol(int32_t protocol) {
    return protocol == kFirewallProtocolTcp || protocol == kFirewallProtocolUdp || protocol == kFirewallProtocolAny;
}

bool validPort(int32_t port) { return port >= 1 && port <= 65535; }

// A tab in a path or name would shift the fields of its line and an LF would split it, and
// parseLine would then refuse the store.
bool fitsOneLine(const std::string& text) { return text.find_first_of("\t\r\n") == std::string::npos; }

// Empty fields are kept, so a rule without a name still has its full count: "app\t1\t/opt/a\t"
// gives four fields, the last one empty. The result has at least one field even for an empty text,
// which lets parseLine look at fields[0] unchecked.
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // After the last separator end is npos; the length is then huge and substr cuts it to the
        // rest of the text.
        fields.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

bool parseNumber(const std::string& text, int32_t& number) {
    // strtol would read an empty text as 0 and stop at its end, which the test below would accept.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an older error
    // would look like a failure here.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 65535) return false;
    number = static_cast<int32_t>(value);
    return true;
}

bool parseSwitch(const std::string& text, bool& on) {
    if (text != "0" && text != "1") return false;
    on = text == "1";
    return true;
}

// Takes one line without its LF into the store. False means the line has no known form, and the
// caller then gives up the whole file. Lines may come in another order than formatStore writes,
// and a repeated one overrides the earlier.
bool parseLine(const std::string& line, Store& store) {
    if (line == "service=running" || line == "service=stopped") {
        store.serviceRunning = line == "service=running";
        return true;
    }
    if (line.rfind("enabled=", 0) == 0) return parseSwitch(line.substr(8), store.enabled);
    const std::vector<std::string> fields = splitAt(line, '\t');
    if (fields[0] == "app" && fields.size() == 4) {
        FirewallApplication application{fields[2], fields[3], true};
        if (!parseSwitch(fields[1], application.enabled)) return false;
        store.applications[application.imageFileName] = application;
        return true;
    }
    if (fields[0] == "port" && fields.size() == 5) {
        FirewallPort port;
        port.name = fields[4];
        // The range of parseNumber, 0 to 65535, is wider than either field allows: port 0 and
        // protocol 7 get through it and are refused by the checks after it.
        if (!parseSwitch(fields[1], port.enabled) || !parseNumber(fields[2], port.port) ||
            !parseNumber(fields[3], port.protocol) || !validPort(port.port) || !validProtocol(port.protocol)) {
            return false;
        }
        store.ports[{port.port, port.protocol}] = port;
        return true;
    }
    return false;
}

int parseStore(const std::string& text, Store& store) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // A last line without its LF counts as damage, so a file cut off in the middle of a line
        // is not read as a shorter but valid list. An empty file passes and leaves the defaults.
        if (end == std::string::npos) return kErrorBadDatabase;
        if (!parseLine(text.substr(start, end - start), store)) return kErrorBadDatabase;
        start = end + 1;
    }
    return kErrorSuccess;
}

// Both switches are written even at their defaults, and the rules follow in map order, so equal
// stores give equal text.
std::string formatStore(const Store& store) {
    std::string text = store.serviceRunning ? "service=running\n" : "service=stopped\n";
    text += store.enabled ? "enabled=1\n" : "enabled=0\n";
    for (const auto& [path, application] : store.applications) {
        text += "app\t" + std::string(application.enabled ? "1" : "0") + "\t" + application.imageFileName + "\t" +
                application.name + "\n";
    }
    for (const auto& [key, port] : store.ports) {
        text += "port\t" + std::string(port.enabled ? "1" : "0") + "\t" + std::to_string(port.port) + "\t" +
                std::to_string(port.protocol) + "\t" + port.name + "\n";
    }
    return text;
}

int loadStore(const std::string& root, Store& store) {
    std::string text;
    const int error = readStoreFile(kFirewall, storePath(root), text);
    // A missing file or folder is no error: the store keeps its defaults.
    if (error == kErrorFileNotFound || error == kErrorPathNotFound) return kErrorSuccess;
    if (error != kErrorSuccess) return error;
    return parseStore(text, store);
}

// Reads without the lock; it relies on changeStore replacing the file whole instead of writing
// into it.
int32_t readStore(Store& store) {
    std::string root;
    if (const int error = platformRoot(root)) return hresultOf(error);
    return hresultOf(loadStore(root, store));
}

// Makes a change under the lock and writes the store back whole when the
// change succeeded.
int32_t changeStore(const std::function<int32_t(Store& store)>& change) {
    std::string root;
    if (const int error = platformRoot(root)) return hresultOf(error);
    // The lock file lies in this folder, so the folder must exist before the lock can be taken.
    if (const int error = native::createDirectoryTree(storeFolder(root), 0700)) return hresultOf(error);
    FileLock lock(kFirewall);
    if (const int error = lock.lock(rulesLockPath(root))) return hresultOf(error);
    // Done only under the lock, where no other change can be in the middle of its own replacement.
    deleteUnfinishedReplacements(kFirewall, storePath(root));
    Store store;
    // Loaded after locking, so the change builds on the last one written; a store read earlier
    // could undo another process's change. A damaged store ends here and is not overwritten.
    if (const int error = loadStore(root, store)) return hresultOf(error);
    // Any result but kHresultOk leaves the file as it was, as when a removal finds no entry.
    if (const int32_t result = change(store); result != kHresultOk) return result;
    return hresultOf(
        native::replaceFile(storePath(root), formatStore(store), {kRulesFileMode, false, false}, kFirewall));
}

// The entry under key in one of the store's lists.
template <typename List, typename Key, typename Entry>
int32_t findEntry(List Store::*list, const Key& key, Entry& entry) {
    // The list is named by a member pointer, so one body serves both maps. The caller's entry is a
    // copy and is assigned only when the key is found.
    Store store;
    if (const int32_t result = readStore(store)) return result;
    const auto found = (store.*list).find(key);
    if (found == (store.*list).end()) return kFirewallNotFound;
    entry = found->second;
    return kHresultOk;
}

// Sets a property of an entry object to a value it may take.
template <typename Field>
int32_t putChecked(bool valid, Field& field, const Field& value) {
    if (!valid) return kHresultInvalidArgument;
    field = value;
    return kHresultOk;
}

// Counted per thread, as apartments are: two starts on one thread give kHresultOk, then
// kHresultFalse, while a first start on another thread gives kHresultOk again. No other method
// looks at the count.
thread_local int apartmentDepth = 0;

class LinuxFirewall final : public Firewall {
public:
    int32_t startApartment() override { return ++apartmentDepth == 1 ? kHresultOk : kHresultFalse; }
    void stopApartment() override {
        if (apartmentDepth > 0) --apartmentDepth;
    }

    // Only a store that says so stops the service: one that cannot be read
    // is a failure of the running firewall, which the policy's read reports.
    int32_t createManager() override {
        Store store;
        return readStore(store) == kHresultOk && !store.serviceRunning ? kFirewallServiceDown : kHresultOk;
    }
    int32_t getLocalPolicy() override {
        Store store;
        return readStore(store);
    }
    // There is a single profile, and later calls read the store themselves, so nothing needs to be
    // fetched here.
    int32_t getCurrentProfile() override { return kHresultOk; }

    int32_t getFirewallEnabled(bool& enabled) override {
        Store store;
        if (const int32_t result = readStore(store)) return result;
        enabled = store.enabled;
        return kHresultOk;
    }
    int32_t putFirewallEnabled(bool enabled) override {
        return changeStore([&](Store& store) {
            store.enabled = enabled;
            return kHresultOk;
        });
    }

    int32_t getAuthorizedApplications() override { return kHresultOk; }
    int32_t findApplication(const std::string& path, FirewallApplication& application) override {
        return findEntry(&Store::applications, path, application);
    }
    int32_t getApplicationEnabled(const FirewallApplication& application, bool& enabled) override {
        // Answers from the caller's copy; a change made to the store after the lookup does not
        // show.
        enabled = application.enabled;
        return kHresultOk;
    }
    int32_t createApplication(FirewallApplication& application) override {
        application = FirewallApplication{};
        return kHresultOk;
    }
    int32_t putApplicationImageFileName(FirewallApplication& application, const std::string& path) override {
        return putChecked(!path.empty() && fitsOneLine(path), application.imageFileName, path);
    }
    int32_t putApplicationName(FirewallApplication& application, const std::string& name) override {
        return putChecked(fitsOneLine(name), application.name, name);
    }
    int32_t addApplication(const FirewallApplication& application) override {
        // An object fresh from createApplication has no path yet, and the path is the key. A
        // missing name is accepted.
        if (application.imageFileName.empty()) return kHresultInvalidArgument;
        return changeStore([&](Store& store) {
            // Assigning through the map would keep the old key's spelling when the paths differ
            // only in case; erasing first replaces key and entry together.
            store.applications.erase(application.imageFileName);
            store.applications.emplace(application.imageFileName, application);
            return kHresultOk;
        });
    }
    int32_t removeApplication(const std::string& path) override {
        return changeStore(
            [&](Store& store) { return store.applications.erase(path) == 0 ? kFirewallNotFound : kHresultOk; });
    }

    int32_t getGloballyOpenPorts() override { return kHresultOk; }
    int32_t findPort(int32_t port, int32_t protocol, FirewallPort& entry) override {
        return findEntry(&Store::ports, std::make_pair(port, protocol), entry);
    }
    int32_t getPortEnabled(const FirewallPort& entry, bool& enabled) override {
        enabled = entry.enabled;
        return kHresultOk;
    }
    int32_t createPort(FirewallPort& entry) override {
        entry = FirewallPort{};
        return kHresultOk;
    }
    int32_t putPortNumber(FirewallPort& entry, int32_t port) override {
        return putChecked(validPort(port), entry.port, port);
    }
    int32_t putPortProtocol(FirewallPort& entry, int32_t protocol) override {
        return putChecked(validProtocol(protocol), entry.protocol, protocol);
    }
    int32_t putPortName(FirewallPort& entry, const std::string& name) override {
        return putChecked(fitsOneLine(name), entry.name, name);
    }
    int32_t addPort(const FirewallPort& entry) override {
        // A new object has no port until one is put.
        if (!validPort(entry.port) || !validProtocol(entry.protocol)) return kHresultInvalidArgument;
        return changeStore([&](Store& store) {
            store.ports[{entry.port, entry.protocol}] = entry;
            return kHresultOk;
        });
    }
    int32_t removePort(int32_t port, int32_t protocol) override {
        return changeStore([&](Store& store) {
            return store.ports.erase({port, protocol}) == 0 ? kFirewallNotFound : kHresultOk;
        });
    }
};

}  // namespace

// One object serves all threads; it has no fields, so calls share only the file.
Firewall& linuxFirewall() {
    static LinuxFirewall firewall;
    return firewall;
}

// Only createManager heeds this switch; the other calls work on a stopped service's store as well.
int32_t setFirewallServiceRunning(bool running) {
    return changeStore([&](Store& store) {
        store.serviceRunning = running;
        return kHresultOk;
    });
}

// The text is formatted anew from the parsed store, not copied from the file. Without a file it is
// "service=running" and "enabled=1", a line each; on failure text is left alone.
int32_t readFirewallStore(std::string& text) {
    Store store;
    if (const int32_t result = readStore(store)) return result;
    text = formatStore(store);
    return kHresultOk;
}

}  // namespace plat
