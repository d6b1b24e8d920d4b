#include "platform/registry_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>

#include "platform/errors.h"
#include "platform/native_files.h"
#include "platform/registry.h"
#include "platform/registry_tree.h"
#include "platform/root.h"
#include "platform/spawn.h"
#include "platform/store_file.h"
#include "platform/system_info.h"
#include "platform/utf16.h"

namespace plat {

namespace {

using registry::FoldedLess;
using registry::Levels;
using registry::Node;
using registry::Value;

constexpr Facility kRegistry = Facility::registry;
constexpr mode_t kStoreMode = 0600;

enum class Hive { localMachine, currentUser, users };
constexpr int kHives = 3;

const char* hiveFileName(Hive hive) {
    switch (hive) {
    case Hive::localMachine: return "hklm";
    case Hive::currentUser: return "hkcu";
    case Hive::users: return "hku";
    }
    return "";
}

const char* hiveRootName(Hive hive) {
    switch (hive) {
    case Hive::localMachine: return rootName(RegistryRoot::localMachine);
    case Hive::currentUser: return rootName(RegistryRoot::currentUser);
    case Hive::users: return rootName(RegistryRoot::users);
    }
    return "";
}

std::string registryFolder(const std::string& root) { return root + "/registry"; }
std::string hivePath(const std::string& root, Hive hive) {
    return registryFolder(root) + "/" + hiveFileName(hive) + ".reg";
}
std::string lockPath(const std::string& root, Hive hive) {
    return registryFolder(root) + "/" + hiveFileName(hive) + ".lock";
}

int loadHive(const std::string& root, Hive hive, Node& tree) {
    std::string text;
    const int error = readStoreFile(kRegistry, hivePath(root, hive), text);
    if (error == kErrorFileNotFound) {
        tree = Node();
        return kErrorSuccess;
    }
    if (error != kErrorSuccess) return error;
    return registry::parseTree(text, hiveRootName(hive), tree);
}

// Makes a change to a hive under its lock and writes the hive back when the
// change says it changed something. The change's own error ends it unwritten.
using Change = std::function<int(Node& tree, bool& changed)>;

int changeHive(const std::string& root, Hive hive, const Change& change) {
    if (const int error = native::createDirectoryTree(registryFolder(root), 0700)) return error;
    FileLock lock(kRegistry);
    if (const int error = lock.lock(lockPath(root, hive))) return error;
    Node tree;
    if (const int error = loadHive(root, hive, tree)) return error;
    bool changed = false;
    if (const int error = change(tree, changed)) return error;
    if (!changed) return kErrorSuccess;
    return replaceStoreFile(kRegistry, hivePath(root, hive), registry::formatTree(hiveRootName(hive), tree),
                            kStoreMode);
}

// Where a key lives: a hive and the levels below its root.
struct Place {
    Hive hive;
    Levels levels;
};

// The places of a key, the one read first first: one for a root key with a
// file of its own, HKCU's and then HKLM's classes for HKCR.
int placesOf(RegistryRoot root, const std::string& path, std::vector<Place>& places) {
    Levels levels;
    if (const int error = registry::splitPath(path, levels)) return error;
    auto below = [&](Levels prefix) {
        prefix.insert(prefix.end(), levels.begin(), levels.end());
        return prefix;
    };
    switch (root) {
    case RegistryRoot::classesRoot:
        places = {{Hive::currentUser, below({"Software", "Classes"})},
                  {Hive::localMachine, below({"Software", "Classes"})}};
        break;
    case RegistryRoot::currentUser: places = {{Hive::currentUser, levels}}; break;
    case RegistryRoot::localMachine: places = {{Hive::localMachine, levels}}; break;
    case RegistryRoot::users: places = {{Hive::users, levels}}; break;
    }
    return kErrorSuccess;
}

// A parent's path with a subkey below it, checked.
int childPath(const std::string& parent, const char* subkey, std::string& path) {
    Levels levels;
    if (const int error = registry::splitPath(parent, levels)) return error;
    if (subkey != nullptr && subkey[0] != '\0') {
        Levels below;
        if (const int error = registry::splitPath(subkey, below)) return error;
        levels.insert(levels.end(), below.begin(), below.end());
    }
    path = registry::joinPath(levels);
    return kErrorSuccess;
}

int checkedValueName(const char* name, std::string& checked) {
    checked = name != nullptr ? name : "";
    return registry::checkValueName(checked);
}

// The hives read by one call, each loaded when first needed.
class Trees {
public:
    explicit Trees(const std::string& root) : root_(root) {}

