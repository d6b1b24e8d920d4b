/*
 * Keeps the registry in text files, one per hive, and answers each call from trees parsed out of
 * them. A read checks the right, loads the hives that can hold the key and works on its layers,
 * which for HKEY_CLASSES_ROOT are HKCU's node followed by HKLM's. A change picks one hive, takes
 * that hive's lock, loads the file again, edits a private copy of the tree and replaces the file.
 * Parsed trees are shared through a cache for the whole process and are immutable once there. Open
 * keys hold just a root, a path and rights, so each call finds its node anew and notices a key
 * deleted in the meantime.
 */
#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/native_files.h"
#include "platform/registry.h"
#include "platform/registry_tree.h"
#include "platform/root.h"
#include "platform/spawn.h"
#include "platform/store_file.h"
#include "platform/system_call.h"
#include "platform/system_info.h"
#include "platform/utf16.h"

namespace plat {

namespace {

using registry::FoldedLess;
using registry::Levels;
using registry::Node;
using registry::Value;

constexpr Facility kRegistry = Facility::registry;
constexpr mode_t kHiveFileMode = 0600;

// The values index the arrays of HiveCache and Trees, so they must run from 0 without gaps and
// kHives must match their number. HKCR has no entry, because placesOf turns it into places in two
// of these hives.
enum class Hive { localMachine, currentUser, users };
constexpr int kHives = 3;

// The name is part of both the hive's path and its lock's path. Changing one would leave the
// stored keys behind in a file that loadHive no longer looks at.
const char* hiveFileName(Hive hive) {
    switch (hive) {
        case Hive::localMachine:
            return "hklm";
        case Hive::currentUser:
            return "hkcu";
        case Hive::users:
            return "hku";
    }
    return "";
}

// The root name written into the file by formatTree and expected back by parseTree; both must be
// given the same one for a hive.
const char* hiveRootName(Hive hive) {
    switch (hive) {
        case Hive::localMachine:
            return rootName(RegistryRoot::localMachine);
        case Hive::currentUser:
            return rootName(RegistryRoot::currentUser);
        case Hive::users:
            return rootName(RegistryRoot::users);
    }
    return "";
}

std::string registryFolder(const std::string& root) { return root + "/registry"; }
std::string hivePath(const std::string& root, Hive hive) {
    return registryFolder(root) + "/" + hiveFileName(hive) + ".reg";
}
// The lock has a file of its own, so that the hive file can be replaced while the lock is held.
std::string hiveLockPath(const std::string& root, Hive hive) {
    return registryFolder(root) + "/" + hiveFileName(hive) + ".lock";
}

using SharedTree = std::shared_ptr<const Node>;

// What tells one content of a hive file from another: the file, its size and
// its modification time.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};

