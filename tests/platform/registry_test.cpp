/*
 * Tests a Windows-style registry kept as text files under a temporary platform root, checking
 * result codes, stored bytes, file text and what other processes see. The fixture seeds the root
 * before each test body; its helpers then open, create, write and read keys, returning the
 * registry's error codes or a short text such as "1:Foo". The long table test runs its rows in
 * order through runStep, and later rows depend on the keys that earlier ones left. Other tests
 * edit the hive files directly, inject failing system calls, or run the standin program, which
 * works on the same root as the test process.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <sstream>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/root.h"
#include "platform/system_call.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"

namespace registry_test {
namespace {

namespace fs = std::filesystem;
using plat::RegistryRoot;

constexpr RegistryRoot HKLM = RegistryRoot::localMachine;
constexpr RegistryRoot HKCU = RegistryRoot::currentUser;
// A merged view of Software\Classes of the user and of the machine. The table test below pins down
// which of the two a read or a write reaches.
constexpr RegistryRoot HKCR = RegistryRoot::classesRoot;

plat::Registry& registry() { return plat::current().registry(); }

// Builds UTF-16LE by giving each character a zero high byte, which is right for ASCII only; tests
// that need other characters spell out their bytes. "Foo" becomes 46 00 6F 00 6F 00 00 00, so its
// size is 8.
std::vector<unsigned char> wideBytes(const std::string& ascii) {
    std::vector<unsigned char> bytes;
    for (const char c : ascii) bytes.insert(bytes.end(), {static_cast<unsigned char>(c), 0});
    // The terminating NUL is part of the data and of its size, so even empty text is two bytes
    // long.
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// Stops at the first unit whose low byte is zero, so a zero-filled buffer can be passed whole
// without trimming it to the value's size. High bytes are dropped and an odd last byte is ignored.
std::string asciiOf(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size() && bytes[i] != 0; i += 2) text += static_cast<char>(bytes[i]);
    return text;
}

class PlatformRegistry : public TempPlatformRoot {
protected:
    // The root is seeded here, while PATH leads nowhere, because seeding looks for xdg-open and
    // adds the browser classes where it finds it. Left to a test's first registry call, the
    // content of HKCR would depend on the machine running the tests.
    void SetUp() override {
        TempPlatformRoot::SetUp();
        // Seeded without the browser classes, so that HKCR holds only what a test writes.
        const std::string path = pathVariable();
        ::setenv("PATH", "/nonexistent", 1);
        std::string resolved;
        const int seeded = plat::platformRoot(resolved);
        ::setenv("PATH", path.c_str(), 1);
        // Checked only after PATH is back: a failed ASSERT returns from SetUp at once and would
        // leave the rest of the process with the useless PATH.
        ASSERT_EQ(seeded, 0);
    }

    // Returns a copy, since the pointer from getenv may stop being valid once setenv changes the
    // variable. An unset PATH reads as empty.
    static std::string pathVariable() {
        const char* path = std::getenv("PATH");
        return path != nullptr ? path : "";
    }

    // Returns the registry's error code, 0 for success, so that tests can compare refusals as well
    // as require success.
    static int open(RegistryRoot root, const std::string& path, uint32_t access, plat::RegistryKey& key) {
        return registry().openKey(plat::rootKey(root), path.c_str(), access, key);
    }

    // Makes missing levels on the way too. The disposition is dropped, so an existing key also
    // gives 0; tests that care which of the two happened use Op::create.
    static int create(RegistryRoot root, const std::string& path) {
        plat::RegistryKey key;
        int disposition = 0;
        return registry().createKey(plat::rootKey(root), path.c_str(), plat::kKeyWrite, key, disposition);
    }

    // The key must exist already: a failure to open it is returned as it is, and nothing gets
    // created. The size passed on includes the terminating NUL.
    static int setText(RegistryRoot root, const std::string& path, const std::string& name, const std::string& text,
                       uint32_t type = plat::kRegSz) {
        plat::RegistryKey key;
        if (const int error = open(root, path, plat::kKeyWrite, key)) return error;
        const std::vector<unsigned char> data = wideBytes(text);
        return registry().setValue(key, name.c_str(), type, data.data(), static_cast<uint32_t>(data.size()));
    }

    // "<type>:<text>" of a value, or "error <n>".
    static std::string text(RegistryRoot root, const std::string& path, const std::string& name) {
        plat::RegistryKey key;
        uint32_t type = 0;
        // Room for 511 ASCII characters and the NUL. A longer value comes back as an error text,
        // not as cut-off data.
        std::vector<unsigned char> data(1024);
        auto size = static_cast<uint32_t>(data.size());
        int error = open(root, path, plat::kKeyRead, key);
        // The size goes in as the room available and comes out as the size of the value, which is
        // why data is cut to it below.
        if (error == 0) error = registry().queryValue(key, name.c_str(), type, data.data(), size);
        // A missing key and a missing value both read as "error 2", so a test that must tell them
        // apart has to open the key itself.
        if (error != 0) return "error " + std::to_string(error);
        data.resize(size);
        return std::to_string(type) + ":" + asciiOf(data);
    }

    // Takes the file's base name, such as "hklm" or "hkcu", and reads the file itself, past the
    // registry and anything it holds in memory.
    std::string hiveText(const char* hive) { return readFile(root() + "/registry/" + hive + ".reg"); }
};

// Chooses the call that runStep makes and the form of its output. A new operation needs its own
// case there, or its steps end with -1.
enum class Op {
    create,                // expected: the disposition
    writeKey,              // creates the key with the values `name` ("a,b") holding `data` ("1,2"); as create
    writeKeyReadAccess,    // writeKey, the key asked for reading only
    openRead,              // opens the key for reading
    setText,               // REG_SZ data
    setExpandText,         // REG_EXPAND_SZ data
    query,                 // expected: "<type>:<text>"
    queryShort,            // a 4-byte buffer; expected: the size needed
    queryDefault,          // the unnamed value of subkey `name` as RegQueryValue reads it
    writeReadKey,          // setValue through a key opened for reading
    deleteThroughReadKey,  // deleteValue and deleteKey through a key opened for reading
    createThroughReadKey,  // creates subkey `name` through a key opened for reading
    deleteValue,           // deletes value `name`
    deleteKey,             // deletes subkey `name`
    listKeys,              // expected: the subkeys in enumeration order, joined by ','
    listKeysAtOnce,        // as listKeys, read in one call
    listValues,            // expected: the value names in enumeration order, joined by ','
    info,                  // expected: "<subkeys>/<values>"
};

// One row of the table test. Which of the fields after root are used depends on op; those an
// operation does not need are null.
struct Step {
    const char* what;
    Op op;
    RegistryRoot root;
    const char* path;
    const char* name;
    // Null counts as empty text, which still makes two bytes of data.
    const char* data;
    // The Windows error code the call must return: for example 2 for not found, 5 for access
    // denied, 87 for an invalid parameter, 161 for a bad path and 234 for a buffer that is too
    // small.
    int result;
    // Null leaves the output unchecked, which differs from "", which demands that it be empty.
    const char* expected;
};

// Splits "One,Two" into two parts. Null and "" give one empty part instead of none, so that a
// writeKey step with an empty name writes the unnamed value. An empty part after a last comma is
// dropped, because getline does not report it.
std::vector<std::string> commaParts(const char* text) {
    std::vector<std::string> parts;
    std::istringstream stream(text != nullptr ? text : "");
    for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
    if (parts.empty()) parts.emplace_back();
    return parts;
}

// Runs one step; its output as the step's expected text compares it.
int runStep(const Step& step, std::string& output) {
    plat::RegistryKey key;
    // The result is kept, not asserted, because steps that create a key start without it: there
    // this open fails and the step does not use the handle.
    const int opened = registry().openKey(plat::rootKey(step.root), step.path, plat::kKeyAllAccess, key);
    plat::RegistryKey readKey;
    // A second handle with fewer rights to the same key. Steps that must be refused go through it,
    // as do most of the reading ones, which proves that reading needs no more than kKeyRead.
    registry().openKey(plat::rootKey(step.root), step.path, plat::kKeyRead, readKey);
    const std::vector<unsigned char> data = wideBytes(step.data != nullptr ? step.data : "");
    const auto size = static_cast<uint32_t>(data.size());
    // Walks the indexes from 0 until a call fails. Running out of items is the normal end and
    // counts as success; another error is returned, with the names found so far left in the
    // output.
    auto list = [&](bool keys) {
        std::string name;
        uint32_t type = 0;
        std::vector<unsigned char> bytes;
        int error;
        for (uint32_t i = 0;; ++i) {
            error = keys ? registry().enumKey(key, i, name) : registry().enumValue(key, i, name, type, bytes);
            if (error != 0) break;
            // The index decides about the comma, not whether output is empty: the unnamed value
            // comes first and adds no characters, yet must show up as in ",Y,z,_".
            output += (i > 0 ? "," : "") + name;
        }
        return error == plat::kErrorNoMoreItems ? 0 : error;
    };
    switch (step.op) {
        case Op::create: {
            plat::RegistryKey created;
            int disposition = 0;
            const int error =
                registry().createKey(plat::rootKey(step.root), step.path, plat::kKeyWrite, created, disposition);
            // "1" stands for a key that was made and "2" for one that was already there. The text
            // is set on failure as well, so failing rows leave expected null.
            output = std::to_string(disposition);
            return error;
        }
        case Op::writeKey:
        case Op::writeKeyReadAccess: {
            // Both lists must have the same number of parts, since texts is indexed by the
            // position in names. "ONE,Three" with "9,3" sets ONE to 9 and Three to 3.
            const std::vector<std::string> names = commaParts(step.name);
            const std::vector<std::string> texts = commaParts(step.data);
            std::vector<plat::RegistryValue> values;
            for (size_t i = 0; i < names.size(); ++i) values.push_back({names[i], plat::kRegSz, wideBytes(texts[i])});
            // The access is the only difference between the two operations. Asking for kKeyRead
            // while passing values must be refused before the key is made.
            const uint32_t access = step.op == Op::writeKey ? plat::kKeyWrite : plat::kKeyRead;
            plat::RegistryKey written;
            int disposition = 0;
            const int error =
                registry().writeKey(plat::rootKey(step.root), step.path, access, values, written, disposition);
            output = std::to_string(disposition);
            return error;
        }
        case Op::openRead:
            return registry().openKey(plat::rootKey(step.root), step.path, plat::kKeyRead, key);
        case Op::setText:
            return opened != 0 ? opened : registry().setValue(key, step.name, plat::kRegSz, data.data(), size);
        case Op::setExpandText:
            return opened != 0 ? opened : registry().setValue(key, step.name, plat::kRegExpandSz, data.data(), size);
        case Op::query: {
            uint32_t type = 0;
            std::vector<unsigned char> bytes(256);
            auto room = static_cast<uint32_t>(bytes.size());
            const int error = registry().queryValue(readKey, step.name, type, bytes.data(), room);
            if (error == 0) output = std::to_string(type) + ":" + asciiOf(bytes);
            return error;
        }
        case Op::queryShort: {
            uint32_t type = 0;
            // Deliberately too small: "Foo" needs 8 bytes. The call must fail with 234 and still
            // leave the needed size in room, so the output is set whatever the result.
            unsigned char bytes[4];
            uint32_t room = sizeof bytes;
            const int error = registry().queryValue(readKey, step.name, type, bytes, room);
            output = std::to_string(room);
            return error;
        }
        case Op::queryDefault: {
            std::vector<unsigned char> bytes(256);
            auto room = static_cast<uint32_t>(bytes.size());
            // Takes the root and a subkey name, not an open handle, so the step's path plays no
            // part in the call. The type is not reported either, hence the output without a
            // number.
            const int error = registry().queryDefaultValue(plat::rootKey(step.root), step.name, bytes.data(), room);
            if (error == 0) output = asciiOf(bytes);
            return error;
        }
        case Op::writeReadKey:
            return registry().setValue(readKey, step.name, plat::kRegSz, data.data(), size);
        case Op::deleteThroughReadKey: {
            // The table passes "Path", which exists as a value but not as a subkey. Getting 5 from
            // both calls shows that the right is checked before the name is looked up, as a
            // missing subkey would otherwise give 2.
            const int value = registry().deleteValue(readKey, step.name);
            const int subkey = registry().deleteKey(readKey, step.name);
            // One result has to speak for both calls; -1 matches no row, so the step fails if they
            // disagree.
            return value == subkey ? value : -1;
        }
        case Op::createThroughReadKey: {
            plat::RegistryKey created;
            int disposition = 0;
            return registry().createKey(readKey, step.name, plat::kKeyWrite, created, disposition);
        }
        case Op::deleteValue:
            return registry().deleteValue(key, step.name);
        case Op::deleteKey:
            return registry().deleteKey(key, step.name);
        case Op::listKeys:
            return list(true);
        case Op::listKeysAtOnce: {
            std::vector<std::string> names;
            // Must give the same names in the same order as the walk by index, which the table
            // checks with a pair of rows for a plain key and another for the merged view.
            const int error = registry().enumKeys(readKey, names);
            for (const std::string& name : names) output += (output.empty() ? "" : ",") + name;
            return error;
        }
        case Op::listValues:
            return list(false);
        case Op::info: {
            plat::RegistryKeyInfo info;
            const int error = registry().queryInfo(readKey, info);
            output = std::to_string(info.subkeys) + "/" + std::to_string(info.values);
            return error;
        }
    }
    // Every case above returns, so this is reached only with a value outside the enumeration.
    return -1;
}

// Runs one long story on a single root: keys and values are made, found under other spellings,
// refused, deleted and merged. Rows can't be moved or removed on their own; "a leaf goes", for
// instance, has to precede "then the key goes", because a key with subkeys can't be deleted.
TEST_F(PlatformRegistry, BehavesAsTheSystemCallsExpect) {
    // Names sort as if in upper case, which puts '_' (0x5F) after 'Z' (0x5A): hence
    // "A,b,c,_under". Lower case would put it first. In the class rows, .kav exists on both sides,
    // so the view counts its unnamed value once and "Content Type" from the machine, giving "0/2".
    // Writes through the view go to the user's key where the user has that class, and to the
    // machine's otherwise.
    const Step steps[] = {
        {"a new key with its levels", Op::create, HKLM, "Software\\Kavo\\Product", nullptr, nullptr, 0, "1"},
        {"another spelling opens it", Op::create, HKLM, "SOFTWARE\\kavo\\PRODUCT\\", nullptr, nullptr, 0, "2"},
        {"a value", Op::setText, HKLM, "software\\KAVO\\product", "DisplayName", "Foo", 0, nullptr},
        {"read in another case", Op::query, HKLM, "Software\\Kavo\\Product", "displayname", nullptr, 0, "1:Foo"},
        {"expandable text", Op::setExpandText, HKLM, "Software\\Kavo\\Product", "Path", "%SystemRoot%\\bin", 0,
         nullptr},
        {"keeps its type", Op::query, HKLM, "Software\\Kavo\\Product", "PATH", nullptr, 0, "2:%SystemRoot%\\bin"},
        {"a short buffer", Op::queryShort, HKLM, "Software\\Kavo\\Product", "DisplayName", nullptr, 234, "8"},
        {"a missing value", Op::query, HKLM, "Software\\Kavo\\Product", "Missing", nullptr, 2, nullptr},
        {"a missing key", Op::openRead, HKLM, "Software\\Kavo\\Nothing", nullptr, nullptr, 2, nullptr},
        {"an empty level", Op::openRead, HKLM, "Software\\\\Kavo", nullptr, nullptr, 161, nullptr},
        {"a name with a line break", Op::setText, HKLM, "Software\\Kavo", "a\nb", "x", 87, nullptr},
        {"write through a read key", Op::writeReadKey, HKLM, "Software\\Kavo\\Product", "New", "x", 5, nullptr},
        {"delete through a read key", Op::deleteThroughReadKey, HKLM, "Software\\Kavo\\Product", "Path", nullptr, 5,
         nullptr},
        {"create through a read key", Op::createThroughReadKey, HKLM, "Software\\Kavo", "Fresh", nullptr, 5, nullptr},
        {"a subkey", Op::create, HKLM, "Software\\Kavo\\Product\\Sub", nullptr, nullptr, 0, "1"},
        {"a key with subkeys stays", Op::deleteKey, HKLM, "Software\\Kavo", "Product", nullptr, 5, nullptr},
        {"a leaf goes", Op::deleteKey, HKLM, "Software\\Kavo\\Product", "SUB", nullptr, 0, nullptr},
        {"a missing subkey", Op::deleteKey, HKLM, "Software\\Kavo\\Product", "Sub", nullptr, 2, nullptr},
        {"a value goes", Op::deleteValue, HKLM, "Software\\Kavo\\Product", "displayNAME", nullptr, 0, nullptr},
        {"a missing value", Op::deleteValue, HKLM, "Software\\Kavo\\Product", "DisplayName", nullptr, 2, nullptr},
        {"then the key goes", Op::deleteKey, HKLM, "Software\\Kavo", "Product", nullptr, 0, nullptr},
        {"a new key with its values", Op::writeKey, HKLM, "Software\\Written\\Entry", "One,Two", "1,2", 0, "1"},
        {"both are there", Op::listValues, HKLM, "Software\\Written\\Entry", nullptr, nullptr, 0, "One,Two"},
        {"written again in another case", Op::writeKey, HKLM, "software\\WRITTEN\\entry", "ONE,Three", "9,3", 0, "2"},
        {"names keep their first case", Op::listValues, HKLM, "Software\\Written\\Entry", nullptr, nullptr, 0,
         "One,Three,Two"},
        {"data is the new one", Op::query, HKLM, "Software\\Written\\Entry", "one", nullptr, 0, "1:9"},
        {"a bad name writes nothing", Op::writeKey, HKLM, "Software\\Written\\Other", "Good,a\nb", "1,2", 87, nullptr},
        {"not even the key", Op::openRead, HKLM, "Software\\Written\\Other", nullptr, nullptr, 2, nullptr},
        {"values need the right to set", Op::writeKeyReadAccess, HKLM, "Software\\Written\\Other", "v", "1", 5,
         nullptr},
        {"nor is the key made", Op::openRead, HKLM, "Software\\Written\\Other", nullptr, nullptr, 2, nullptr},
        {"order: b", Op::create, HKLM, "Software\\Order\\b", nullptr, nullptr, 0, "1"},
        {"order: _under", Op::create, HKLM, "Software\\Order\\_under", nullptr, nullptr, 0, "1"},
        {"order: A", Op::create, HKLM, "Software\\Order\\A", nullptr, nullptr, 0, "1"},
        {"order: c", Op::create, HKLM, "Software\\Order\\c", nullptr, nullptr, 0, "1"},
        {"keys in folded order", Op::listKeys, HKLM, "Software\\Order", nullptr, nullptr, 0, "A,b,c,_under"},
        {"keys at once", Op::listKeysAtOnce, HKLM, "Software\\Order", nullptr, nullptr, 0, "A,b,c,_under"},
        {"value z", Op::setText, HKLM, "Software\\Order", "z", "1", 0, nullptr},
        {"value _", Op::setText, HKLM, "Software\\Order", "_", "2", 0, nullptr},
        {"value Y", Op::setText, HKLM, "Software\\Order", "Y", "3", 0, nullptr},
        {"unnamed value", Op::setText, HKLM, "Software\\Order", "", "4", 0, nullptr},
        {"values in folded order", Op::listValues, HKLM, "Software\\Order", nullptr, nullptr, 0, ",Y,z,_"},
        {"counts", Op::info, HKLM, "Software\\Order", nullptr, nullptr, 0, "4/4"},
        {"machine class", Op::create, HKLM, "Software\\Classes\\.kav", nullptr, nullptr, 0, "1"},
        {"machine's class name", Op::setText, HKLM, "Software\\Classes\\.kav", "", "Kavo.Document", 0, nullptr},
        {"machine's only value", Op::setText, HKLM, "Software\\Classes\\.kav", "Content Type", "text/kav", 0, nullptr},
        {"user class", Op::create, HKCU, "Software\\Classes\\.kav", nullptr, nullptr, 0, "1"},
        {"user's class name", Op::setText, HKCU, "Software\\Classes\\.kav", "", "User.Document", 0, nullptr},
        {"the user's value wins", Op::query, HKCR, ".kav", "", nullptr, 0, "1:User.Document"},
        {"the machine's shows through", Op::query, HKCR, ".KAV", "content type", nullptr, 0, "1:text/kav"},
        {"both in the view", Op::info, HKCR, ".kav", nullptr, nullptr, 0, "0/2"},
        {"a write goes to the user's key", Op::setText, HKCR, ".kav", "Added", "u", 0, nullptr},
        {"there it is", Op::query, HKCU, "Software\\Classes\\.kav", "Added", nullptr, 0, "1:u"},
        {"not in the machine's", Op::query, HKLM, "Software\\Classes\\.kav", "Added", nullptr, 2, nullptr},
        {"an existing class written through the view", Op::writeKey, HKCR, ".kav", "Written", "w", 0, "2"},
        {"is written in the user's key", Op::query, HKCU, "Software\\Classes\\.kav", "Written", nullptr, 0, "1:w"},
        {"a new class written through the view", Op::writeKey, HKCR, "Kavo.Other", "", "x", 0, "1"},
        {"is written in the machine's", Op::query, HKLM, "Software\\Classes\\Kavo.Other", "", nullptr, 0, "1:x"},
        {"a new class key", Op::create, HKCR, "Kavo.Document\\shell\\open", nullptr, nullptr, 0, "1"},
        {"goes to the machine", Op::openRead, HKLM, "Software\\Classes\\Kavo.Document\\shell\\open", nullptr, nullptr,
         0, nullptr},
        {"classes of both", Op::listKeys, HKCR, "", nullptr, nullptr, 0, ".kav,Kavo.Document,Kavo.Other"},
        {"classes of both at once", Op::listKeysAtOnce, HKCR, "", nullptr, nullptr, 0, ".kav,Kavo.Document,Kavo.Other"},
        {"no unnamed value reads empty", Op::queryDefault, HKCR, "", "Kavo.Document", nullptr, 0, ""},
        {"an unnamed value", Op::queryDefault, HKCR, "", ".kav", nullptr, 0, "User.Document"},
        {"a missing class", Op::queryDefault, HKCR, "", "Missing.Document", nullptr, 2, nullptr},
    };
    for (const Step& step : steps) {
        // Names the row in a failure message, as the line number is the same for all of them.
        SCOPED_TRACE(step.what);
        std::string output;
        // EXPECT lets the remaining rows run after a failure. Since they build on one another, the
        // first failing row is the one to look at.
        EXPECT_EQ(runStep(step, output), step.result);
        if (step.expected != nullptr) {
            EXPECT_EQ(output, step.expected);
        }
    }
}

// A handle outlives the deletion of its key. Using it must give kErrorKeyDeleted, neither bringing
// the key back nor reporting an ordinary missing key.
TEST_F(PlatformRegistry, AKeyDeletedWhileOpenReportsIt) {
    ASSERT_EQ(create(HKLM, "Software\\Gone"), 0);
    plat::RegistryKey key;
    ASSERT_EQ(open(HKLM, "Software\\Gone", plat::kKeyAllAccess, key), 0);
    plat::RegistryKey parent;
    ASSERT_EQ(open(HKLM, "Software", plat::kKeyAllAccess, parent), 0);
    // Deleted through the parent's handle while the other one stays open. The key has no subkeys,
    // which would make the deletion fail.
    ASSERT_EQ(registry().deleteKey(parent, "Gone"), 0);
    const std::vector<unsigned char> data = wideBytes("x");
    EXPECT_EQ(registry().setValue(key, "v", plat::kRegSz, data.data(), 4), plat::kErrorKeyDeleted);
    std::string name;
    // Index 0 of a key without subkeys would otherwise mean kErrorNoMoreItems, so this shows that
    // the deletion is noticed first.
    EXPECT_EQ(registry().enumKey(key, 0, name), plat::kErrorKeyDeleted);
}

// Writes data of many shapes, reads it back byte for byte, then looks at how the hive file spells
// it. The type is a label that does not force the data into shape: two bytes stored as REG_DWORD
// must come back as two bytes.
TEST_F(PlatformRegistry, EveryTypeOfDataComesBackExactly) {
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<unsigned char> data;
    };
    std::vector<unsigned char> longBinary(300);
    // The product wraps at 256, so index 37 gives 259 - 256 = 3. The varied bytes make a lost or
    // shifted piece visible.
    for (size_t i = 0; i < longBinary.size(); ++i) longBinary[i] = static_cast<unsigned char>(i * 7);
    // Quoted text can't express a missing NUL, a lone surrogate (0xD800) or an odd number of
    // bytes, so such strings need another spelling in the file. The non-ASCII case holds U+00E9
    // and the surrogate pair D83D DE00, which is U+1F600.
    const Case cases[] = {
        {"text", plat::kRegSz, wideBytes("C:\\Program Files\\\"quoted\"")},
        {"text with a line break", plat::kRegSz, wideBytes("two\r\nlines")},
        {"text without its NUL", plat::kRegSz, {'a', 0, 'b', 0}},
        {"text with a lone surrogate", plat::kRegSz, {0x00, 0xD8, 0, 0}},
        {"empty text", plat::kRegSz, {}},
        {"odd-sized text", plat::kRegSz, {'a', 0, 0}},
        {"non-ASCII text", plat::kRegSz, {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
        {"expandable", plat::kRegExpandSz, wideBytes("%PATH%;x")},
        {"list", plat::kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {"number", plat::kRegDword, {0x78, 0x56, 0x34, 0x12}},
        {"short number", plat::kRegDword, {0x01, 0x02}},
        {"big number", plat::kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"bytes over many lines", plat::kRegBinary, longBinary},
        {"nothing", plat::kRegNone, {}},
        {"a type of its own", 0x12345, {9}},
    };
    ASSERT_EQ(create(HKLM, "Software\\Types"), 0);
    plat::RegistryKey key;
    ASSERT_EQ(open(HKLM, "Software\\Types", plat::kKeyAllAccess, key), 0);
    for (const Case& item : cases) {
        ASSERT_EQ(
            registry().setValue(key, item.name, item.type, item.data.data(), static_cast<uint32_t>(item.data.size())),
            0)
            << item.name;
    }
    // Reading starts only after all the writes, so a value that damages its neighbours in the file
    // is caught too.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        uint32_t type = 0;
        uint32_t size = 0;
        // Without a buffer the call only reports the size, and it succeeds where a buffer that is
        // too short gives an error.
        ASSERT_EQ(registry().queryValue(key, item.name, type, nullptr, size), 0);
        std::vector<unsigned char> data(size);
        ASSERT_EQ(registry().queryValue(key, item.name, type, data.data(), size), 0);
        EXPECT_EQ(type, item.type);
        EXPECT_EQ(data, item.data);
    }
    const std::string text = hiveText("hklm");
    // Backslashes and quotes each get a backslash in front in the file, and lines end in a bare
    // line feed.
    EXPECT_NE(text.find("\"text\"=\"C:\\\\Program Files\\\\\\\"quoted\\\"\"\n"), std::string::npos) << text;
    // The four bytes 78 56 34 12 are little-endian, so they are spelled as the number 12345678.
    EXPECT_NE(text.find("\"number\"=dword:12345678\n"), std::string::npos);
    // Expandable text is spelled as its UTF-16LE bytes: 25,00 is '%', and the last 00,00 is the
    // NUL.
    EXPECT_NE(text.find("\"expandable\"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00,3b,00,78,00,00,00\n"),
              std::string::npos);
    // A line break would split a quoted string over two lines, so this REG_SZ value is written as
    // bytes with its type, 1, in the parentheses.
    EXPECT_NE(text.find("\"text with a line break\"=hex(1):"), std::string::npos);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Key lines are exempt, since only data can be continued on a further line. The 300 bytes
        // take about 900 characters and so must be wrapped. For an empty line, line[0] is the
        // string's terminating NUL, which is valid to read.
        if (line[0] != '[') {
            EXPECT_LE(line.size(), 80u) << line;
        }
    }
}

// Reads a file typed by hand, with CRLF line ends, a comment, data continued over two lines and a
// short number, then makes sure that damaged files are refused.
TEST_F(PlatformRegistry, StoreFilesAreRegistryEditorText) {
    fs::create_directories(root() + "/registry");
    writeFile(root() + "/registry/hkcu.reg",
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "; written by hand\r\n"
              "[HKEY_CURRENT_USER\\Software\\Hand]\r\n"
              "@=\"unnamed\"\r\n"
              "\"Bytes\"=hex:01,02,\\\r\n"
              "  03\r\n"
              "\"Count\"=dword:ff\r\n");
    EXPECT_EQ(text(HKCU, "Software\\hand", ""), "1:unnamed");
    plat::RegistryKey key;
    ASSERT_EQ(open(HKCU, "Software\\Hand", plat::kKeyRead, key), 0);
    uint32_t type = 0;
    unsigned char bytes[8];
    uint32_t size = sizeof bytes;
    ASSERT_EQ(registry().queryValue(key, "Bytes", type, bytes, size), 0);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + size), (std::vector<unsigned char>{1, 2, 3}));
    // The query above left 3 in size, which would be too little room for the four bytes of a
    // number.
    size = sizeof bytes;
    ASSERT_EQ(registry().queryValue(key, "Count", type, bytes, size), 0);
    EXPECT_EQ(type, plat::kRegDword);
    // "dword:ff" has fewer than eight digits; its lowest byte comes first.
    EXPECT_EQ(bytes[0], 0xFF);

    // In order: no header, another header, a value before any key, a key of another root, bytes of
    // one digit, a string without its closing quote, a number of nine digits, bytes that are not
    // UTF-8, and a continuation that belongs to nothing.
    const char* corrupt[] = {
        "",
        "REGEDIT4\n",
        "Windows Registry Editor Version 5.00\n\n\"Orphan\"=\"x\"\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Elsewhere]\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"v\"=hex:1,2\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"unterminated\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"v\"=dword:123456789\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"\xff\"\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\\\n\n",
    };
    for (const char* bytesOfFile : corrupt) {
        writeFile(root() + "/registry/hkcu.reg", bytesOfFile);
        // The damage mostly lies outside the Software key being opened, so this shows that the
        // file is refused as a whole instead of being read as far as it goes.
        EXPECT_EQ(open(HKCU, "Software", plat::kKeyRead, key), plat::kErrorBadDatabase) << bytesOfFile;
        // Writing is refused as well; starting from an empty hive here would replace what can
        // still be rescued by hand.
        EXPECT_EQ(create(HKCU, "Software\\New"), plat::kErrorBadDatabase) << bytesOfFile;
    }
}

// A key name may have 255 UTF-16 units and a value name 16383. Each limit is tried at its last
// allowed length and one above it.
TEST_F(PlatformRegistry, NamesBeyondTheRegistryLimitsAreRefused) {
    // Reaches 256 units with only 128 characters, so counting characters would wrongly accept it.
    std::string smiles;  // two UTF-16 units each
    for (int i = 0; i < 128; ++i) smiles += "\xF0\x9F\x98\x80";
    // Has 255 units but 510 bytes in UTF-8, so counting bytes would wrongly refuse it.
    std::string accents;  // one unit each
    for (int i = 0; i < 255; ++i) accents += "\xC3\xA9";
    const struct {
        std::string name;
        int result;
    } keys[] = {{std::string(255, 'k'), 0},
                {std::string(256, 'k'), plat::kErrorInvalidParameter},
                {accents, 0},
                {smiles, plat::kErrorInvalidParameter}};
    for (const auto& key : keys) {
        // The long name sits in the middle of the path, which shows that each level is checked and
        // not just the last.
        EXPECT_EQ(create(HKCU, "Software\\" + key.name + "\\Below"), key.result) << key.name.size();
    }
    const struct {
        size_t length;
        int result;
    } values[] = {{16383, 0}, {16384, plat::kErrorInvalidParameter}};
    for (const auto& value : values) {
        EXPECT_EQ(setText(HKCU, "Software", std::string(value.length, 'v'), "x"), value.result) << value.length;
    }
    plat::RegistryKey key;
    ASSERT_EQ(open(HKCU, "Software", plat::kKeyRead, key), 0);
    plat::RegistryKeyInfo info;
    ASSERT_EQ(registry().queryInfo(key, info), 0);
    // Only the two accepted names are there: a refused path or value leaves nothing behind.
    EXPECT_EQ(info.subkeys, 2u);
    EXPECT_EQ(info.values, 1u);
}

// Reading a hive again must not read its file while that is unchanged, yet a change made outside
// this process has to show up in the very next read.
TEST_F(PlatformRegistry, AnUnchangedHiveIsParsedOnce) {
    ASSERT_EQ(create(HKCU, "Software\\Kept"), 0);
    ASSERT_EQ(setText(HKCU, "Software\\Kept", "Name", "first"), 0);
    {
        // Counts the reads of store files without failing any.
        plat::ScopedFault counting(plat::Facility::registry, INT_MAX, EIO, "read");
        // The two writes above have already brought the hive into memory, so none of these ten
        // rounds of opening and querying may read the file.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(text(HKCU, "Software\\Kept", "Name"), "1:first");
        EXPECT_EQ(counting.calls(), 0);
    }
    // Changes by another process and by hand, of the same size, are seen at once.
    const ProgramRun changed =
        runProgram({STANDIN_PATH, "reg", "add", "HKCU\\Software\\Kept", "/v", "Name", "/d", "other", "/f"}, work());
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_EQ(text(HKCU, "Software\\Kept", "Name"), "1:other");
    std::string hive = hiveText("hkcu");
    hive.replace(hive.find("other"), 5, "third");
    writeFile(root() + "/registry/hkcu.reg", hive);
    EXPECT_EQ(text(HKCU, "Software\\Kept", "Name"), "1:third");
}

// Checks the standin program's command line: letter case of words and options, help requests,
// defaults and refusals.
TEST_F(PlatformRegistry, StandinTakesTheRegistryToolsHabits) {
    // Puts the program's path in front of the words, which is why they are taken by value. Each
    // call is a process of its own.
    auto standin = [&](std::vector<std::string> words) {
        words.insert(words.begin(), STANDIN_PATH);
        return runProgram(words, work());
    };
    ASSERT_EQ(create(HKLM, "Software\\Kavo"), 0);
    // Data without a value name is for the unnamed value.
    EXPECT_EQ(standin({"reg", "add", "HKLM\\Software\\Kavo", "/d", "Unnamed", "/f"}).exitCode, 0);
    EXPECT_EQ(text(HKLM, "Software\\Kavo", ""), "1:Unnamed");
    // An empty string would end the list early.
    for (const char* data : {"a\\0\\0b", "\\0a", "a\\0"}) {
        // The backslash and 0 reach the program as two characters that separate list items. The
        // three texts have an empty item in the middle, at the start and at the end.
        const ProgramRun refused =
            standin({"reg", "add", "HKLM\\Software\\Kavo", "/v", "List", "/t", "REG_MULTI_SZ", "/d", data, "/f"});
        EXPECT_EQ(refused.exitCode, 1) << data;
    }
    // None of the refused calls may have stored a part of its list.
    EXPECT_EQ(text(HKLM, "Software\\Kavo", "List"), "error 2");
    EXPECT_EQ(standin({"REG", "ADD", "HKLM\\Software\\Kavo", "/V", "Case", "/D", "x", "/F"}).exitCode, 0);
    EXPECT_EQ(text(HKLM, "Software\\Kavo", "Case"), "1:x");
    EXPECT_EQ(standin({"Reg", "Query", "HKLM\\Software\\Kavo", "/v", "Case"}).exitCode, 0);
    for (const std::vector<std::string>& asked :
         {std::vector<std::string>{"--help"}, {"reg", "/?"}, {"reg", "add", "/?"}, {"event", "wait", "-?"}}) {
        const ProgramRun usage = standin(asked);
        EXPECT_EQ(usage.exitCode, 0) << asked.back();
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(usage.out.rfind("Usage: standin", 0), 0u) << asked.back();
    }
    // One unit above the limit for a key name; the registry's error must come out as the system's
    // message for it.
    const ProgramRun tooLong = standin({"reg", "add", "HKLM\\Software\\" + std::string(256, 'k'), "/f"});
    EXPECT_EQ(tooLong.exitCode, 1);
    EXPECT_EQ(tooLong.err, "ERROR: The parameter is incorrect.\n");
}

// Makes each system call that saving relies on fail in turn. The caller must get the matching
// Windows error, and the old file must stay as it was, with no temporary file next to it.
TEST_F(PlatformRegistry, AFailedWriteLeavesTheOldFile) {
    ASSERT_EQ(setText(HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "Kept", "yes"), 0);
    const std::string before = hiveText("hklm");
    const struct {
        const char* call;
        int error;
        int result;
    } faults[] = {{"write", ENOSPC, plat::kErrorDiskFull},
                  {"fsync", EIO, plat::kErrorIoDevice},
                  {"rename", EACCES, plat::kErrorAccessDenied},
                  {"flock", ENOLCK, plat::kErrorGenFailure}};
    for (const auto& fault : faults) {
        // Lives for one round of the loop, so a fault can't carry over into the next.
        plat::ScopedFault failing(plat::Facility::registry, 1, fault.error, fault.call);
        EXPECT_EQ(setText(HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "Lost", "no"), fault.result)
            << fault.call;
        // Makes sure the error really came from the named call; without this, a save that failed
        // for another reason could pass.
        EXPECT_TRUE(failing.fired()) << fault.call;
    }
    EXPECT_EQ(hiveText("hklm"), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root() + "/registry")) names.push_back(entry.path().filename());
    // Directory entries come in no particular order. Only the machine's hive and its lock file may
    // remain; the user's hive was never written here.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hklm.lock", "hklm.reg"}));
}

// Nothing is created in this test, so the keys it finds are the ones that seeding put there.
TEST_F(PlatformRegistry, AFreshRootIsSeeded) {
    EXPECT_EQ(text(HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"), "1:C:\\Program Files");
    plat::RegistryKey key;
    EXPECT_EQ(open(HKLM, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", plat::kKeyCreateSubKey, key), 0);
    EXPECT_EQ(open(HKLM, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", plat::kKeyWrite, key), 0);
    // gethostname need not add a NUL to a name it cuts off, so the zeroed buffer is one byte
    // longer than the size passed to it.
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(text(HKLM, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName"),
              std::string("1:") + host);
}

// Seeds two more roots, one with xdg-open on PATH and one without, and compares their classes.
// Each root is seeded when it is first used, so PATH and the root variable have to be set before
// the first read.
TEST_F(PlatformRegistry, BrowserClassesAreSeededWhereXdgOpenIsFound) {
    const std::string previousPath = pathVariable();
    const std::string tools = work() + "/tools";
    fs::create_directory(tools);
    writeFile(tools + "/xdg-open", "#!/bin/sh\n");
    // Looking a program up on PATH calls for the execute permission. The script is only searched
    // for here.
    fs::permissions(tools + "/xdg-open", fs::perms::owner_all);
    ::setenv("PATH", tools.c_str(), 1);
    ::setenv("KAVO_PLATFORM_ROOT", (work() + "/with-browser").c_str(), 1);
    const std::string htm = text(HKCR, ".htm", "");
    const std::string command = text(HKCR, "htmlfile\\shell\\open\\command", "");
    const std::string https = text(HKCR, "https\\shell\\open\\command", "");
    ::setenv("PATH", work().c_str(), 1);
    ::setenv("KAVO_PLATFORM_ROOT", (work() + "/without-browser").c_str(), 1);
    // PATH is now the work directory itself, where xdg-open lies one level down in tools and so
    // isn't found.
    const std::string none = text(HKCR, ".htm", "");
    ::setenv("PATH", previousPath.c_str(), 1);

    // Compared only now, when PATH has been put back for the tests that follow.
    EXPECT_EQ(htm, "1:htmlfile");
    EXPECT_EQ(command, "1:xdg-open \"%1\"");
    EXPECT_EQ(https, "1:xdg-open \"%1\"");
    EXPECT_EQ(none, "error 2");
}

// Alternates between the standin program and the registry API on the same keys, so that each has
// to see what the other wrote.
TEST_F(PlatformRegistry, StandinShowsAndChangesTheSameData) {
    auto standin = [&](std::vector<std::string> words) {
        words.insert(words.begin(), STANDIN_PATH);
        return runProgram(words, work());
    };
    // The key does not exist yet; adding a value makes it.
    ProgramRun added = standin({"reg", "add", "HKLM\\Software\\Kavo", "/v", "Name", "/d", "Foo Bar", "/f"});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(text(HKLM, "software\\kavo", "name"), "1:Foo Bar");

    ASSERT_EQ(setText(HKLM, "Software\\Kavo", "Path", "%SystemRoot%", plat::kRegExpandSz), 0);
    plat::RegistryKey key;
    ASSERT_EQ(open(HKLM, "Software\\Kavo", plat::kKeyWrite, key), 0);
    const unsigned char ten[] = {10, 0, 0, 0};
    ASSERT_EQ(registry().setValue(key, "Count", plat::kRegDword, ten, 4), 0);
    ProgramRun shown = standin({"reg", "query", "hklm\\SOFTWARE\\Kavo"});
    EXPECT_EQ(shown.exitCode, 0);
    // Values are listed in folded name order, not in the order written (Name, Path, Count). The
    // number is shown in hexadecimal, and %SystemRoot% is not expanded.
    EXPECT_EQ(shown.out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo\n"
              "    Count    REG_DWORD    0xa\n"
              "    Name    REG_SZ    Foo Bar\n"
              "    Path    REG_EXPAND_SZ    %SystemRoot%\n\n");

    ProgramRun typed =
        standin({"reg", "add", "HKCU\\Software\\Kavo", "/v", "Size", "/t", "REG_QWORD", "/d", "0x100000000"});
    EXPECT_EQ(typed.exitCode, 0) << typed.err;
    ASSERT_EQ(open(HKCU, "Software\\Kavo", plat::kKeyRead, key), 0);
    uint32_t type = 0;
    unsigned char bytes[8] = {};
    uint32_t size = sizeof bytes;
    ASSERT_EQ(registry().queryValue(key, "Size", type, bytes, size), 0);
    EXPECT_EQ(type, plat::kRegQword);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 8), (std::vector<unsigned char>{0, 0, 0, 0, 1, 0, 0, 0}));

    // Without /f an existing value is only replaced on a "yes", and standard input is empty here.
    ProgramRun refused = standin({"reg", "add", "HKLM\\Software\\Kavo", "/v", "Name", "/d", "Other"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(text(HKLM, "Software\\Kavo", "Name"), "1:Foo Bar");

    ProgramRun missing = standin({"reg", "query", "HKLM\\Software\\Nothing"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "ERROR: The system was unable to find the specified registry key or value.\n");
    // Three kinds of bad request: an unknown root, a number that isn't one, and both a named and
    // the unnamed value at once.
    EXPECT_EQ(standin({"reg", "add", "HKXX\\Software"}).exitCode, 1);
    EXPECT_EQ(standin({"reg", "add", "HKLM\\Software\\Kavo", "/t", "REG_DWORD", "/v", "Bad", "/d", "ten"}).exitCode, 1);
    EXPECT_EQ(standin({"reg", "query", "HKLM\\Software\\Kavo", "/v", "Name", "/ve"}).exitCode, 1);

    ASSERT_EQ(create(HKLM, "Software\\Kavo\\Sub\\Deeper"), 0);
    EXPECT_EQ(standin({"reg", "delete", "HKLM\\Software\\Kavo", "/v", "Name", "/f"}).exitCode, 0);
    EXPECT_EQ(text(HKLM, "Software\\Kavo", "Name"), "error 2");
    // Deletes the key with Sub and Deeper below it, whereas deleteKey in the API refuses a key
    // that has subkeys.
    EXPECT_EQ(standin({"reg", "delete", "HKLM\\Software\\Kavo", "/f"}).exitCode, 0);
    EXPECT_EQ(open(HKLM, "Software\\Kavo", plat::kKeyRead, key), plat::kErrorFileNotFound);
}

// Checks the exported file byte for byte: UTF-16LE with a byte order mark and CRLF line ends,
// unlike the store's own files, which are UTF-8 with bare line feeds.
TEST_F(PlatformRegistry, StandinExportsAsWindowsDoes) {
    plat::RegistryKey uninstall;
    ASSERT_EQ(open(HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", plat::kKeyWrite, uninstall), 0);
    // U+00E9 and its NUL, written as bytes because wideBytes handles only ASCII. It shows that the
    // export really converts the text.
    const unsigned char accented[] = {0xE9, 0, 0, 0};
    ASSERT_EQ(registry().setValue(uninstall, "", plat::kRegSz, accented, sizeof accented), 0);
    ASSERT_EQ(create(HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foo"), 0);
    ASSERT_EQ(setText(HKLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foo", "Publisher", "Orvik"), 0);
    const std::string file = work() + "/out.reg";
    const ProgramRun run = runProgram(
        {STANDIN_PATH, "reg", "export", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", file}, work());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string expected =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall]\r\n"
        "@=\"\xC3\xA9\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foo]\r\n"
        "\"Publisher\"=\"Orvik\"\r\n\r\n";
    // The byte order mark. The expected text above is in UTF-8 to stay readable and is widened
    // here by hand, independently of the code under test.
    std::string utf16 = "\xFF\xFE";
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == '\xC3') {
            // The pair C3 A9 becomes the single unit E9 00, and the extra step of i skips A9. The
            // length of 2 is needed because the string would otherwise end at its zero byte.
            utf16 += std::string("\xE9\x00", 2);
            ++i;
        } else {
            utf16 += expected[i];
            utf16 += '\0';
        }
    }
    EXPECT_EQ(readFile(file), utf16);
}

// Adding a value rewrites the whole hive file, so two writers starting from the same old content
// would lose one of the values. Only reading, changing and replacing the file under one lock keeps
// all 40.
TEST_F(PlatformRegistry, WritersInSeveralProcessesLoseNothing) {
    ASSERT_EQ(create(HKLM, "Software\\Race"), 0);
    constexpr int kWriters = 4;
    constexpr int kValuesEach = 10;
    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        // Each value is added by a standin process of its own.
        const std::string script = "i=0; while [ $i -lt " + std::to_string(kValuesEach) +
                                   " ]; do \"$0\" reg add 'HKLM\\Software\\Race' /v w" + std::to_string(writer) +
                                   "_$i /d x /f >/dev/null || exit 1; i=$((i+1)); done";
        // With sh -c, the argument after the script becomes $0, so the program's path needs no
        // quoting inside the script text. Writer 2 adds w2_0 to w2_9, so no two writers share a
        // name.
        const char* argv[] = {"sh", "-c", script.c_str(), STANDIN_PATH, nullptr};
        pid_t pid = 0;
        // Does not wait for the shell, so all the writers run at the same time.
        ASSERT_EQ(posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        writers.push_back(pid);
    }
    // A script stops with 1 at its first failed add, so 0 means that each of its values was
    // reported as written.
    for (const pid_t pid : writers) EXPECT_EQ(waitForProgram(pid), 0);
    plat::RegistryKey key;
    ASSERT_EQ(open(HKLM, "Software\\Race", plat::kKeyRead, key), 0);
    plat::RegistryKeyInfo info;
    ASSERT_EQ(registry().queryInfo(key, info), 0);
    EXPECT_EQ(info.values, static_cast<uint32_t>(kWriters * kValuesEach));
}

}  // namespace
}  // namespace registry_test