    int get(Hive hive, Node*& tree) {
        const int index = static_cast<int>(hive);
        if (!loaded_[index]) {
            if (const int error = loadHive(root_, hive, trees_[index])) return error;
            loaded_[index] = true;
        }
        tree = &trees_[index];
        return kErrorSuccess;
    }

    // The key in each of its places where it exists, the one read first first.
    int layers(RegistryRoot root, const std::string& path, std::vector<const Node*>& found) {
        std::vector<Place> places;
        if (const int error = placesOf(root, path, places)) return error;
        found.clear();
        for (const Place& place : places) {
            Node* tree = nullptr;
            if (const int error = get(place.hive, tree)) return error;
            if (const Node* node = registry::findNode(*tree, place.levels)) found.push_back(node);
        }
        return kErrorSuccess;
    }

private:
    std::string root_;
    Node trees_[kHives];
    bool loaded_[kHives] = {};
};

std::map<std::string, const Value*, FoldedLess> mergedValues(const std::vector<const Node*>& layers) {
    std::map<std::string, const Value*, FoldedLess> values;
    for (const Node* layer : layers) {
        for (const auto& [name, value] : layer->values) values.emplace(name, &value);
    }
    return values;
}

std::set<std::string, FoldedLess> mergedSubkeys(const std::vector<const Node*>& layers) {
    std::set<std::string, FoldedLess> names;
    for (const Node* layer : layers) {
        for (const auto& entry : layer->subkeys) names.insert(entry.first);
    }
    return names;
}

int copyOut(const Value& value, uint32_t& type, void* data, uint32_t& size) {
    const auto needed = static_cast<uint32_t>(value.data.size());
    const uint32_t room = size;
    size = needed;
    type = value.type;
    if (data == nullptr) return kErrorSuccess;
    if (room < needed) return kErrorMoreData;
    if (needed > 0) std::memcpy(data, value.data.data(), needed);
    return kErrorSuccess;
}

// A REG_SZ of a text; invalid UTF-8 gives the empty text.
Value textValue(const std::string& text) {
    std::u16string wide;
    utf8ToUtf16(text, wide);
    Value value;
    value.type = kRegSz;
    for (const char16_t unit : wide) {
        value.data.insert(value.data.end(),
                          {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8)});
    }
    value.data.insert(value.data.end(), {0, 0});
    return value;
}

class LinuxRegistry final : public Registry {
public:
    int openKey(const RegistryKey& parent, const char* subkey, uint32_t access, RegistryKey& key) override {
        std::string root;
        std::string path;
        if (const int error = platformRoot(root)) return error;
        if (const int error = childPath(parent.path, subkey, path)) return error;
        Trees trees(root);
        std::vector<const Node*> layers;
        if (const int error = trees.layers(parent.root, path, layers)) return error;
        if (layers.empty() && !path.empty()) return kErrorFileNotFound;
        key = {parent.root, path, access};
        return kErrorSuccess;
    }