    FileState() = default;
    explicit FileState(const struct stat& st)
        : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim) {}
    // Device and inode tell a replacement from the file it replaced even when size and time agree;
    // size and time, down to the nanosecond, tell a change made within the same file.
    bool operator==(const FileState& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// Turning this off drops no entry: find then returns null and keep closes what it is given. An
// entry from before is used again after turning it on only if its file still has the same state.
std::atomic<bool> hiveCacheEnabled{true};

// Whether hives are kept between calls. Not under a fault plan: a kept file
// is trusted by its age, so that which calls a run makes would depend on how
// fast it ran, and the nth call of a name would not be the same in every run.
bool hiveCacheInUse() { return hiveCacheEnabled.load(std::memory_order_relaxed) && !faultsPlanned(); }

// The parsed hives of this process, so that a call does not parse a file that
// has not changed since the last one. Each entry holds its file open, so no
// other file can take over its identity while it is kept. A file that may
// still change within the tick of its modification time is not trusted; a
// file this process has just written is, being known whole.
class HiveCache {
public:
    // The tree of the file at path when it is the file kept for that path and
    // unchanged; null otherwise.
    SharedTree find(Hive hive, const std::string& path, const struct stat& now) {
        if (!hiveCacheInUse()) return nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        // An entry that was never filled has a null tree and is turned away by that test before
        // its zero state is compared.
        const Entry& entry = entries_[static_cast<int>(hive)];
        if (entry.tree == nullptr || entry.path != path || !(entry.state == FileState(now))) return nullptr;
        return entry.tree;
    }

    // Keeps the tree parsed from the open file (descriptor, which the cache
    // takes over and closes in every case).
    void keep(Hive hive, const std::string& path, SharedTree tree, int descriptor, bool writtenHere) {
        // The state is taken from the open descriptor and not from the path, so it belongs to the
        // file that was parsed even if the path names another by now. It is taken after the
        // reading: a change made in place since then has a fresh modification time, which
        // mayStillChange refuses.
        struct stat st {};
        if (!hiveCacheInUse() || systemCall(kRegistry, "fstat", [&] { return ::fstat(descriptor, &st); }) != 0 ||
            (!writtenHere && mayStillChange(st))) {
            closeDescriptor(kRegistry, descriptor);
            return;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        Entry& entry = entries_[static_cast<int>(hive)];
        // The old entry's file has to stay open until it is replaced here, since its inode number
        // could otherwise be given to a new file and match the stored state.
        if (entry.descriptor >= 0) closeDescriptor(kRegistry, entry.descriptor);
        entry = {path, std::move(tree), descriptor, FileState(st)};
    }

private:
    // A change made in place within the same tick of the file system's clock
    // would keep the modification time, so only a file older than any tick is
    // told apart by it.
    static bool mayStillChange(const struct stat& st) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Whole seconds are compared, so a difference of 2 means that more than one second has
        // passed: a file modified at 100.9 is refused at 101.9 and kept from 102.0 on. A
        // modification time in the future gives a negative difference and is refused too.
        return now.tv_sec - st.st_mtim.tv_sec < 2;
    }

    struct Entry {
        std::string path;
        SharedTree tree;
        int descriptor = -1;
        FileState state;
    };

    // Guards entries_ only. The trees themselves need no lock, being const, and a caller's shared
    // pointer keeps its tree alive when another thread replaces the entry.
    std::mutex mutex_;
    Entry entries_[kHives];
};

HiveCache& hiveCache() {
    static HiveCache* cache = new HiveCache;  // never destroyed: its files stay open until the process ends
    return *cache;
}

int statFile(const std::string& path, struct stat& st) {
    if (systemCall(kRegistry, "stat", [&] { return ::stat(path.c_str(), &st); }) == 0) return kErrorSuccess;
    return win32Error(errno);
}

int openFile(const std::string& path, int& descriptor) {
    descriptor = systemCall(kRegistry, "open", [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    return descriptor >= 0 ? kErrorSuccess : win32Error(errno);
}

// The tree that a hive's file holds now; an empty one when it has no file.
int loadHive(const std::string& root, Hive hive, SharedTree& tree) {
    // Reading takes no lock of its own; changeHive calls this with the hive's lock held, so that
    // what it loads stays current until it writes.
    const std::string path = hivePath(root, hive);
    struct stat st {};
    int error = statFile(path, st);
    if (error == kErrorSuccess) {
        if (SharedTree kept = hiveCache().find(hive, path, st)) {
            tree = std::move(kept);
            return kErrorSuccess;
        }
    }
    int descriptor = -1;
    if (error == kErrorSuccess) error = openFile(path, descriptor);
    // The file can be missing at the stat or, when removed in between, at the open; both count as
    // an empty hive. No file is made for it, so reading alone leaves the store as it was.
    if (error == kErrorFileNotFound) {
        tree = std::make_shared<const Node>();
        return kErrorSuccess;
    }
    if (error != kErrorSuccess) return error;
    std::string text;
    auto parsed = std::make_shared<Node>();
    error = readOpenFile(kRegistry, descriptor, text);
    if (error == kErrorSuccess) error = registry::parseTree(text, hiveRootName(hive), *parsed);
    // Up to this point the descriptor belongs to this function; after a good parse, keep takes it
    // over and closes it or stores it.
    if (error != kErrorSuccess) {
        closeDescriptor(kRegistry, descriptor);
        return error;
    }
    // The caller and the cache share this one tree, which is why it must not be edited from here
    // on and changeHive works on a copy.
    tree = parsed;
    hiveCache().keep(hive, path, std::move(parsed), descriptor, false);
    return kErrorSuccess;
}

// Makes a change to a hive under its lock and writes the hive back when the
// change says it changed something. The change's own error ends it unwritten.
using Change = std::function<int(Node& tree, bool& changed)>;

// The lock comes before the load, or a change made by another process in between would be lost: if
// two processes each add a value, the second to get the lock loads the file with the first one's
// value in it. The folder comes before the lock, because the lock file lies in it.
int changeHive(const std::string& root, Hive hive, const Change& change) {
    if (const int error = native::createDirectoryTree(registryFolder(root), 0700)) return error;
    FileLock lock(kRegistry);
    if (const int error = lock.lock(hiveLockPath(root, hive))) return error;
    // Done under the lock, since a replacement found here cannot then belong to another changeHive
    // that is still writing this hive.
    deleteUnfinishedReplacements(kRegistry, hivePath(root, hive));
    SharedTree current;
    if (const int error = loadHive(root, hive, current)) return error;
    // A deep copy, as subkeys are held by pointer and the loaded tree may be in the cache and in
    // use by other threads. A change that fails half way also leaves nothing behind, because only
    // the copy was touched.
    auto tree = std::make_shared<Node>(registry::copyTree(*current));
    bool changed = false;
    if (const int error = change(*tree, changed)) return error;
    if (!changed) return kErrorSuccess;
    const std::string path = hivePath(root, hive);
    if (const int error = native::replaceFile(path, registry::formatTree(hiveRootName(hive), *tree),
                                              {kHiveFileMode, false, false}, kRegistry)) {
        return error;
    }
    // Still under the lock, so the file is the one just written.
    int descriptor = -1;
    // The change is already stored, so a failure to open the file is not reported; it merely
    // leaves the next call to parse the file.
    if (hiveCacheInUse() && openFile(path, descriptor) == kErrorSuccess)
        hiveCache().keep(hive, path, std::move(tree), descriptor, true);
    return kErrorSuccess;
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
        case RegistryRoot::currentUser:
            places = {{Hive::currentUser, levels}};
            break;
        case RegistryRoot::localMachine:
            places = {{Hive::localMachine, levels}};
            break;
        case RegistryRoot::users:
            places = {{Hive::users, levels}};
            break;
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

    // One call sees one state of each hive, however often it asks, because a hive once loaded is
    // not read again. The pointer is valid as long as this object lives.
    int get(Hive hive, const Node*& tree) {
        SharedTree& loaded = trees_[static_cast<int>(hive)];
        if (loaded == nullptr) {
            if (const int error = loadHive(root_, hive, loaded)) return error;
        }
        tree = loaded.get();
        return kErrorSuccess;
    }

    // The key in each of its places where it exists, the one read first first.
    int layers(RegistryRoot root, const std::string& path, std::vector<const Node*>& found) {
        std::vector<Place> places;
        if (const int error = placesOf(root, path, places)) return error;
        found.clear();
        for (const Place& place : places) {
            const Node* tree = nullptr;
            if (const int error = get(place.hive, tree)) return error;
            if (const Node* node = registry::findNode(*tree, place.levels)) found.push_back(node);
        }
        return kErrorSuccess;
    }

private:
    std::string root_;
    SharedTree trees_[kHives];
};

// emplace leaves an entry that is already there alone, so the first layer wins: HKCU's value hides
// HKLM's of the same folded name. The pointers lead into the layers' trees, which must outlive the
// map.
std::map<std::string, const Value*, FoldedLess> mergedValues(const std::vector<const Node*>& layers) {
    std::map<std::string, const Value*, FoldedLess> values;
    for (const Node* layer : layers) {
        for (const auto& [name, value] : layer->values) values.emplace(name, &value);
    }
    return values;
}

// A subkey in both layers appears once, spelled as in the first layer, so HKCU's spelling is the
// one enumerated.
std::set<std::string, FoldedLess> mergedSubkeys(const std::vector<const Node*>& layers) {
    std::set<std::string, FoldedLess> names;
    for (const Node* layer : layers) {
        for (const auto& entry : layer->subkeys) names.insert(entry.first);
    }
    return names;
}

// size comes in as the room and goes out as the length, so the room is saved before it is
// overwritten. A value of 6 bytes read into a buffer of 4 gives 234 with size 6 and type set, and
// no byte is copied.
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
    // The low byte of each unit goes first: U+20AC becomes AC 20. The closing NUL counts in the
    // size, so the text "a" is 4 bytes long and the empty text 2.
    for (const char16_t unit : wide) {
        value.data.insert(value.data.end(),
                          {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8)});
    }
    value.data.insert(value.data.end(), {0, 0});
    return value;
}

// What every operation on a key starts from: the platform root, its trees
// (each hive read once, when first needed) and the layers of the key.
struct ResolvedKey {
    std::string root;
    // Owns the trees that layers points into, so the layers may be used only while this object
    // lives.
    std::unique_ptr<Trees> trees;
    std::vector<const Node*> layers;
};

int resolveKey(RegistryRoot rootKey, const std::string& path, ResolvedKey& resolved) {
    if (const int error = platformRoot(resolved.root)) return error;
    resolved.trees = std::make_unique<Trees>(resolved.root);
    return resolved.trees->layers(rootKey, path, resolved.layers);
}

class LinuxRegistry final : public Registry {
public:
    int openKey(const RegistryKey& parent, const char* subkey, uint32_t access, RegistryKey& key) override {
        std::string path;
        if (const int error = childPath(parent.path, subkey, path)) return error;
        ResolvedKey resolved;
        if (const int error = resolveKey(parent.root, path, resolved)) return error;
        // A root key opens even when no hive has anything for it, so HKCR can be opened before any
        // Software\Classes key exists.
        if (resolved.layers.empty() && !path.empty()) return kErrorFileNotFound;
        key = {parent.root, path, access};
        return kErrorSuccess;
    }

    int createKey(const RegistryKey& parent, const char* subkey, uint32_t access, RegistryKey& key,
                  int& disposition) override {
        return writeKey(parent, subkey, access, {}, key, disposition);
    }

    int writeKey(const RegistryKey& parent, const char* subkey, uint32_t access,
                 const std::vector<RegistryValue>& values, RegistryKey& key, int& disposition) override {
        // Rights and names are checked before the store is touched, so a bad name in the last
        // value leaves the earlier ones unwritten too.
        if (!values.empty() && (access & kKeySetValue) == 0) return kErrorAccessDenied;
        for (const RegistryValue& value : values) {
            if (const int error = registry::checkValueName(value.name)) return error;
        }
        std::string path;
        if (const int error = childPath(parent.path, subkey, path)) return error;
        ResolvedKey resolved;
        if (const int error = resolveKey(parent.root, path, resolved)) return error;
        const bool existed = !resolved.layers.empty() || path.empty();
        if (!existed) {
            if ((parent.access & kKeyCreateSubKey) == 0) return kErrorAccessDenied;
            // Creating below a parent that was deleted since it was opened gives 1018; without
            // this look, createNode would bring the parent back as one of the missing levels.
            std::vector<const Node*> parentLayers;
            if (const int error = resolved.trees->layers(parent.root, parent.path, parentLayers)) return error;
            if (parentLayers.empty() && !parent.path.empty()) return kErrorKeyDeleted;
        }
        bool created = false;
        // An existing key with no values to set needs no change, so opening it through createKey
        // neither takes the lock nor writes the hive.
        if (!existed || !values.empty()) {
            Place place;
            // The key itself decides the place: a new HKCR key is not in HKCU yet and so goes to
            // HKLM, while one that exists in HKCU gets its values there.
            if (const int error = placeOfChange(resolved.root, parent.root, path, path, place)) return error;
            const int error = changeHive(resolved.root, place.hive, [&](Node& tree, bool& changed) {
                // created comes from the tree loaded under the lock and not from the earlier look,
                // so a key that another process made in between is reported as opened.
                Node& node = registry::createNode(tree, place.levels, created);
                // Assigning through the name keeps the spelling of a value that exists already.
                // When the list names a value twice, the later one stays.
                for (const RegistryValue& value : values) node.values[value.name] = {value.type, value.data};
                changed = created || !values.empty();
                return kErrorSuccess;
            });
            if (error != kErrorSuccess) return error;
        }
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
        // The target is given the query right here, whatever key was opened with, which is how
        // this call needs no right on key.
        const RegistryKey target{key.root, path, kKeyQueryValue};
        const int error = readValue(target, kKeyQueryValue, "", [&](const Value* value) {
            uint32_t type = kRegSz;
            // A missing unnamed value reads as the empty REG_SZ, whose NUL still takes 2 bytes: a
            // buffer of size 0 gets 234 and size 2.
            if (value == nullptr) return copyOut(textValue(""), type, data, size);
            if (value->type != kRegSz && value->type != kRegExpandSz) return kErrorInvalidData;
            return copyOut(*value, type, data, size);
        });
        // readLayers reports a missing key as 1018, meant for a key that was open. Here the path
        // may name a subkey that never existed, so the answer becomes 2.
        return error == kErrorKeyDeleted ? kErrorFileNotFound : error;
    }

    int queryInfo(const RegistryKey& key, RegistryKeyInfo& info) override {
        return readLayers(key, kKeyQueryValue, [&](const std::vector<const Node*>& layers) {
            // Names in both layers count once: with values a and b in HKCU and B and c in HKLM the
            // count is 3. These are the same sets that enumKey and enumValue index, so the counts
            // match the ends of the enumerations.
            info.subkeys = static_cast<uint32_t>(mergedSubkeys(layers).size());
            info.values = static_cast<uint32_t>(mergedValues(layers).size());
            return kErrorSuccess;
        });
    }

    int setValue(const RegistryKey& key, const char* name, uint32_t type, const void* data, uint32_t size) override {
        if ((key.access & kKeySetValue) == 0) return kErrorAccessDenied;
        std::string valueName;
        if (const int error = checkedValueName(name, valueName)) return error;
        // Null data is accepted only with size 0, which stores a value with no bytes.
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
                // Only the data and type are replaced, so the name keeps the case it was first
                // written with. The value can be moved out because changeHive runs a change at
                // most once.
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
            // Through HKCR only the chosen hive loses the value; one of the same name in HKLM then
            // shows in the view again. The error return leaves the hive unwritten.
            if (node.values.erase(valueName) == 0) return kErrorFileNotFound;
            changed = true;
            return kErrorSuccess;
        });
    }

