/*
 * Takes an uninstall entry through its life: written from a product description, looked up, saved
 * as text, removed, and used to start the uninstaller it names. The fixture loads a small XML
 * description into a test engine, and the tests compare the engine's answers with the registry,
 * which they read through a separate program or seed directly. Scoped faults make a chosen system
 * call fail, to show what is left in the store and what is reported. A second fixture puts a shell
 * script in the uninstaller's place; the script sets named events and leaves files behind, from
 * which the tests read how it was started.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "operations/windows/uninstall_entry.h"
#include "platform/events.h"
#include "platform/install_lock.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/system_call.h"
#include "platform/utf16.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace uninstall_entry_test {
namespace {

namespace fs = std::filesystem;

// Holds neither a root nor a closing backslash: users put "HKLM\\" or a root key in front and add
// "\\" and the entry's name behind.
const std::string kUninstallEntriesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Each field is a whole element with its tags, so setting one to "" drops the element from the
// description instead of leaving it there empty.
struct ProductTexts {
    std::string uninstallCommand = "<UninstallCmd>[INSTALLDIR]\\uninst.exe</UninstallCmd>";
    std::string website = "<Website>https://kavo.example/</Website>";
    // The third part of the version: with the fixed 3 and 1 it gives "3.1.7".
    std::string minestVersion = "<MinestVersion>7</MinestVersion>";
};

std::string describeProduct(const ProductTexts& texts) {
    return "<?xml version='1.0'?><OrvikGroupInstallation>"
           "<ProductDesc><Fullname>Kavo Viewer</Fullname><MajorVersion>3</MajorVersion>"
           "<MinorVersion>1</MinorVersion>" +
           texts.minestVersion + texts.website +
           "</ProductDesc>"
           "<Installation><Uninstall><InstallLogFile>[INSTALLDIR]\\kavouninst.log</InstallLogFile>" +
           texts.uninstallCommand +
           "</Uninstall></Installation>"
           "<DefValues><Value Name='INSTALLDIR' DataType='value'>C:\\Kavo</Value></DefValues>"
           "<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs></OrvikGroupInstallation>";
}

class UninstallEntry : public TempPlatformRoot {
protected:
    // The ASSERT macros return from the function they stand in, so this must return void, and a
    // failure ends only this helper, not the test that called it.
    void load(const ProductTexts& texts = {}) {
        ASSERT_EQ(wini.Load(describeProduct(texts)), 0) << wini.engineLog.text();
    }

    // The entry as "standin reg query" lists it: empty when there is none.
    std::string queryEntry(const std::string& name) {
        // A separate process does the reading, so the text shows what reached the store and not
        // what this process holds in memory. A nonzero exit gives the empty text whatever its
        // reason.
        const ProgramRun run =
            runProgram({STANDIN_PATH, "reg", "query", "HKLM\\" + kUninstallEntriesKey + "\\" + name}, work());
        return run.exitCode == 0 ? run.out : "";
    }

    // Writes an entry's "UninstallString" straight into the store.
    void seedUninstallString(const std::string& name, const std::string& text, uint32_t type = plat::kRegSz) {
        plat::Registry& registry = plat::current().registry();
        plat::RegistryKey key;
        int disposition = 0;
        ASSERT_EQ(registry.createKey(plat::rootKey(plat::RegistryRoot::localMachine),
                                     (kUninstallEntriesKey + "\\" + name).c_str(), plat::kKeyWrite, key, disposition),
                  0);
        std::u16string wide;
        ASSERT_TRUE(plat::utf8ToUtf16(text, wide));
        // The size is in bytes and counts the closing null: "earlier.exe" has 11 characters, so
        // (11 + 1) * 2 = 24 bytes are written.
        ASSERT_EQ(registry.setValue(key, "UninstallString", type, wide.c_str(),
                                    static_cast<uint32_t>((wide.size() + 1) * sizeof(char16_t))),
                  0);
    }

    TestWini wini;
};

// The steps build on each other: the entry is registered once, then read, found, removed, and
// looked for again after it is gone.
TEST_F(UninstallEntry, TheEntryHoldsItsSixValuesInOrderAndCanBeFoundAndRemoved) {
    load();
    EXPECT_EQ(wini.RegisterApplication(), 1);
    // The whole listing is compared, so an extra, missing or moved value fails too. The icon is
    // the quoted command; the uninstall string joins that command, the log file and the full name,
    // each in its own quotes. The publisher is the one value that the loaded description does not
    // supply.
    EXPECT_EQ(queryEntry("Kavo Viewer"),
              "\nHKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Viewer\n"
              "    DisplayIcon    REG_SZ    \"C:\\Kavo\\uninst.exe\"\n"
              "    DisplayName    REG_SZ    Kavo Viewer\n"
              "    DisplayVersion    REG_SZ    3.1.7\n"
              "    HelpLink    REG_SZ    https://kavo.example/\n"
              "    Publisher    REG_SZ    Orvik Software Ltd\n"
              "    UninstallString    REG_SZ    \"C:\\Kavo\\uninst.exe\" -uninstall=\"C:\\Kavo\\kavouninst.log\" "
              "-uninstallApp=\"Kavo Viewer\"\n\n");
    char logPath[1560] = {};
    EXPECT_EQ(wini.GetUninstallLogPath("Kavo Viewer", logPath, sizeof logPath), 1);
    EXPECT_STREQ(logPath, "C:\\Kavo\\kavouninst.log");
    // A null name stands for the loaded product's own full name.
    EXPECT_EQ(wini.IsApplicationInstalled(nullptr), 1);
    // Names match without regard to case but only as a whole: "kavo viewer" finds the entry, while
    // the leading part "Kavo" does not.
    EXPECT_EQ(wini.IsApplicationInstalled("kavo viewer"), 1);
    EXPECT_EQ(wini.IsApplicationInstalled("Kavo"), 0);
    EXPECT_EQ(wini.UnregisterApplication("Kavo Viewer"), 1);
    EXPECT_EQ(wini.IsApplicationInstalled(nullptr), 0);
    // Gone already, it is no entry left to remove.
    EXPECT_EQ(wini.UnregisterApplication("Kavo Viewer"), 1);
    // The removed entry gives 0, "no log path", although the buffer still holds the path from the
    // earlier call; callers have to go by the result.
    EXPECT_EQ(wini.GetUninstallLogPath("Kavo Viewer", logPath, sizeof logPath), 0);
}

// An entry saved as text, for a run ended part way, reads back as it was,
// whatever its names and data hold; text cut short or of another entry is
// refused.
TEST_F(UninstallEntry, ASavedEntryReadsBackFromItsTextExactly) {
    load();
    ASSERT_EQ(wini.RegisterApplication(), 1);
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    ASSERT_EQ(registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine),
                               (kUninstallEntriesKey + "\\Kavo Viewer").c_str(), plat::kKeyWrite, key),
              0);
    // Bytes that a text of lines could trip over: null, tab, line feed, carriage return, the
    // percent sign, and 0xFF, which no UTF-8 text contains. The value's name also holds spaces and
    // a percent sign.
    const unsigned char odd[] = {0, 9, 10, 13, '%', 0xFF};
    ASSERT_EQ(registry.setValue(key, "Odd name %", plat::kRegBinary, odd, sizeof odd), 0);
    // A value without data is still a value: it has to come back with its name and type and not be
    // dropped.
    ASSERT_EQ(registry.setValue(key, "Empty", plat::kRegBinary, nullptr, 0), 0);
    SavedUninstallEntry saved;
    ASSERT_EQ(SaveUninstallEntry("Kavo Viewer", saved), 0);
    const std::string text = SavedUninstallEntryText(saved);

    SavedUninstallEntry read;
    ASSERT_TRUE(ReadSavedUninstallEntry("Kavo Viewer", text, read));
    EXPECT_EQ(read.name, "Kavo Viewer");
    // The loop indexes both lists by the saved one's size, so a different size has to end the test
    // here.
    ASSERT_EQ(read.values.size(), saved.values.size());
    for (size_t i = 0; i < saved.values.size(); ++i) {
        EXPECT_EQ(read.values[i].name, saved.values[i].name);
        EXPECT_EQ(read.values[i].type, saved.values[i].type);
        EXPECT_EQ(read.values[i].data, saved.values[i].data);
    }
    EXPECT_FALSE(ReadSavedUninstallEntry("Kavo Other", text, read));
    // Losing just the last character is enough for a refusal, so a write that stopped early is not
    // taken for a shorter entry.
    EXPECT_FALSE(ReadSavedUninstallEntry("Kavo Viewer", text.substr(0, text.size() - 1), read));
    EXPECT_FALSE(ReadSavedUninstallEntry("Kavo Viewer", text + "REGPRIOR\tcut\n", read));
    // Empty text is accepted and stands for an entry without values. The variable was filled by
    // the first read, so the next check also shows that no earlier values linger.
    EXPECT_TRUE(ReadSavedUninstallEntry("Kavo Viewer", "", read));
    EXPECT_TRUE(read.values.empty());
}

TEST_F(UninstallEntry, MissingProductTextsDecideWhetherTheEntryIsWritten) {
    // A null helpLink marks a case in which no entry may be written; an empty one asks for a value
    // that is present but empty.
    struct Case {
        const char* name;
        ProductTexts texts;
        int result;
        const char* helpLink;
        const char* version;
    };
    ProductTexts noCommand;
    noCommand.uninstallCommand = "";
    ProductTexts noWebsite;
    noWebsite.website = "";
    ProductTexts noMinest;
    noMinest.minestVersion = "";
    const std::vector<Case> cases = {
        {"without UninstallCmd", noCommand, 0, nullptr, nullptr},
        {"without Website", noWebsite, 1, "", "3.1.7"},
        {"without a whole version", noMinest, 1, "https://kavo.example/", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case has its own engine, so no text of an earlier description can carry over.
        TestWini engine;
        ASSERT_EQ(engine.Load(describeProduct(test.texts)), 0);
        EXPECT_EQ(engine.RegisterApplication(), test.result);
        const std::string entry = queryEntry("Kavo Viewer");
        if (!test.helpLink) {
            EXPECT_EQ(entry, "");
            continue;
        }
        // The newline belongs to the searched text: with an empty helpLink only a value without
        // any data matches, not one that merely begins the line the same way.
        EXPECT_NE(entry.find(std::string("    HelpLink    REG_SZ    ") + test.helpLink + "\n"), std::string::npos)
            << entry;
        EXPECT_NE(entry.find(std::string("    DisplayVersion    REG_SZ    ") + test.version + "\n"), std::string::npos)
            << entry;
        EXPECT_NE(entry.find("UninstallString"), std::string::npos);
        // Removes the entry so that the next case starts from an empty place and cannot pass on
        // this one's values.
        EXPECT_EQ(engine.UnregisterApplication("Kavo Viewer"), 1);
    }
}

// The key and its six values go to the store in one change, so that no run
// ended part way leaves an entry that lists the product wrongly or cannot
// run its uninstall: a failed change leaves the store as it was.
TEST_F(UninstallEntry, TheEntryIsWrittenWholeOrNotAtAll) {
    load();
    {
        // The thousandth rename is never reached, so nothing fails and the object only counts. One
        // rename for the key and six values together shows that they go out as one change.
        plat::ScopedFault counting(plat::Facility::registry, 1000, EIO, "rename");
        EXPECT_EQ(wini.RegisterApplication(), 1);
        EXPECT_EQ(counting.calls(), 1);
    }
    ASSERT_EQ(wini.UnregisterApplication("Kavo Viewer"), 1);
    // nth picks which of the run's calls of that name fails. Both second fsync cases fail after
    // the rename, when the new content is already in place, so the earlier state has to be brought
    // back for the comparison with "before" to hold.
    const struct {
        const char* call;
        int nth;
        bool earlierEntry;
    } cases[] = {{"write", 1, false},
                 {"fsync", 1, false},
                 {"rename", 1, false},
                 // The folder's, after the new file took the old one's place.
                 {"fsync", 2, false},
                 {"rename", 1, true},
                 {"fsync", 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.nth) + (c.earlierEntry ? " over an entry" : ""));
        if (c.earlierEntry) seedUninstallString("Kavo Viewer", "earlier.exe");
        // Without an earlier entry this is "", so the later comparison then asks that no entry has
        // appeared.
        const std::string before = queryEntry("Kavo Viewer");
        {
            // The inner scope ends the fault before the store is read again and before the seeded
            // entry is removed.
            plat::ScopedFault unwritable(plat::Facility::registry, c.nth, EIO, c.call);
            EXPECT_EQ(wini.RegisterApplication(), 0);
            EXPECT_TRUE(unwritable.fired());
        }
        EXPECT_EQ(queryEntry("Kavo Viewer"), before);
        EXPECT_TRUE(wini.engineLog.contains("ERROR: The uninstall entry \"Kavo Viewer\" could not be written"))
            << wini.engineLog.text();
        if (c.earlierEntry) {
            ASSERT_EQ(wini.UnregisterApplication("Kavo Viewer"), 1);
        }
    }
}

// Only a key that does not exist is no entry: a registry that cannot be
// read leaves "cannot tell", with the system's reason, to every look that
// decides on it.
TEST_F(UninstallEntry, AnEntryThatCannotBeReadIsNeverTakenForAbsent) {
    load();
    ASSERT_EQ(wini.RegisterApplication(), 1);
    {
        // The results differ on purpose: 1 is a path found, 0 is no such entry or path, and -1 is
        // a registry that could not be asked. A failing first stat must end in -1.
        plat::ScopedFault unreadable(plat::Facility::registry, 1, EIO, "stat");
        char logPath[kPathSize] = {};
        EXPECT_EQ(wini.GetUninstallLogPath("Kavo Viewer", logPath, sizeof logPath), -1);
        EXPECT_TRUE(unreadable.fired());
    }
    {
        plat::ScopedFault unreadable(plat::Facility::registry, 1, EIO, "stat");
        std::string reason;
        EXPECT_EQ(wini.FindApplication("Kavo Viewer", reason), -1);
        EXPECT_NE(reason, "");
    }
    ASSERT_EQ(wini.UnregisterApplication("Kavo Viewer"), 1);
    // The same two lookups without a fault, now that the entry really is gone, give 0 and not -1.
    std::string reason;
    char logPath[kPathSize] = {};
    EXPECT_EQ(wini.FindApplication("Kavo Viewer", reason), 0);
    EXPECT_EQ(wini.GetUninstallLogPath("Kavo Viewer", logPath, sizeof logPath), 0);
}

TEST_F(UninstallEntry, OnlyAnEntryWithoutSubkeysIsRemoved) {
    load();
    ASSERT_EQ(wini.RegisterApplication(), 1);
    plat::RegistryKey key;
    int disposition = 0;
    // A subkey below the entry, which stops the entry from being deleted until it is removed
    // itself.
    const std::string parts = kUninstallEntriesKey + "\\Kavo Viewer\\Parts";
    ASSERT_EQ(plat::current().registry().createKey(plat::rootKey(plat::RegistryRoot::localMachine), parts.c_str(),
                                                   plat::kKeyWrite, key, disposition),
              0);
    EXPECT_EQ(wini.UnregisterApplication("Kavo Viewer"), 0);
    // Null and empty names are refused here; unlike in IsApplicationInstalled, null does not stand
    // for the loaded product. Neither call adds to the error list, which holds just two messages
    // at the end.
    EXPECT_EQ(wini.UnregisterApplication(nullptr), 0);
    EXPECT_EQ(wini.UnregisterApplication(""), 0);
    EXPECT_EQ(wini.IsApplicationInstalled(""), 0);
    EXPECT_EQ(wini.IsApplicationInstalled(nullptr), 1);
    // The entry left is named with why: the store's own refusal, or the
    // system's reason when the store could not be written.
    ASSERT_EQ(plat::current().registry().deleteKey(plat::rootKey(plat::RegistryRoot::localMachine), parts.c_str()), 0);
    {
        plat::ScopedFault fault(plat::Facility::registry, 1, EIO, "rename");
        EXPECT_EQ(wini.UnregisterApplication("Kavo Viewer"), 0);
        EXPECT_TRUE(fault.fired());
    }
    const std::string entry =
        "FAILED to delete the uninstall entry HKEY_LOCAL_MACHINE\\" + kUninstallEntriesKey + "\\Kavo Viewer: ";
    // One message from the attempt with the subkey in place and one from the failed rename, in
    // that order. The count must be right before either is read.
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 2);
    EXPECT_EQ(wini.GetErrorList()->At(0), entry + "the registry refused it");
    EXPECT_EQ(wini.GetErrorList()->At(1), entry + "Input/output error");
}

TEST_F(UninstallEntry, OnlyAPlainTextUninstallStringWithItsMarkerGivesALogPath) {
    load();
    // Has the marker, but the expandable type alone rules it out, for the plain reading as well as
    // for the log path.
    seedUninstallString("Expanding", "\"C:\\u.exe\" -uninstall=\"%TEMP%\\a.log\"", plat::kRegExpandSz);
    // The marker is -uninstall=" with its equals sign and quote, so the similar -uninstallApp="
    // does not count as one.
    seedUninstallString("Foreign", "MsiExec.exe /X{1234} -uninstallApp=\"Foreign\"");
    // The closing quote is missing; the path then runs to the end of the text.
    seedUninstallString("Unquoted", "\"C:\\u.exe\" -uninstall=\"C:\\logs\\b.log");
    char buffer[64] = {};
    EXPECT_EQ(ReadUninstallString("Expanding", buffer, sizeof buffer), 0);
    EXPECT_EQ(wini.GetUninstallLogPath("Expanding", buffer, sizeof buffer), 0);
    EXPECT_EQ(ReadUninstallString("Foreign", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "MsiExec.exe /X{1234} -uninstallApp=\"Foreign\"");
    EXPECT_EQ(wini.GetUninstallLogPath("Foreign", buffer, sizeof buffer), 0);
    EXPECT_EQ(wini.GetUninstallLogPath("Unquoted", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "C:\\logs\\b.log");
    // Never cut: a shorter path would name another file.
    EXPECT_EQ(wini.GetUninstallLogPath("Unquoted", buffer, 13), 0);
    EXPECT_EQ(ReadUninstallString("Foreign", buffer, 10), 0);
    EXPECT_EQ(wini.GetUninstallLogPath(nullptr, buffer, sizeof buffer), 0);
    EXPECT_EQ(wini.GetUninstallLogPath("Unquoted", nullptr, 10), 0);
}

// The program an entry starts is the path its "UninstallString" quotes
// first, as the entry is written; no other text names one.
TEST_F(UninstallEntry, OnlyAQuotedFirstPathIsTheProgramTheEntryStarts) {
    load();
    seedUninstallString("Quoted", "\"C:\\Program Files\\Kavo\\u.exe\" -uninstall=\"C:\\a.log\"");
    seedUninstallString("Empty", "\"\" -uninstall=\"C:\\a.log\"");
    seedUninstallString("Open", "\"C:\\u.exe -uninstall=C:\\a.log");
    seedUninstallString("Foreign", "MsiExec.exe /X{1234}");
    seedUninstallString("Expanding", "\"C:\\u.exe\"", plat::kRegExpandSz);
    std::string program;
    EXPECT_TRUE(ReadUninstallProgram("Quoted", program));
    EXPECT_EQ(program, "C:\\Program Files\\Kavo\\u.exe");
    // In turn: nothing between the quotes, no closing quote, no opening quote, the expandable
    // type, and a name that was never seeded. An open quote is refused here although a log path
    // may lack its closing one.
    for (const char* name : {"Empty", "Open", "Foreign", "Expanding", "Missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ReadUninstallProgram(name, program));
    }
}

TEST_F(UninstallEntry, TheUninstallCommandIsBuiltWholeOrNotAtAll) {
    load();
    char program[64] = "untouched";
    char arguments[128] = "untouched";
    // The last argument decides on quotes around the program: 1 adds them, 0 leaves the bare path.
    // The paths inside the arguments are quoted when it is 1.
    EXPECT_EQ(wini.BuildUninstallCommand(program, sizeof program, arguments, sizeof arguments, 1), 1);
    EXPECT_STREQ(program, "\"C:\\Kavo\\uninst.exe\"");
    EXPECT_STREQ(arguments, "-uninstall=\"C:\\Kavo\\kavouninst.log\" -uninstallApp=\"Kavo Viewer\"");
    EXPECT_EQ(wini.BuildUninstallCommand(program, sizeof program, arguments, sizeof arguments, 0), 1);
    EXPECT_STREQ(program, "C:\\Kavo\\uninst.exe");
    // The -uninstall part alone takes 35 characters, so 20 bytes cannot hold the arguments. The
    // buffer must then keep its old text and not a cut command.
    char shortArguments[20] = "untouched";
    EXPECT_EQ(wini.BuildUninstallCommand(program, sizeof program, shortArguments, sizeof shortArguments, 1), 0);
    EXPECT_STREQ(shortArguments, "untouched");
}

class PreviousUninstaller : public UninstallEntry {
protected:
    // Registers a shell script as the entry's uninstaller; it records its
    // arguments and then runs body.
    void registerUninstaller(const std::string& body) {
        const std::string script = work() + "/uninstaller.sh";
        // The arguments are written before the body runs, so the file appears even for an empty
        // body. The shell has taken off the quotes by then, and echo joins the arguments with
        // single spaces.
        writeFile(script, "#!/bin/sh\necho \"$@\" > '" + work() + "/arguments'\n" + body);
        fs::permissions(script, fs::perms::owner_all);
        seedUninstallString("Kavo Viewer", "\"" + script + "\" -uninstall=\"C:\\Kavo\\kavouninst.log\"");
    }

    // Ends with a newline so that calls can be strung together with other shell lines into one
    // body.
    std::string setEvent(const char* name) { return std::string("'") + STANDIN_PATH + "' event set " + name + "\n"; }
};

TEST_F(PreviousUninstaller, ItsEndIsAwaitedOnceItHasStarted) {
    load();
    // The file is written between the two events, so a wait that ended at the start event could
    // return before it exists.
    registerUninstaller(setEvent("KavoUninstallerStart") + "echo ending > '" + work() + "/ending'\n" +
                        setEvent("KavoUninstallerEnd"));
    EXPECT_EQ(wini.RunPreviousUninstaller(nullptr), 1);
    // The end event is set only after this file is written.
    EXPECT_TRUE(fs::exists(work() + "/ending"));
    EXPECT_EQ(readFile(work() + "/arguments"), "-uninstall=C:\\Kavo\\kavouninst.log -gui=0\n");
    // The run keeps no event; the tool that set the end may hold it a moment
    // longer, until it exits.
    EXPECT_TRUE(eventually([] {
        std::vector<plat::NamedEventState> events;
        // The list must also be read successfully; a failed read would leave the vector empty as
        // well.
        return plat::listNamedEvents(events) == 0 && events.empty();
    }));
}

// The uninstaller works for the run that waits for it: it holds that run's
// installation lock, which would refuse it otherwise.
TEST_F(PreviousUninstaller, ItReceivesTheLockOfTheRunThatStartsIt) {
    load();
    const std::string descriptors = work() + "/descriptors";
    // $$ is the script's own process, so ls shows the descriptors the script was started with. The
    // value of the handover variable follows on a line of its own.
    registerUninstaller(setEvent("KavoUninstallerStart") + "ls -l /proc/$$/fd > '" + descriptors + "'\necho \"$" +
                        plat::kLockHandoverVariable + "\" >> '" + descriptors + "'\n" + setEvent("KavoUninstallerEnd"));
    // Empties the stdio buffers before the fork, so that the child holds no copy of pending output
    // to print a second time.
    std::fflush(nullptr);
    // The lock is held until the process ends: a child of the test takes it.
    const pid_t holder = ::fork();
    if (holder == 0) {
        // A failed check in the child would not reach the parent's test result, so both outcomes
        // are folded into the exit status. Leaving through _exit skips the cleanup that belongs to
        // the parent.
        const bool taken = plat::takeInstallLock("install").outcome == plat::LockOutcome::taken;
        ::_exit(taken && wini.RunPreviousUninstaller(nullptr) == 1 ? 0 : 1);
    }
    ASSERT_EQ(waitForProgram(holder), 0);
    const std::string handed = readFile(descriptors);
    // The space in front keeps a longer number that ends in the same digits from matching.
    EXPECT_NE(handed.find(" " + std::to_string(plat::kLockHandoverDescriptor) + " -> " + root() + "/install.lock"),
              std::string::npos)
        << handed;
    EXPECT_NE(handed.find("\n" + std::to_string(plat::kLockHandoverDescriptor) + "\n"), std::string::npos) << handed;
}

TEST_F(PreviousUninstaller, OneThatNeverStartsIsGivenUpAfterTheFirstWait) {
    load();
    registerUninstaller("");
    // The empty body sets no start event, so the first wait of 50 runs out. The second is made
    // huge so that a run which wrongly went on to it would be noticed.
    wini.SetPreviousUninstallerWaits(50, 600000);
    EXPECT_EQ(wini.RunPreviousUninstaller("Kavo Viewer"), 1);
    // The call may return while the script is still starting, so its file is waited for and not
    // expected at once.
    EXPECT_TRUE(eventually([&] { return fs::exists(work() + "/arguments"); }));
}

TEST_F(PreviousUninstaller, NothingIsStartedWithoutARunnableEntry) {
    load();
    EXPECT_EQ(wini.RunPreviousUninstaller(nullptr), 0);
    // The entry is now well formed, but the program it quotes does not exist; that gives 0 just
    // like having no entry.
    seedUninstallString("Kavo Viewer", "\"" + work() + "/missing.exe\" -uninstall=\"x\"");
    EXPECT_EQ(wini.RunPreviousUninstaller(nullptr), 0);
}

}  // namespace
}  // namespace uninstall_entry_test
