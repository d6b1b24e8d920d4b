/*
 * Checks how an installer engine turns the DefValues section of its XML description into
 * variables, and where the values can come from: literal text with references, a process check,
 * the registry, another application's log, a previous installation's log or a configuration file.
 * DefaultsEngine wraps a fragment of XML in a full description, runs the reader and exposes the
 * resulting variable table. Most tests walk a table of cases and build a new engine for every
 * case, so no variable leaks from one to the next. Earlier values, running programs and installed
 * applications must be set on the engine before loading, because loading is what consults them.
 * The registry tests either fill a temporary store or swap in a synthetic one that records the
 * order of lookups.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"
#include "tests/support/fake_installer.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "utility/encoding.h"

namespace default_values_test {
namespace {

// An engine that reads DefValues sections given as text and shows its
// variable table.
class DefaultsEngine : public FakeInstaller {
public:
    // The log is a member of this class and so is built after the base; the constructor body is
    // the first point where its address names a live object.
    DefaultsEngine() { SetLog(&log); }

    // Parses the document; the product is "Kavo Product".
    void Describe(const std::string& body) {
        // The body goes beside ProductDesc under the root, so a caller passes complete sections.
        // The joined string is a temporary that lives until parse returns.
        description().parse(("<OrvikGroupInstallation><ProductDesc><Fullname>Kavo Product</Fullname></ProductDesc>" +
                             body + "</OrvikGroupInstallation>")
                                .c_str());
    }
    // Passes the whole description to the reader, not the DefValues element alone. The result is
    // the reader's own; the tests here expect 0.
    int Load(const std::string& values) {
        Describe("<DefValues>" + values + "</DefValues>");
        return ReadDefValues(description());
    }
    // A negative result from the lookup becomes a marker text, which lets a table of expected
    // strings tell a variable that does not exist from one that exists and is empty.
    std::string Value(const char* name) {
        std::string value;
        return GetVariableText(name, value) >= 0 ? value : "<undefined>";
    }
    // The index goes into the table unchecked, so ask only for a name that is already defined. It
    // shows what Value cannot: the default, the stored expression and the recalculation flag.
    const VariableRecord& Record(const char* name) { return variables_[GetVariable(name, nullptr, 0)]; }
    // Adds one bit and leaves the other run mode bits as they were.
    void SetUninstalling() { runMode_ |= kRunUninstall; }

    LogCapture log;
};

// Only GenericError is turned into text; another exception type passes through to the test
// framework and fails the test. As the exception ends here, callers can still close their files
// afterwards.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const GenericError& error) {
        return error.GetText();
    }
    return "<no error>";
}

// Builds registry text data: UTF-16 with the low byte first and a zero unit at the end. The first
// conversion has no buffer and only measures; the extra unit starts as zero and terminates the
// text.
std::vector<unsigned char> wideBytes(const std::string& text) {
    std::u16string wide(KUtils::utf8ToWide(text.c_str(), nullptr, 0) + 1, u'\0');
    KUtils::utf8ToWide(text.c_str(), wide.data(), static_cast<int>(wide.size()));
    std::vector<unsigned char> bytes;
    // Splits a unit into low byte, then high byte: "cu" becomes 63 00 75 00 followed by zeros, and
    // the two UTF-8 bytes C3 A9 become the single unit 00E9, stored as E9 00.
    for (const char16_t unit : wide)
        bytes.insert(bytes.end(), {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8)});
    return bytes;
}

// Each cast keeps the lowest eight bits of the shifted value, so 255 gives FF 00 00 00 and
// 0x80000000 gives 00 00 00 80.
std::vector<unsigned char> dwordBytes(uint32_t value) {
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// Writes through whichever platform is current, so the temporary platform has to be in place
// first. A null name stores the key's unnamed value. A failed assertion leaves only this helper;
// the caller goes on, with the failure recorded.
void putRegistryValue(plat::RegistryRoot root, const std::string& key, const char* name, uint32_t type,
                      const std::vector<unsigned char>& data) {
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey opened;
    int disposition = 0;
    ASSERT_EQ(registry.createKey(plat::rootKey(root), key.c_str(), plat::kKeyAllAccess, opened, disposition), 0) << key;
    ASSERT_EQ(registry.setValue(opened, name, type, data.data(), static_cast<uint32_t>(data.size())), 0) << key;
}

// Values are evaluated in document order, so when A is read there is no B yet and $B expands to
// nothing. A later change of B reaches A only if A was marked for recalculation.
TEST(DefaultValues, AReferenceToALaterValueIsEmptyUntilRecalculated) {
    struct Case {
        const char* recalculate;
        const char* afterChange;
    };
    const Case cases[] = {{nullptr, ""}, {"Recalculate=\"1\"", "1"}, {"Recalculate=\"0\"", ""}};
    for (const Case& c : cases) {
        DefaultsEngine engine;
        const std::string attribute = c.recalculate ? c.recalculate : "";
        ASSERT_EQ(engine.Load("<Value Name=\"A\" DataType=\"value\" " + attribute +
                              ">$B</Value>"
                              "<Value Name=\"B\" DataType=\"value\">1</Value>"),
                  0);
        EXPECT_EQ(engine.Value("A"), "") << attribute;
        EXPECT_EQ(engine.Value("B"), "1");
        // The unexpanded text is kept even in the cases that do not recalculate.
        EXPECT_EQ(engine.Record("A").expression, "$B");
        // B already holds "1". Setting it again is enough to recompute A, so the trigger is the
        // assignment and not a difference in value.
        engine.SetVariable("B", "1");
        EXPECT_EQ(engine.Value("A"), c.afterChange) << attribute;
    }
}

// Variables are handled in two steps: a first pass pre-defines a name with an empty value, and a
// second fills it according to its kind. A row that expects an empty text instead of the undefined
// marker shows that only the first step took effect.
TEST(DefaultValues, EachKindAndAttributeGivesItsValue) {
    struct Case {
        const char* label;
        const char* previous;  // V's value before loading; null: none
        const char* values;
        const char* expected;
    };
    // Some rows traced: with W set to x, "$W/y" becomes "x/y"; the doubled backslash and the
    // doubled slash each shrink to one, without changing the kind of separator. ValueOfSorts
    // counts as "value" because only its beginning is compared. A condition that cannot be parsed
    // counts as true, while one that evaluates to false leaves the variable empty. An unknown kind
    // even empties the old value.
    const Case cases[] = {
        {"plain value", nullptr, "<Value Name='V' DataType='value'>plain</Value>", "plain"},
        {"reference to an earlier value", nullptr,
         "<Value Name='W' DataType='value'>x</Value><Value Name='V' DataType='value'>$W/y</Value>", "x/y"},
        {"reference to nothing", nullptr, "<Value Name='V' DataType='value'>$NOPE</Value>", ""},
        {"doubled separators", nullptr, "<Value Name='V' DataType='value'>C:\\\\dir//sub</Value>", "C:\\dir/sub"},
        {"kind named by its beginning", nullptr, "<Value Name='V' DataType='ValueOfSorts'>t</Value>", "t"},
        {"kind compared without case", nullptr, "<Value Name='V' DataType='VALUE'>t</Value>", "t"},
        {"no kind: only pre-defined", nullptr, "<Value Name='V'>t</Value>", ""},
        {"unknown kind: only pre-defined", "old", "<Value Name='V' DataType='other'>t</Value>", ""},
        {"condition that fails", nullptr, "<Value Name='V' DataType='value' Condition=\"'a'=='b'\">t</Value>", ""},
        {"malformed condition holds", nullptr, "<Value Name='V' DataType='value' Condition='(('>t</Value>", "t"},
        {"UseOld keeps an old value", "old", "<Value Name='V' DataType='value' UseOld='1'>new</Value>", "old"},
        {"UseOld without an old value", nullptr, "<Value Name='V' DataType='value' UseOld='1'>new</Value>", "new"},
        {"UseOld that fails", "old", "<Value Name='V' DataType='value' UseOld=\"'a'=='b'\">new</Value>", "new"},
        {"no UseOld", "old", "<Value Name='V' DataType='value'>new</Value>", "new"},
        {"value without text", "old", "<Value Name='V' DataType='value'/>", ""},
        {"program running", nullptr, "<Value Name='V' DataType='checkproc'>sleep</Value>", "1"},
        {"program not running", nullptr, "<Value Name='V' DataType='checkproc'>absent</Value>", "0"},
        {"program running, UseOld", "x", "<Value Name='V' DataType='checkproc' UseOld='1'>sleep</Value>", "1"},
        {"program not running, UseOld", "x", "<Value Name='V' DataType='checkproc' UseOld='1'>absent</Value>", "0"},
        {"no name", nullptr, "<Value DataType='value'>t</Value>", "<undefined>"},
    };
    for (const Case& c : cases) {
        DefaultsEngine engine;
        // The process check finds "sleep" here and does not find "absent". Its rows with UseOld
        // expect "1" or "0" in place of the old "x", so a process check does not honour UseOld.
        engine.runningPrograms.insert("sleep");
        if (c.previous) {
            ASSERT_EQ(engine.SetVariable("V", c.previous), 0);
        }
        // Loading succeeds in the odd rows too: a missing name, an unknown kind or a malformed
        // condition is not an error for the section as a whole.
        EXPECT_EQ(engine.Load(c.values), 0) << c.label;
        EXPECT_EQ(engine.Value("V"), c.expected) << c.label;
    }
}

// With UseOld, an old value equal to the computed path stays tied to its expression, while one the
// user could have chosen differently is frozen. The comparison ignores the kind of separator:
// C:\Product\app matches C:/Product/app, keeps its backslashes and still has its flag at 1,
// whereas D:\Mine gets 0.
TEST(DefaultValues, AnOldValueKeepsItsRecalculationOnlyWhileItIsTheComputedPath) {
    struct Case {
        const char* previous;
        const char* useOld;
        const char* text;
        const char* value;
        int recalculate;
    };
    const Case cases[] = {
        {nullptr, "1", "C:/Product/app", "C:/Product/app", 1},
        {"C:\\Product\\app", "1", "C:/Product/app", "C:\\Product\\app", 1},
        {"D:\\Mine", "1", "C:/Product/app", "D:\\Mine", 0},
        {"D:\\Mine", "0", "C:/Product/app", "C:/Product/app", 1},
    };
    for (const Case& c : cases) {
        DefaultsEngine engine;
        // A null previous value leaves DIR undefined, which differs from setting it to an empty
        // text.
        if (c.previous) engine.SetVariable("DIR", c.previous);
        ASSERT_EQ(engine.Load(std::string("<Value Name='DIR' DataType='value' Recalculate='1' UseOld='") + c.useOld +
                              "'>" + c.text + "</Value>"),
                  0);
        const VariableRecord& record = engine.Record("DIR");
        // The first case streams a null pointer; gtest prints that as "(null)", so the message is
        // valid there too.
        EXPECT_EQ(record.value, c.value) << c.previous;
        // The default and the expression come from the description in all four cases, even where
        // the old value wins.
        EXPECT_EQ(record.defaultValue, c.text);
        EXPECT_EQ(record.expression, c.text);
        EXPECT_EQ(record.recalculate, c.recalculate) << c.previous;
    }
}

// A built-in name, an empty name and a null name are all refused with -1. Defining D a second time
// succeeds but only replaces its default: the value stays "first" while the default becomes
// "second".
TEST(DefaultValues, DefinitionsRefuseBuiltInAndEmptyNames) {
    DefaultsEngine engine;
    EXPECT_EQ(engine.SetVariableDefinition("TEMP_DIR", "x", nullptr, 0, nullptr), -1);
    EXPECT_EQ(engine.SetVariableDefinition("", "x", nullptr, 0, nullptr), -1);
    EXPECT_EQ(engine.DefineVariable(nullptr, "x"), -1);
    ASSERT_EQ(engine.DefineVariable("D", "first"), 0);
    ASSERT_EQ(engine.DefineVariable("D", "second"), 0);
    EXPECT_EQ(engine.Value("D"), "first");
    EXPECT_EQ(engine.Record("D").defaultValue, "second");
}

// Fixture with a small registry that is filled again for every test. A lookup that yields
// "fallback" took the Default attribute, since no stored value has that text.
class RegistryDefaults : public TempPlatformRoot {
protected:
    void SetUp() override {
        // The base class comes first because the values below are written through the current
        // platform.
        TempPlatformRoot::SetUp();
        using plat::RegistryRoot;
        const std::string test = "SOFTWARE\\Kavo\\Test";
        putRegistryValue(RegistryRoot::localMachine, test, "Sz", plat::kRegSz, wideBytes("plain text \xC3\xA9"));
        // Stored with its reference unexpanded; the reader is expected to hand back %TEMP%\x
        // unchanged.
        putRegistryValue(RegistryRoot::localMachine, test, "Expand", plat::kRegExpandSz, wideBytes("%TEMP%\\x"));
        putRegistryValue(RegistryRoot::localMachine, test, "Dword", plat::kRegDword, dwordBytes(255));
        // This value and the next have bit 31 set. They would come out wrong if the reader treated
        // the number as signed while formatting it.
        putRegistryValue(RegistryRoot::localMachine, test, "Big", plat::kRegDword, dwordBytes(0xFFFFFFFF));
        putRegistryValue(RegistryRoot::localMachine, test, "Top", plat::kRegDword, dwordBytes(0x80000000));
        // The first byte is below 0x10 and so shows whether a leading zero is written: the
        // expected text is 01abff, not 1abff.
        putRegistryValue(RegistryRoot::localMachine, test, "Bin", plat::kRegBinary, {0x01, 0xAB, 0xFF});
        // Two strings, "a" and "b", each with its own zero unit, and one more zero unit that
        // closes the list. The reader has no text for this type and falls back to the default.
        putRegistryValue(RegistryRoot::localMachine, test, "Multi", plat::kRegMultiSz,
                         {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
        putRegistryValue(RegistryRoot::localMachine, test, "Q", plat::kRegQword, {1, 0, 0, 0, 0, 0, 0, 0});
        putRegistryValue(RegistryRoot::localMachine, test, nullptr, plat::kRegSz, wideBytes("unnamed"));
        putRegistryValue(RegistryRoot::currentUser, "Software\\Kavo", "Name", plat::kRegSz, wideBytes("cu"));
        putRegistryValue(RegistryRoot::users, ".DEFAULT\\Kavo", "Name", plat::kRegSz, wideBytes("users"));
        // Stored under the local machine root but read back through HKEY_CLASSES_ROOT with the key
        // .kavo, so that root has to lead here.
        putRegistryValue(RegistryRoot::localMachine, "Software\\Classes\\.kavo", nullptr, plat::kRegSz,
                         wideBytes("kavofile"));
        for (const char* sdk : {"SDK2", "SDK3"})
            putRegistryValue(RegistryRoot::localMachine, std::string("SOFTWARE\\Orvik\\") + sdk + "\\Setup", "Path",
                             plat::kRegSz, wideBytes(sdk));
        // Written last, yet the pattern with a whole-segment wildcard finds it before SDK2 and
        // SDK3. Matches therefore come in the store's order and not in the order of creation.
        putRegistryValue(RegistryRoot::localMachine, "SOFTWARE\\Orvik\\Other\\Setup", "Path", plat::kRegSz,
                         wideBytes("other"));
    }

    struct Case {
        const char* label;
        const char* attributes;  // of a registry Value named V
        const char* text;
        const char* expected;
    };

    // Loads one Value named V and compares the outcome. The attributes and the text are pasted
    // into XML unescaped, with single quotes around the kind. A previous value, if given, is
    // recorded before loading so that UseOld has something to keep.
    static void check(const Case& c, const char* previous = nullptr, const char* dataType = "registry") {
        DefaultsEngine engine;
        if (previous) engine.SetVariable("V", previous);
        ASSERT_EQ(engine.Load(std::string("<Value Name='V' DataType='") + dataType + "' " + c.attributes + ">" +
                              c.text + "</Value>"),
                  0);
        EXPECT_EQ(engine.Value("V"), c.expected) << c.label;
    }
};

TEST_F(RegistryDefaults, EachTypeAndRootReadsAsText) {
    // The Default makes a failed lookup visible: without it, a missing value would leave V
    // undefined.
    const char* lm = "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Kavo\\Test' Default='fallback'";
    // Points that are easy to miss: root names match in either case but the short form HKLM is not
    // accepted, although its key exists. SOFTWARE//Kavo/\Test reaches the same key as single
    // backslashes. Without a RegKey the second pass does nothing, so V stays at its empty
    // pre-defined value and even the Default is not applied.
    const Case cases[] = {
        {"REG_SZ", lm, "Sz", "plain text \xC3\xA9"},
        {"REG_EXPAND_SZ keeps its references", lm, "Expand", "%TEMP%\\x"},
        {"REG_DWORD in upper-case hexadecimal", lm, "Dword", "FF"},
        {"REG_DWORD with every bit set", lm, "Big", "FFFFFFFF"},
        {"REG_DWORD with the top bit set", lm, "Top", "80000000"},
        {"REG_BINARY in lower-case hexadecimal", lm, "Bin", "01abff"},
        {"REG_MULTI_SZ counts as not found", lm, "Multi", "fallback"},
        {"REG_QWORD counts as not found", lm, "Q", "fallback"},
        {"missing value", lm, "Absent", "fallback"},
        {"no value name: the unnamed value", lm, "", "unnamed"},
        {"missing key", "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Kavo\\None' Default='fallback'", "Sz",
         "fallback"},
        {"either separator, doubled", "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE//Kavo/\\Test'", "Dword", "FF"},
        {"root name without case", "RegPlace='hkey_local_machine' RegKey='SOFTWARE\\Kavo\\Test'", "Dword", "FF"},
        {"short root name", "RegPlace='HKLM' RegKey='SOFTWARE\\Kavo\\Test' Default='fallback'", "Dword", "fallback"},
        {"current user", "RegPlace='HKEY_CURRENT_USER' RegKey='Software\\Kavo'", "Name", "cu"},
        {"users", "RegPlace='HKEY_USERS' RegKey='.DEFAULT\\Kavo'", "Name", "users"},
        {"classes root", "RegPlace='HKEY_CLASSES_ROOT' RegKey='.kavo'", "", "kavofile"},
        {"not found, no default", "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Kavo\\Test'", "Absent",
         "<undefined>"},
        {"no key: only pre-defined", "RegPlace='HKEY_LOCAL_MACHINE' Default='fallback'", "Sz", ""},
    };
    for (const Case& c : cases) check(c);
}

// The second pass reads every kind that begins with "registry" from the
// registry; only the whole word takes the Default attribute instead of the
// text as the first pass's default, and without a Default it pre-defines
// nothing.
TEST_F(RegistryDefaults, TheKindIsMatchedWithoutCaseAndByItsBeginning) {
    // Neither attribute set has a Default, which is what separates the kinds when nothing is
    // found: REGISTRY leaves V undefined, while RegistryValue has already pre-defined it as empty.
    const char* present = "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Kavo\\Test'";
    const char* missing = "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Kavo\\None'";
    const struct {
        const char* dataType;
        Case c;
    } cases[] = {
        {"Registry", {"capital letter", present, "Dword", "FF"}},
        {"REGISTRY", {"whole word, nothing found", missing, "Dword", "<undefined>"}},
        {"RegistryValue", {"longer word", present, "Dword", "FF"}},
        {"RegistryValue", {"longer word, nothing found", missing, "Dword", ""}},
    };
    for (const auto& kind : cases) check(kind.c, nullptr, kind.dataType);
}

TEST_F(RegistryDefaults, TheDefaultReplacesARecordedValueUnlessUseOldHolds) {
    const char* missing = "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Kavo\\None' Default='fallback'";
    // Without UseOld the first pass empties "recorded", and the failed lookup then puts the
    // Default in its place.
    check({"recorded value emptied first", missing, "Sz", "fallback"}, "recorded");
    check(
        {"recorded value kept",
         "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Kavo\\None' Default='fallback' UseOld='1'", "Sz", "recorded"},
        "recorded");
    // The key and the value exist here and would give FF, so UseOld wins over a successful lookup
    // as well as over the Default.
    check({"found value under UseOld",
           "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Kavo\\Test' Default='fallback' UseOld='1'", "Dword",
           "recorded"},
          "recorded");
}

TEST_F(RegistryDefaults, WildcardKeysTryEveryMatchInTheStoresOrder) {
    // The preferred key is tried before the pattern, and if it is missing the search goes on with
    // the pattern as usual. A lower-case sdk* matches nothing because the text before the wildcard
    // is compared with case. In the row with two wildcards only Orvik has an SDK3 subkey, so the
    // other matches of the first wildcard lead nowhere. A wildcard in the first segment is not
    // expanded.
    const Case cases[] = {
        {"first match", "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Orvik\\SDK*\\Setup'", "Path", "SDK2"},
        {"preferred key first",
         "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Orvik\\SDK*\\Setup' "
         "PreferredKey='SOFTWARE\\Orvik\\SDK3\\Setup'",
         "Path", "SDK3"},
        {"missing preferred key",
         "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Orvik\\SDK*\\Setup' PreferredKey='SOFTWARE\\None'", "Path",
         "SDK2"},
        {"prefix compared with case",
         "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Orvik\\sdk*\\Setup' Default='fallback'", "Path", "fallback"},
        {"whole segment", "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\Orvik\\*\\Setup'", "Path", "other"},
        {"two wildcards", "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFTWARE\\*\\SDK3\\Set*'", "Path", "SDK3"},
        {"wildcard in the first segment",
         "RegPlace='HKEY_LOCAL_MACHINE' RegKey='SOFT*\\Orvik\\SDK2\\Setup' Default='fallback'", "Path", "fallback"},
        {"unknown root", "RegPlace='HKEY_NONE' RegKey='SOFTWARE\\Orvik\\SDK*\\Setup' Default='fallback'", "Path",
         "fallback"},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(RegistryDefaults, ACandidateKeyTooLongForItsRecordIsDroppedNotCut) {
    // Cut to 511 characters, the candidate would name this other key. Its
    // levels stay within the registry's 255 characters.
    const std::string parent = "SOFTWARE\\Long\\" + std::string(20, 'B') + "\\";
    // The parent is 14 + 20 + 1 = 35 characters and this part is 240 + 1 + 239 = 480, so the full
    // candidate has 515 characters, four more than 511.
    const std::string below = std::string(240, 'y') + "\\" + std::string(239, 'y');
    // Takes 511 - 35 = 476 characters of the lower part, which leaves a last level of 235 letters
    // instead of 239: a valid key with a different name.
    const std::string cutPath = parent + below.substr(0, 511 - parent.size());
    // Storing this key also creates the level of twenty B's, which the wildcard needs in order to
    // produce a candidate at all. If the candidate were cut, the lookup would return "wrong key"
    // instead of the default.
    putRegistryValue(plat::RegistryRoot::localMachine, cutPath, "Path", plat::kRegSz, wideBytes("wrong key"));
    // The pattern itself has only 496 characters and fits. It is the replacement of the wildcard
    // by twenty letters that makes the candidate too long.
    const std::string pattern = "SOFTWARE\\Long\\*\\" + below;
    const std::string attributes = "RegPlace='HKEY_LOCAL_MACHINE' RegKey='" + pattern + "' Default='fallback'";
    check({"long candidate", attributes.c_str(), "Path", "fallback"});
}

// A registry whose every key has fanOut subkeys "K0", "K1", ...; only the
// keys in holders hold a value (their own path).
class WideRegistry : public plat::Registry {
public:
    uint32_t fanOut = 3;
    std::set<std::string> holders;
    std::map<std::string, int> queries;
    std::vector<std::string> queryOrder;

    // The subkey replaces the path and is not joined to the parent's, so the recorded paths are
    // right only if callers open keys by their full path from the root. Opening succeeds for any
    // name, so only queryValue tells whether a key holds something.
    int openKey(const plat::RegistryKey& parent, const char* subkey, uint32_t access, plat::RegistryKey& key) override {
        key = plat::RegistryKey{parent.root, subkey ? subkey : "", access};
        return 0;
    }
    // The store cannot be written: this and the other modifying calls return a nonzero result and
    // change nothing.
    int createKey(const plat::RegistryKey&, const char*, uint32_t, plat::RegistryKey&, int&) override { return 5; }
    int writeKey(const plat::RegistryKey&, const char*, uint32_t, const std::vector<plat::RegistryValue>&,
                 plat::RegistryKey&, int&) override {
        return 5;
    }
    int queryValue(const plat::RegistryKey& key, const char*, uint32_t& type, void* data, uint32_t& size) override {
        // Counted before the check for a value, so that failed lookups appear in the records too.
        ++queries[key.path];
        queryOrder.push_back(key.path);
        if (!holders.count(key.path)) return 2;
        const std::vector<unsigned char> bytes = wideBytes(key.path);
        // A buffer that is too small is refused before anything is copied; data, size and type
        // stay as the caller set them.
        if (size < bytes.size()) return 234;
        std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(data));
        size = static_cast<uint32_t>(bytes.size());
        type = plat::kRegSz;
        return 0;
    }
    int queryDefaultValue(const plat::RegistryKey&, const char*, void*, uint32_t&) override { return 2; }
    int queryInfo(const plat::RegistryKey&, plat::RegistryKeyInfo& info) override {
        // Fails the test but still answers plausibly, so the search runs on and the remaining
        // checks give their results. enumKey does the same.
        ADD_FAILURE() << "a search lists a key's subkeys at once";
        info.subkeys = fanOut;
        return 0;
    }
    int setValue(const plat::RegistryKey&, const char*, uint32_t, const void*, uint32_t) override { return 5; }
    int deleteValue(const plat::RegistryKey&, const char*) override { return 5; }
    int deleteKey(const plat::RegistryKey&, const char*) override { return 5; }
    int enumKey(const plat::RegistryKey&, uint32_t index, std::string& name) override {
        ADD_FAILURE() << "a search lists a key's subkeys at once";
        if (index >= fanOut) return 259;
        name = "K" + std::to_string(index);
        return 0;
    }
    // Lists the children in numeric order, K0, K1, K2, which defines the order a search is
    // expected to follow. The output is cleared first, so names from an earlier listing do not
    // remain.
    int enumKeys(const plat::RegistryKey& key, std::vector<std::string>& names) override {
        ++listings[key.path];
        names.clear();
        for (uint32_t i = 0; i < fanOut; ++i) names.push_back("K" + std::to_string(i));
        return 0;
    }
    int enumValue(const plat::RegistryKey&, uint32_t, std::string&, uint32_t&, std::vector<unsigned char>&) override {
        return 259;
    }

    // How often each key's subkeys were listed at once.
    std::map<std::string, int> listings;
};

// Replaces only the registry and leaves file access to the Linux platform. The registry is
// borrowed, so it must outlive this object.
class RegistryPlatform : public plat::Platform {
public:
    explicit RegistryPlatform(plat::Registry& registry) : registry_(registry) {}
    plat::Files& files() override { return plat::linuxPlatform().files(); }
    plat::Registry& registry() override { return registry_; }

private:
    plat::Registry& registry_;
};

TEST(RegistryWildcards, CandidatesAreTriedOnceEachInEnumerationOrder) {
    WideRegistry registry;
    // Two keys hold a value, so the result shows which is reached first.
    registry.holders = {"R\\K1\\K2\\V", "R\\K2\\K0\\V"};
    RegistryPlatform platform(registry);
    // Must be in place before the search, which finds its registry through the current platform.
    plat::ScopedPlatform scope(platform);
    DefaultsEngine engine;
    char out[64] = {};
    // With three children per key the two wildcards give nine candidates. The last segment varies
    // fastest, so the first holder is the sixth candidate and the remaining three are not queried.
    ASSERT_EQ(engine.FindRegistryValue("HKEY_LOCAL_MACHINE", "R\\*\\K*\\V", "Path", out, sizeof out, nullptr, '*'), 0);
    EXPECT_STREQ(out, "R\\K1\\K2\\V");
    const std::vector<std::string> expected = {"R\\K0\\K0\\V", "R\\K0\\K1\\V", "R\\K0\\K2\\V",
                                               "R\\K1\\K0\\V", "R\\K1\\K1\\V", "R\\K1\\K2\\V"};
    EXPECT_EQ(registry.queryOrder, expected);
    // R\K2 is listed although no key below it is queried, so a hit does not shorten the listing. A
    // count of 1 per key shows that a listing is not repeated for each candidate.
    const std::map<std::string, int> listedOnce = {{"R", 1}, {"R\\K0", 1}, {"R\\K1", 1}, {"R\\K2", 1}};
    EXPECT_EQ(registry.listings, listedOnce);

    registry.queryOrder.clear();
    // A wildcard in the first segment is rejected with its own result, 1, and without a single
    // query.
    EXPECT_EQ(engine.FindRegistryValue("HKEY_LOCAL_MACHINE", "*\\V", "Path", out, sizeof out, nullptr, '*'), 1);
    EXPECT_TRUE(registry.queryOrder.empty());
}

TEST(RegistryWildcards, AtMostTenThousandCandidatesAreTried) {
    WideRegistry registry;
    // Twice the limit, so the pattern below has 20000 candidates and the search has to stop
    // halfway.
    registry.fanOut = 20000;
    RegistryPlatform platform(registry);
    plat::ScopedPlatform scope(platform);
    DefaultsEngine engine;
    char out[64] = {};
    EXPECT_EQ(engine.FindRegistryValue("HKEY_LOCAL_MACHINE", "R\\*\\V", "Path", out, sizeof out, nullptr, '*'), 2);
    // The map counts distinct paths and the vector counts calls; equal sizes mean that no
    // candidate was tried twice.
    EXPECT_EQ(registry.queries.size(), 10000u);
    EXPECT_EQ(registry.queryOrder.size(), 10000u);
    EXPECT_TRUE(engine.log.contains("WARNING: Registry key search stopped at 10000 candidate keys\r\n"));
}

TEST(RegistryValueText, ValuesThatDoNotFitOrHaveNoTextFail) {
    struct Case {
        const char* label;
        uint32_t type;
        std::vector<uint8_t> data;
        int outSize;
        int result;
        const char* text;  // null: the buffer is not looked at
    };
    // Three bytes need six digits and a terminator, so seven characters suffice and six fail,
    // leaving an empty text. Text data is bounded by its length and needs no terminator of its
    // own. In the row with E9, "a" takes one byte, the next character two and the terminator one;
    // with room for three, the whole character is dropped rather than split.
    const Case cases[] = {
        {"binary filling the buffer", plat::kRegBinary, {1, 2, 3}, 7, 0, "010203"},
        {"binary one byte too long", plat::kRegBinary, {1, 2, 3}, 6, -1, ""},
        {"text without its NUL", plat::kRegSz, {'a', 0, 'b', 0}, 16, 0, "ab"},
        {"text cut at a character", plat::kRegSz, {'a', 0, 0xE9, 0}, 3, 0, "a"},
        {"dword of three bytes", plat::kRegDword, {1, 2, 3}, 16, -1, nullptr},
        {"no data", plat::kRegSz, {}, 16, -1, nullptr},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that an expected empty text proves the function cleared the buffer.
        // No case passes an outSize above these 16 bytes.
        char out[16] = "untouched";
        EXPECT_EQ(
            Installer::RegistryValueToText(out, c.outSize, c.data.data(), static_cast<int>(c.data.size()), c.type),
            c.result)
            << c.label;
        if (c.text) {
            EXPECT_STREQ(out, c.text) << c.label;
        }
    }
}

class LogFileDefaults : public TempPlatformRoot {
protected:
    // Returns the path for use in attributes or fopen. The loops below reuse one name for several
    // cases, so writeFile must replace the old content, not add to it.
    std::string writeLog(const std::string& name, const std::string& content) {
        const std::string path = work() + "/" + name;
        writeFile(path, content);
        return path;
    }
};

TEST_F(LogFileDefaults, InstallVarsComeFromTheOtherApplicationsLog) {
    // The log's first line holds a path that contains the word NUMVARS.
    const std::string log = writeLog("other.log",
                                     "C:\\NUMVARS\\uninst\\install.xml\r\nC:\\backup.bin\r\nNUMVARS\t2\r\n"
                                     "VAR\tDIR\tC:\\Other\r\nVAR\tEMPTY\t\r\n");
    // A line far longer than any variable is one line, and too long to use.
    const std::string longLog =
        writeLog("long.log", "NUMVARS\t2\r\nVAR\tHUGE\t" + std::string(5000, 'x') + "\r\nVAR\tAFTER\tfound\r\n");
    struct Case {
        const char* attributes;
        const char* text;
        const char* expected;
    };
    // The application name is compared without case: the second row finds EMPTY, whose empty value
    // counts as found and keeps the Default out. A missing variable gives the Default, or an empty
    // text if there is none. Without an AppName there is no lookup, so the Default is not used
    // either. The 5000-character HUGE is skipped, but AFTER on the next line is still found.
    const Case cases[] = {
        {"AppName='Other Product'", "DIR", "C:\\Other"},
        {"AppName='other product' Default='d'", "EMPTY", ""},
        {"AppName='Other Product' Default='d'", "MISSING", "d"},
        {"AppName='Other Product'", "MISSING", ""},
        {"AppName='Not Installed' Default='d'", "DIR", "d"},
        {"AppName='No Log' Default='d'", "DIR", "d"},
        {"Default='d'", "DIR", ""},
        {"AppName='Long Product' Default='d'", "AFTER", "found"},
        {"AppName='Long Product' Default='d'", "HUGE", "d"},
    };
    for (const Case& c : cases) {
        DefaultsEngine engine;
        engine.installedApps = {{"Other Product", log}, {"No Log", ""}, {"Long Product", longLog}};
        ASSERT_EQ(engine.Load(std::string("<Value Name='V' DataType='installvar' ") + c.attributes + ">" + c.text +
                              "</Value>"),
                  0);
        EXPECT_EQ(engine.Value("V"), c.expected) << c.attributes << " " << c.text;
    }
}

TEST_F(LogFileDefaults, LogVariablesAreReadWhateverTheLineLength) {
    // A name of this length is refused as a format error, while the two long values below are read
    // in full: the limit applies to names, not to values or lines.
    const std::string longName(1024, 'N');
    const std::string longValue(1560, 'v');
    const std::string hugeValue(100 * 1024, 'h');
    struct Case {
        const char* label;
        std::string content;
        int result;
        std::map<std::string, std::string> variables;
        const char* logged;  // null: nothing
    };
    // Doubled backslashes in a value are reduced to one, blanks at the end of a line are dropped,
    // and the count may be hexadecimal. NUMVARS counts only at the start of a line. A malformed
    // line uses up one of the announced lines and makes the result 1, but reading goes on: with a
    // count of 2, "garbage" is logged and A is still stored.
    const Case cases[] = {
        {"written by printf",
         "a\r\nb\r\nNUMVARS\t2\r\nVAR\tA\t1\r\nVAR\tB\tC:\\\\x\r\n",
         0,
         {{"A", "1"}, {"B", "C:\\x"}},
         nullptr},
        {"hexadecimal count and trailing blanks",
         "NUMVARS\t0x2\r\nVAR\tA\tx  \r\nVAR\tB\ty\t\r\n",
         0,
         {{"A", "x"}, {"B", "y"}},
         nullptr},
        {"NUMVARS inside an earlier line",
         "C:\\NUMVARS\\install.xml\r\nNUMVARS\t1\r\nVAR\tA\t1\r\n",
         0,
         {{"A", "1"}},
         nullptr},
        {"empty value", "NUMVARS\t2\r\nVAR\tE\t\r\nVAR\tA\t1\r\n", 0, {{"E", ""}, {"A", "1"}}, nullptr},
        {"malformed line",
         "NUMVARS\t2\r\ngarbage\r\nVAR\tA\t1\r\n",
         1,
         {{"A", "1"}},
         "ERROR: Format error in variable format in log file (Read buff: garbage)\r\n"},
        {"100 KB value",
         "NUMVARS\t2\r\nVAR\tH\t" + hugeValue + "\r\nVAR\tA\t1\r\n",
         0,
         {{"H", hugeValue}, {"A", "1"}},
         nullptr},
        {"name too long",
         "NUMVARS\t1\r\nVAR\t" + longName + "\tx\r\n",
         1,
         {{longName, "<undefined>"}},
         "ERROR: Format error"},
        {"value past a path's length", "NUMVARS\t1\r\nVAR\tL\t" + longValue + "\r\n", 0, {{"L", longValue}}, nullptr},
    };
    for (const Case& c : cases) {
        DefaultsEngine engine;
        FILE* file = std::fopen(writeLog("action.log", c.content).c_str(), "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(engine.ReadLogVariables(file), c.result) << c.label;
        // The reader leaves the file open, so closing it stays with the caller.
        std::fclose(file);
        // The expected map may hold the undefined marker, which checks that the refused long name
        // created no variable.
        for (const auto& [name, value] : c.variables) EXPECT_EQ(engine.Value(name.c_str()), value) << c.label;
        if (c.logged) {
            // The failure message shows only the first 300 characters, since a log can quote very
            // long lines.
            EXPECT_TRUE(engine.log.contains(c.logged)) << c.label << "\n" << engine.log.text().substr(0, 300);
        } else {
            EXPECT_EQ(engine.log.text(), "") << c.label;
        }
    }
}

TEST_F(LogFileDefaults, EveryLogReadingErrorHasItsText) {
    struct Case {
        const char* content;
        const char* error;
    };
    // A space after NUMVARS instead of a tab is reported as an unreadable number, not as a missing
    // one, so the word alone marks the line. The last row announces three variables and supplies
    // two, which ends in the error about the end of the file.
    const Case cases[] = {
        {"line 1\r\nline 2\r\n", "ERROR: No variable number found in the provided log file!"},
        {"NUMVARS\tmany\r\n", "ERROR: Error parsing the number of variables in log file!"},
        {"NUMVARS 2\r\n", "ERROR: Error parsing the number of variables in log file!"},
        {"NUMVARS\t3\r\nVAR\tA\t1\r\nVAR\tB\t2\r\n", "ERROR: Encountered EOF before expected number of variables (3)!"},
    };
    for (const Case& c : cases) {
        DefaultsEngine engine;
        FILE* file = std::fopen(writeLog("action.log", c.content).c_str(), "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(errorOf([&] { engine.ReadLogVariables(file); }), c.error) << c.content;
        std::fclose(file);
    }

    // Variables are stored as they are read, so the two that precede the unexpected end remain
    // defined after the exception.
    DefaultsEngine engine;
    FILE* file = std::fopen(writeLog("short.log", cases[3].content).c_str(), "rb");
    EXPECT_NE(errorOf([&] { engine.ReadLogVariables(file); }), "<no error>");
    std::fclose(file);
    EXPECT_EQ(engine.Value("A"), "1");
    EXPECT_EQ(engine.Value("B"), "2");

    EXPECT_EQ(errorOf([&] { engine.ReadLogVariables(nullptr); }),
              "ERROR: Invalid file handle for reading values from log!");
    // A pipe cannot seek, so it makes the rewind at the start of reading fail. The write end is
    // closed first; a read would then meet the end of the data instead of blocking.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FILE* pipe = ::fdopen(ends[0], "rb");
    ::close(ends[1]);
    EXPECT_EQ(errorOf([&] { engine.ReadLogVariables(pipe); }),
              "ERROR: The file handle for reading values from log could not be reset!");
    // Closing the stream also closes the read end, which fdopen handed over to it.
    std::fclose(pipe);
}

TEST_F(LogFileDefaults, ThePreviousInstallationsLogIsFoundThroughItsUninstallEntry) {
    const std::string log = writeLog("install.log", "x.xml\r\nb.bin\r\nNUMVARS\t1\r\nVAR\tDIR\tC:\\Old\r\n");
    struct Case {
        const char* product;  // null: a description without a full name
        const char* registeredLog;
        const char* error;
    };
    // Kept in a named string because the table below stores a pointer into it.
    const std::string missing = work() + "/missing.log";
    // The rows fail one step later each time: no product name, no registered log, a log that
    // cannot be opened, and finally success. The null error in the third row stands for a message
    // that contains the path and is built in the loop.
    const Case cases[] = {
        {nullptr, nullptr, "ERROR: Obtaining app name"},
        {"Kavo Product", nullptr, "ERROR: Obtaining actionlog filename (Kavo Product)"},
        {"Kavo Product", missing.c_str(), nullptr},
        {"Kavo Product", log.c_str(), "<no error>"},
    };
    for (const Case& c : cases) {
        DefaultsEngine engine;
        if (c.product) engine.Describe("");
        if (c.registeredLog) engine.installedApps["Kavo Product"] = c.registeredLog;
        const std::string expected = c.error ? c.error : "ERROR: Opening action file (" + missing + ")";
        // A null file name makes the engine look the log up through its product name and the
        // uninstall entry.
        EXPECT_EQ(errorOf([&] { engine.ReadPreviousInstallVariables(nullptr); }), expected);
    }
    DefaultsEngine engine;
    // With an explicit path no lookup is needed: this engine has neither a description nor a
    // registered application.
    EXPECT_EQ(engine.ReadPreviousInstallVariables(log.c_str()), 0);
    EXPECT_EQ(engine.Value("DIR"), "C:\\Old");
}

// Python's own XML writer supplies the declaration and writes the ampersand as an entity, so the
// reader must cope with both. The root of a configuration file is DefValues itself, without the
// description around it.
TEST_F(LogFileDefaults, AConfigurationFileWrittenByPythonOverridesTheDescription) {
    const std::string config = work() + "/c.xml";
    const ProgramRun python =
        runProgram({"python3", "-c",
                    "import sys, xml.etree.ElementTree as E\n"
                    "r = E.Element('DefValues')\n"
                    "v = E.SubElement(r, 'Value', Name='INSTALLDIR', DataType='value'); v.text = '/tmp/x & y'\n"
                    "E.SubElement(r, 'Value', Name='EXTRA', DataType='value').text = '1'\n"
                    "E.ElementTree(r).write(sys.argv[1], encoding='utf-8', xml_declaration=True)\n",
                    config},
                   work());
    ASSERT_EQ(python.exitCode, 0) << python.err;
    DefaultsEngine engine;
    engine.configFile = config;
    // INSTALLDIR is in both sources and must take the file's value, EXTRA exists only in the file,
    // and KEEP only here, so the file adds to the description and does not replace it.
    engine.Describe(
        "<DefValues><Value Name='INSTALLDIR' DataType='value'>/opt/default</Value>"
        "<Value Name='KEEP' DataType='value'>kept</Value></DefValues>");
    ScriptedUI ui;
    EXPECT_EQ(engine.LoadDefaultValues(&ui), 0);
    EXPECT_EQ(engine.Value("INSTALLDIR"), "/tmp/x & y");
    EXPECT_EQ(engine.Value("EXTRA"), "1");
    EXPECT_EQ(engine.Value("KEEP"), "kept");
    // A successful load shows the user nothing.
    EXPECT_TRUE(ui.journal.empty());
}

TEST_F(LogFileDefaults, AConfigurationFileThatCannotBeUsedEndsTheDefaults) {
    const std::string missing = work() + "/missing.xml";
    const std::string other = writeLog("other.xml", "<Settings><Value Name='A' DataType='value'>1</Value></Settings>");
    const std::string messageBox = "ShowMessageBox \"Error loading configuration file \"" + missing +
                                   "\" (2). Installation cannot continue.\" 1 -> 1";
    struct Case {
        const char* label;
        std::string configFile;
        bool uninstalling;
        bool describedDefaults;
        int result;
        std::vector<std::string> journal;
    };
    // Only a file that cannot be loaded brings up a message; one with a different root element
    // fails silently. Uninstalling ignores the configuration file, so the same missing path does
    // no harm there. In the last row the file is missing too but no message appears, so the
    // description's own DefValues are checked before the file is opened.
    const Case cases[] = {
        {"missing file", missing, false, true, -1, {messageBox}},
        {"no DefValues in the file", other, false, true, -1, {}},
        {"uninstalling", missing, true, true, 0, {}},
        {"no DefValues in the description", missing, false, false, -1, {}},
    };
    for (const Case& c : cases) {
        DefaultsEngine engine;
        engine.configFile = c.configFile;
        if (c.uninstalling) engine.SetUninstalling();
        engine.Describe(c.describedDefaults ? "<DefValues><Value Name='A' DataType='value'>0</Value></DefValues>" : "");
        ScriptedUI ui;
        EXPECT_EQ(engine.LoadDefaultValues(&ui), c.result) << c.label;
        EXPECT_EQ(ui.journal, c.journal) << c.label;
    }
}

}  // namespace
}  // namespace default_values_test