    int deleteKey(const RegistryKey& key, const char* subkey) override {
        if ((key.access & (kKeySetValue | kKeyCreateSubKey)) == 0) return kErrorAccessDenied;
        Levels below;
        if (const int error = registry::splitPath(subkey != nullptr ? subkey : "", below)) return error;
        // An empty subkey would mean key itself, which this call does not delete. The test also
        // makes sure that levels has a last element to take off below.
        if (below.empty()) return kErrorInvalidParameter;
        std::string path;
        if (const int error = childPath(key.path, subkey, path)) return error;
        Levels levels;
        if (const int error = registry::splitPath(path, levels)) return error;
        const std::string last = levels.back();
        levels.pop_back();
        // The edit is made in the parent's node, but the full path of the key decides the hive.
        // Were the parent to decide, a key that only HKLM has would be looked for in HKCU whenever
        // the parent exists there, and not be found.
        return changeKey(
            key, registry::joinPath(levels),
            [&](Node& parent, bool& changed) {
                const auto found = parent.subkeys.find(last);
                if (found == parent.subkeys.end()) return kErrorFileNotFound;
                // The check runs on the tree loaded under the lock, so a subkey added by another
                // process just before is seen and not deleted along with its parent.
                if (!found->second->subkeys.empty()) return kErrorAccessDenied;
                parent.subkeys.erase(found);
                changed = true;
                return kErrorSuccess;
            },
            path);
    }