    int createKey(const RegistryKey& parent, const char* subkey, uint32_t access, RegistryKey& key,
                  int& disposition) override {
        std::string root;
        std::string path;
        if (const int error = platformRoot(root)) return error;
        if (const int error = childPath(parent.path, subkey, path)) return error;
        Trees trees(root);
        std::vector<const Node*> layers;
        if (const int error = trees.layers(parent.root, path, layers)) return error;
        if (!layers.empty() || path.empty()) {
            key = {parent.root, path, access};
            disposition = kRegOpenedExistingKey;
            return kErrorSuccess;
        }
        if ((parent.access & kKeyCreateSubKey) == 0) return kErrorAccessDenied;
        if (const int error = trees.layers(parent.root, parent.path, layers)) return error;
        if (layers.empty() && !parent.path.empty()) return kErrorKeyDeleted;
        std::vector<Place> places;
        if (const int error = placesOf(parent.root, path, places)) return error;
        const Place& place = places.back();
        bool created = false;
        const int error = changeHive(root, place.hive, [&](Node& tree, bool& changed) {
            registry::createNode(tree, place.levels, created);
            changed = created;
            return kErrorSuccess;
        });
        if (error != kErrorSuccess) return error;
        key = {parent.root, path, access};
        disposition = created ? kRegCreatedNewKey : kRegOpenedExistingKey;
        return kErrorSuccess;
    }

    int queryValue(const RegistryKey& key, const char* name, uint32_t& type, void* data, uint32_t& size) override {
        std::string valueName;
        if (const int error = checkedValueName(name, valueName)) return error;
        return readValue(key, kKeyQueryValue, valueName, [&](const Value* value) {
            if (value == nullptr) return kErrorFileNotFound;
            return copyOut(*value, type, data, size);
        });
    }

    int queryDefaultValue(const RegistryKey& key, const char* subkey, void* data, uint32_t& size) override {
        std::string path;
        if (const int error = childPath(key.path, subkey, path)) return error;
        const RegistryKey target{key.root, path, kKeyQueryValue};
        const int error = readValue(target, kKeyQueryValue, "", [&](const Value* value) {
            uint32_t type = kRegSz;
            if (value == nullptr) return copyOut(textValue(""), type, data, size);
            if (value->type != kRegSz && value->type != kRegExpandSz) return kErrorInvalidData;
            return copyOut(*value, type, data, size);
        });
        return error == kErrorKeyDeleted ? kErrorFileNotFound : error;
    }

    int queryInfo(const RegistryKey& key, RegistryKeyInfo& info) override {
        return readLayers(key, kKeyQueryValue, [&](const std::vector<const Node*>& layers) {
            info.subkeys = static_cast<uint32_t>(mergedSubkeys(layers).size());
            info.values = static_cast<uint32_t>(mergedValues(layers).size());
            return kErrorSuccess;
        });
    }

    int setValue(const RegistryKey& key, const char* name, uint32_t type, const void* data, uint32_t size) override {
        if ((key.access & kKeySetValue) == 0) return kErrorAccessDenied;
        std::string valueName;
        if (const int error = checkedValueName(name, valueName)) return error;
        if (data == nullptr && size > 0) return kErrorInvalidParameter;
        Value value;
        value.type = type;
        if (size > 0) {
            const auto* bytes = static_cast<const unsigned char*>(data);
            value.data.assign(bytes, bytes + size);
        }
        return changeKey(key, key.path, [&](Node& node, bool& changed) {
            const auto found = node.values.find(valueName);
            if (found != node.values.end()) {
                found->second = std::move(value);
            } else {
                node.values.emplace(valueName, std::move(value));
            }
            changed = true;
            return kErrorSuccess;
        });
    }

    int deleteValue(const RegistryKey& key, const char* name) override {
        if ((key.access & kKeySetValue) == 0) return kErrorAccessDenied;
        std::string valueName;
        if (const int error = checkedValueName(name, valueName)) return error;
        return changeKey(key, key.path, [&](Node& node, bool& changed) {
            if (node.values.erase(valueName) == 0) return kErrorFileNotFound;
            changed = true;
            return kErrorSuccess;
        });
    }