    int enumKey(const RegistryKey& key, uint32_t index, std::string& name) override {
        return readLayers(key, kKeyEnumerateSubKeys, [&](const std::vector<const Node*>& layers) {
            // The merged set is built anew for each call, so an index counts in the store as it is
            // at that moment; enumKeys takes all names from one state instead.
            const auto names = mergedSubkeys(layers);
            if (index >= names.size()) return kErrorNoMoreItems;
            name = *std::next(names.begin(), index);
            return kErrorSuccess;
        });
    }

    int enumKeys(const RegistryKey& key, std::vector<std::string>& names) override {
        return readLayers(key, kKeyEnumerateSubKeys, [&](const std::vector<const Node*>& layers) {
            const auto merged = mergedSubkeys(layers);
            names.assign(merged.begin(), merged.end());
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
        // Passes when any bit of right is present, so callers hand in a single right and not a
        // combination such as kKeyRead.
        if ((key.access & right) == 0) return kErrorAccessDenied;
        ResolvedKey resolved;
        if (const int error = resolveKey(key.root, key.path, resolved)) return error;
        // A root key without layers still goes to read, which then sees an empty list: counts of
        // 0, 259 from an enumeration, or a null value.
        if (resolved.layers.empty() && !key.path.empty()) return kErrorKeyDeleted;
        return read(resolved.layers);
    }

    // Runs read on the value that wins in the view, null when none has it.
    static int readValue(const RegistryKey& key, uint32_t right, const std::string& name,
                         const std::function<int(const Value*)>& read) {
        return readLayers(key, right, [&](const std::vector<const Node*>& layers) {
            // The layers come in the order of placesOf, so the first one with the name is the one
            // that wins in the view.
            for (const Node* layer : layers) {
                const auto found = layer->values.find(name);
                if (found != layer->values.end()) return read(&found->second);
            }
            return read(nullptr);
        });
    }

    // Changes the key at path under key's root, in the hive placeOfChange
    // gives. A missing key gives 1018 when it is key itself and 2 when it
    // lies below key; the place of a root key is made when missing.
    static int changeKey(const RegistryKey& key, const std::string& path,
                         const std::function<int(Node& node, bool& changed)>& change,
                         const std::string& decidingPath = {}) {
        std::string root;
        if (const int error = platformRoot(root)) return error;
        Place place;
        if (const int error = placeOfChange(root, key.root, path, decidingPath.empty() ? path : decidingPath, place))
            return error;
        return changeHive(root, place.hive, [&](Node& tree, bool& changed) {
            Node* node = registry::findNode(tree, place.levels);
            // For HKCR the place is Software\Classes, which a hive may not have yet. The node made
            // here is stored only when the change succeeds and sets changed, so deleting a missing
            // value does not leave it behind.
            if (node == nullptr && path.empty()) {
                bool created = false;
                node = &registry::createNode(tree, place.levels, created);
            }
            // Deleting the subkey a\b of a key x edits the path x\a: if that is missing the answer
            // is 2. Deleting just a edits x itself, and if that is missing the answer is 1018.
            if (node == nullptr) return key.path == path ? kErrorKeyDeleted : kErrorFileNotFound;
            return change(*node, changed);
        });
    }

    // Where a change of the key at path under rootKey goes. Through HKCR it
    // goes to HKCU when the key that decides (decidingPath) exists there,
    // else to HKLM.
    static int placeOfChange(const std::string& root, RegistryRoot rootKey, const std::string& path,
                             const std::string& decidingPath, Place& place) {
        std::vector<Place> places;
        if (const int error = placesOf(rootKey, path, places)) return error;
        // The last place is the default: index 0 for a root with one place, index 1, HKLM's, for
        // HKCR. Only for HKCR is a hive loaded, to see whether HKCU's place takes over.
        size_t chosen = places.size() - 1;
        if (places.size() > 1) {
            Trees trees(root);
            std::vector<Place> deciding;
            if (const int error = placesOf(rootKey, decidingPath, deciding)) return error;
            const Node* tree = nullptr;
            if (const int error = trees.get(deciding.front().hive, tree)) return error;
            if (registry::findNode(*tree, deciding.front().levels) != nullptr) chosen = 0;
        }
        place = places[chosen];
        return kErrorSuccess;
    }
};

void seedClasses(Node& machine) {
    std::string program;
    // Without xdg-open on the path no classes are written. As seedRegistry leaves an existing hive
    // alone, installing the program later does not add them.
    if (findOnPath("xdg-open", program) != kErrorSuccess) return;
    const Value command = textValue("xdg-open \"%1\"");
    bool created = false;
    // The unnamed value of .htm names the class htmlfile, whose shell\open\command the loop below
    // fills in. In a command, %1 stands for the file or address to open, and the quotes keep one
    // with spaces together.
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
    // This key and the Environment key below are made without values, so that programs opening
    // them find them instead of getting 2.
    registry::createNode(machine, uninstall, created);
    registry::createNode(machine, {"SYSTEM", "CurrentControlSet", "Control", "Session Manager", "Environment"},
                         created);
    registry::createNode(machine, {"SYSTEM", "CurrentControlSet", "Control", "ComputerName", "ComputerName"}, created)
        .values.emplace("ComputerName", textValue(hostName()));
    seedClasses(machine);
    return machine;
}

}  // namespace

int Registry::enumKeys(const RegistryKey& key, std::vector<std::string>& names) {
    // The number of names found so far is the next index, and names is replaced only once enumKey
    // has answered 259. An implementation that can read all names from one state should override
    // this, as LinuxRegistry does.
    std::vector<std::string> found;
    std::string name;
    int error = kErrorSuccess;
    while ((error = enumKey(key, static_cast<uint32_t>(found.size()), name)) == kErrorSuccess) found.push_back(name);
    if (error != kErrorNoMoreItems) return error;
    names = std::move(found);
    return kErrorSuccess;
}

RegistryKey rootKey(RegistryRoot root) { return {root, {}, kKeyAllAccess}; }

const char* rootName(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::classesRoot:
            return "HKEY_CLASSES_ROOT";
        case RegistryRoot::currentUser:
            return "HKEY_CURRENT_USER";
        case RegistryRoot::localMachine:
            return "HKEY_LOCAL_MACHINE";
        case RegistryRoot::users:
            return "HKEY_USERS";
    }
    return "";
}