    int deleteKey(const RegistryKey& key, const char* subkey) override {
        if ((key.access & (kKeySetValue | kKeyCreateSubKey)) == 0) return kErrorAccessDenied;
        Levels below;
        if (const int error = registry::splitPath(subkey != nullptr ? subkey : "", below)) return error;
        if (below.empty()) return kErrorInvalidParameter;
        std::string path;
        if (const int error = childPath(key.path, subkey, path)) return error;
        Levels levels;
        if (const int error = registry::splitPath(path, levels)) return error;
        const std::string last = levels.back();
        levels.pop_back();
        return changeKey(
            key, registry::joinPath(levels),
            [&](Node& parent, bool& changed) {
                const auto found = parent.subkeys.find(last);
                if (found == parent.subkeys.end()) return kErrorFileNotFound;
                if (!found->second->subkeys.empty()) return kErrorAccessDenied;
                parent.subkeys.erase(found);
                changed = true;
                return kErrorSuccess;
            },
            path);
    }

    int enumKey(const RegistryKey& key, uint32_t index, std::string& name) override {
        return readLayers(key, kKeyEnumerateSubKeys, [&](const std::vector<const Node*>& layers) {
            const auto names = mergedSubkeys(layers);
            if (index >= names.size()) return kErrorNoMoreItems;
            name = *std::next(names.begin(), index);
            return kErrorSuccess;
        });
    }

    int enumValue(const RegistryKey& key, uint32_t index, std::string& name, uint32_t& type,
                  std::vector<unsigned char>& data) override {
        return readLayers(key, kKeyQueryValue, [&](const std::vector<const Node*>& layers) {
            const auto values = mergedValues(layers);
            if (index >= values.size()) return kErrorNoMoreItems;
            const auto entry = std::next(values.begin(), index);
            name = entry->first;
            type = entry->second->type;
            data = entry->second->data;
            return kErrorSuccess;
        });
    }

private:
    using LayersReader = std::function<int(const std::vector<const Node*>& layers)>;

    // Runs read on the layers of an open key that has the right asked for.
    static int readLayers(const RegistryKey& key, uint32_t right, const LayersReader& read) {
        if ((key.access & right) == 0) return kErrorAccessDenied;
        std::string root;
        if (const int error = platformRoot(root)) return error;
        Trees trees(root);
        std::vector<const Node*> layers;
        if (const int error = trees.layers(key.root, key.path, layers)) return error;
        if (layers.empty() && !key.path.empty()) return kErrorKeyDeleted;
        return read(layers);
    }

    // Runs read on the value that wins in the view, null when none has it.
    static int readValue(const RegistryKey& key, uint32_t right, const std::string& name,
                         const std::function<int(const Value*)>& read) {
        return readLayers(key, right, [&](const std::vector<const Node*>& layers) {
            for (const Node* layer : layers) {
                const auto found = layer->values.find(name);
                if (found != layer->values.end()) return read(&found->second);
            }
            return read(nullptr);
        });
    }