// The object has no fields: what calls share is in the hive files and the cache, so one instance
// serves the whole process.
Registry& linuxRegistry() {
    static LinuxRegistry registry;
    return registry;
}

// Writes the first HKLM hive and leaves an existing one as it is. The check and the write happen
// under the lock that changeHive takes, so a hive another process is just creating is not
// overwritten with the seed.
int seedRegistry(const std::string& root) {
    if (const int error = native::createDirectoryTree(registryFolder(root), 0700)) return error;
    FileLock lock(kRegistry);
    if (const int error = lock.lock(hiveLockPath(root, Hive::localMachine))) return error;
    const std::string path = hivePath(root, Hive::localMachine);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path counts as an existing hive
    // even if its target is missing.
    if (systemCall(kRegistry, "lstat", [&] { return ::lstat(path.c_str(), &st); }) == 0) return kErrorSuccess;
    if (errno != ENOENT) return win32Error(errno);
    const std::string text = registry::formatTree(hiveRootName(Hive::localMachine), seededMachine());
    return native::replaceFile(path, text, {kHiveFileMode, false, false}, kRegistry);
}

void setHiveCacheEnabled(bool enabled) { hiveCacheEnabled.store(enabled); }

int exportKey(Registry& registry, const RegistryKey& key, std::string& text) {
    std::string exported = registry::formatHeader();
    // A std::function and not a plain lambda, because it calls itself for each subkey. It appends
    // a key before its subkeys, giving a depth-first order, and the first error ends the whole
    // walk.
    std::function<int(const RegistryKey&)> append = [&](const RegistryKey& current) {
        std::map<std::string, Value, FoldedLess> values;
        Value value;
        std::string name;
        uint32_t index = 0;
        int error;
        while ((error = registry.enumValue(current, index++, name, value.type, value.data)) == kErrorSuccess) {
            // The value is copied, since name and value are reused as the out-parameters of the
            // next enumValue call.
            values.emplace(name, value);
        }
        if (error != kErrorNoMoreItems) return error;
        std::map<std::string, const Value*, FoldedLess> shown;
        for (const auto& [valueName, stored] : values) shown.emplace(valueName, &stored);
        const std::string base = rootName(current.root);
        // The path HKCU-relative Software\X becomes HKEY_CURRENT_USER\Software\X; a root key has
        // an empty path and gets no trailing separator.
        exported += registry::formatKey(current.path.empty() ? base : base + "\\" + current.path, shown);
        std::vector<std::string> subkeys;
        index = 0;
        while ((error = registry.enumKey(current, index++, name)) == kErrorSuccess) subkeys.push_back(name);
        if (error != kErrorNoMoreItems) return error;
        for (const std::string& subkey : subkeys) {
            RegistryKey child;
            // kKeyRead contains the query and the enumerate right, and the walk needs both on
            // every child. The starting key is used with the rights the caller opened it with, so
            // it must have both as well.
            if ((error = registry.openKey(current, subkey.c_str(), kKeyRead, child)) != kErrorSuccess) return error;
            if ((error = append(child)) != kErrorSuccess) return error;
        }
        return kErrorSuccess;
    };
    if (const int error = append(key)) return error;
    // text is assigned only after the whole walk has succeeded, so a failure part way leaves the
    // caller's text unchanged.
    text = std::move(exported);
    return kErrorSuccess;
}

}  // namespace plat