    // Changes the key at path under key's root. Through HKCR the change goes
    // to HKCU when the key that decides (decidingPath, or path) exists there,
    // else to HKLM. A missing key gives 1018 when it is key itself and 2 when
    // it lies below key; the place of a root key is made when missing.
    static int changeKey(const RegistryKey& key, const std::string& path,
                         const std::function<int(Node& node, bool& changed)>& change,
                         const std::string& decidingPath = {}) {
        std::string root;
        if (const int error = platformRoot(root)) return error;
        std::vector<Place> places;
        if (const int error = placesOf(key.root, path, places)) return error;
        size_t chosen = places.size() - 1;
        if (places.size() > 1) {
            Trees trees(root);
            std::vector<Place> deciding;
            const std::string& decider = decidingPath.empty() ? path : decidingPath;
            if (const int error = placesOf(key.root, decider, deciding)) return error;
            Node* tree = nullptr;
            if (const int error = trees.get(deciding.front().hive, tree)) return error;
            if (registry::findNode(*tree, deciding.front().levels) != nullptr) chosen = 0;
        }
        const Place& place = places[chosen];
        return changeHive(root, place.hive, [&](Node& tree, bool& changed) {
            Node* node = registry::findNode(tree, place.levels);
            if (node == nullptr && path.empty()) {
                bool created = false;
                node = &registry::createNode(tree, place.levels, created);
            }
            if (node == nullptr) return key.path == path ? kErrorKeyDeleted : kErrorFileNotFound;
            return change(*node, changed);
        });
    }
};

void seedClasses(Node& machine) {
    std::string program;
    if (findOnPath("xdg-open", program) != kErrorSuccess) return;
    const Value command = textValue("xdg-open \"%1\"");
    bool created = false;
    registry::createNode(machine, {"SOFTWARE", "Classes", ".htm"}, created).values.emplace("", textValue("htmlfile"));
    for (const char* name : {"htmlfile", "http", "https"}) {
        Node& open = registry::createNode(machine, {"SOFTWARE", "Classes", name, "shell", "open", "command"}, created);
        open.values.emplace("", command);
    }
}

Node seededMachine() {
    Node machine;
    bool created = false;
    const Levels currentVersion = {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion"};
    registry::createNode(machine, currentVersion, created)
        .values.emplace("ProgramFilesDir", textValue("C:\\Program Files"));
    Levels uninstall = currentVersion;
    uninstall.push_back("Uninstall");
    registry::createNode(machine, uninstall, created);
    registry::createNode(machine, {"SYSTEM", "CurrentControlSet", "Control", "Session Manager", "Environment"},
                         created);
    registry::createNode(machine, {"SYSTEM", "CurrentControlSet", "Control", "ComputerName", "ComputerName"}, created)
        .values.emplace("ComputerName", textValue(hostName()));
    seedClasses(machine);
    return machine;
}

}  // namespace

RegistryKey rootKey(RegistryRoot root) { return {root, {}, kKeyAllAccess}; }

const char* rootName(RegistryRoot root) {
    switch (root) {
    case RegistryRoot::classesRoot: return "HKEY_CLASSES_ROOT";
    case RegistryRoot::currentUser: return "HKEY_CURRENT_USER";
    case RegistryRoot::localMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::users: return "HKEY_USERS";
    }
    return "";
}

Registry& linuxRegistry() {
    static LinuxRegistry registry;
    return registry;
}

int seedRegistry(const std::string& root) {
    if (const int error = native::createDirectoryTree(registryFolder(root), 0700)) return error;
    FileLock lock(kRegistry);
    if (const int error = lock.lock(lockPath(root, Hive::localMachine))) return error;
    const std::string path = hivePath(root, Hive::localMachine);
    struct stat st {};
    if (systemCall(kRegistry, "lstat", [&] { return ::lstat(path.c_str(), &st); }) == 0) return kErrorSuccess;
    if (errno != ENOENT) return win32Error(errno);
    const std::string text = registry::formatTree(hiveRootName(Hive::localMachine), seededMachine());
    return replaceStoreFile(kRegistry, path, text, kStoreMode);
}

int exportKey(Registry& registry, const RegistryKey& key, std::string& text) {
    std::string exported = registry::formatHeader();
    std::function<int(const RegistryKey&)> append = [&](const RegistryKey& current) {
        std::map<std::string, Value, FoldedLess> values;
        Value value;
        std::string name;
        uint32_t index = 0;
        int error;
        while ((error = registry.enumValue(current, index++, name, value.type, value.data)) == kErrorSuccess) {
            values.emplace(name, value);
        }
        if (error != kErrorNoMoreItems) return error;
        std::map<std::string, const Value*, FoldedLess> shown;
        for (const auto& [valueName, stored] : values) shown.emplace(valueName, &stored);
        const std::string base = rootName(current.root);
        exported += registry::formatKey(current.path.empty() ? base : base + "\\" + current.path, shown);
        std::vector<std::string> subkeys;
        index = 0;
        while ((error = registry.enumKey(current, index++, name)) == kErrorSuccess) subkeys.push_back(name);
        if (error != kErrorNoMoreItems) return error;
        for (const std::string& subkey : subkeys) {
            RegistryKey child;
            if ((error = registry.openKey(current, subkey.c_str(), kKeyRead, child)) != kErrorSuccess) return error;
            if ((error = append(child)) != kErrorSuccess) return error;
        }
        return kErrorSuccess;
    };
    if (const int error = append(key)) return error;
    text = std::move(exported);
    return kErrorSuccess;
}

}  // namespace plat
