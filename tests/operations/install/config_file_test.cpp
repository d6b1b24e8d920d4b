/*
 * Checks how an install run's variables are written to config.xml and to the variables section of
 * the action log, and read back from both. One fixture gives the tests a product description, a
 * scripted UI and the two file paths; a test loads the description, may set further variables,
 * then calls a writer and compares the file byte for byte or loads it into a second, fresh reader.
 * The later tests drive the whole sequence of PostInstall, the success or failure report, and the
 * put-back of a replaced config.xml.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/action_log.h"
#include "engine/config_file_change.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"
#include "utility/md5.h"

namespace config_file_test {
namespace {

namespace fs = std::filesystem;

// A product whose action log is C:\Kavo\install.log, with the values given
// as DefValues and the exclusions as InstallerExcludeVariables children.
std::string describeRecordedVariables(const std::string& values, const std::string& exclusions = "",
                                      const std::string& more = "") {
    // The arguments are pasted in as raw XML, so callers escape what needs it. The extra text
    // lands after Dialogs, still inside the root element, which is where one test puts its
    // PostInstall tag.
    return "<?xml version='1.0'?><OrvikGroupInstallation><ProductDesc><Fullname>Kavo Config</Fullname></ProductDesc>"
           "<Installation><Uninstall><InstallLogFile>C:\\Kavo\\install.log</InstallLogFile></Uninstall></Installation>"
           "<DefValues>" +
           values + "</DefValues><InstallerExcludeVariables>" + exclusions +
           "</InstallerExcludeVariables><Dialogs><Welcome/></Dialogs>" + more + "</OrvikGroupInstallation>";
}

// The value goes in unescaped: a test that wants the text <a&b> has to pass it with entities.
std::string configValue(const std::string& name, const std::string& value) {
    return "<Value Name='" + name + "' DataType='value'>" + value + "</Value>";
}

class RecordedVariables : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        fs::create_directories(root() + "/drives/c/Kavo");
    }

    // A failed ASSERT leaves this helper, not the calling test: the test is marked as failed but
    // still runs its next lines.
    void load(const std::string& values, const std::string& exclusions = "", const std::string& more = "") {
        ASSERT_EQ(wini.Load(describeRecordedVariables(values, exclusions, more)), 0) << wini.engineLog.text();
    }

    std::string logPath() const { return root() + "/drives/c/Kavo/install.log"; }
    std::string configPath() const { return work() + "/config.xml"; }

    // The prefix "AddDetailLine" and its blank take 14 characters, so "AddDetailLine null 1"
    // becomes "null 1". The text keeps the quotes and the number that follow the call's name.
    std::vector<std::string> detailTexts() const {
        std::vector<std::string> texts;
        for (const std::string& line : ui.callsTo("AddDetailLine")) texts.push_back(line.substr(14));
        return texts;
    }

    TestWini wini;
    ScriptedUI ui;
};

TEST_F(RecordedVariables, TheConfigurationFileHoldsTheValuesAsDefaultValuesWithCrLf) {
    // Covers the forms of exclusion: 'log' still lets a value into this file, while 'config' and a
    // missing ExcludeFrom both keep it out. ESCAPED is held unescaped after loading and must be
    // escaped again on writing.
    load(configValue("A", "one") + configValue("LOGLESS", "two") + configValue("CONFIGLESS", "three") +
             configValue("NEITHER", "four") + configValue("ESCAPED", "&lt;a&amp;b&gt;"),
         "<V ExcludeFrom='log'>LOGLESS</V><V ExcludeFrom='config'>CONFIGLESS</V><V>NEITHER</V>");
    EXPECT_EQ(wini.WriteConfigFile(configPath().c_str()), 0);
    EXPECT_EQ(readFile(configPath()),
              "<DefValues>\r\n"
              " <Value Name=\"A\" DataType=\"value\">one</Value>\r\n"
              " <Value Name=\"LOGLESS\" DataType=\"value\">two</Value>\r\n"
              " <Value Name=\"ESCAPED\" DataType=\"value\">&lt;a&amp;b&gt;</Value>\r\n"
              "</DefValues>\r\n");
    // A parser other than the engine's own must accept the file too; this needs xmllint on the
    // machine that runs the test.
    EXPECT_EQ(runProgram({"xmllint", "--noout", configPath()}, work()).exitCode, 0);
    EXPECT_EQ(wini.WriteConfigFile(nullptr), -1);
}

TEST_F(RecordedVariables, AValueThatWouldNotReadBackIsLeftOutWithAWarning) {
    // 1,023 characters is the length at which a reader once cut values, so this one must come back
    // whole.
    const std::string longest(1023, 'l');
    load(configValue("PLAIN", "x") + configValue("LONGEST", longest) + configValue("SPACED", "inner blank") +
         configValue("EMPTY", ""));
    // These are set directly, after the load, so the blanks and line breaks reach the writer
    // without passing through an XML reader first.
    wini.SetVariable("DOLLAR", "cost $5");
    wini.SetVariable("TRAILING", "blank ");
    wini.SetVariable("LEADING", " blank");
    wini.SetVariable("TABBED", "a\tb\r\nc");
    EXPECT_EQ(wini.WriteConfigFile(configPath().c_str()), 0);
    for (const char* name : {"DOLLAR", "TRAILING", "LEADING"})
        EXPECT_TRUE(wini.engineLog.contains(std::string("WARNING: The value of \"") + name +
                                            "\" is not saved in the configuration file"))
            << name;
    // Unlike the three above, this value is saved, though changed: the tab, the CR and the LF each
    // become one blank, so "a\tb\r\nc" reads back as "a b  c" with two blanks before the c.
    EXPECT_TRUE(wini.engineLog.contains("WARNING: A tab or line break in the value of \"TABBED\" is saved as a blank"));

    // What the file holds reads back unchanged.
    TestWini reader;
    // The reader's description holds no values, so whatever it returns below came from the file.
    ASSERT_EQ(reader.Load(describeRecordedVariables("")), 0);
    PXML document;
    ASSERT_EQ(document.load(configPath().c_str()), 0);
    ASSERT_EQ(reader.ReadDefValues(document), 0);
    const struct {
        const char* name;
        std::string value;
        int index;  // GetVariable's result: -1 when missing
    } expected[] = {{"PLAIN", "x", 0},    {"LONGEST", longest, 0}, {"SPACED", "inner blank", 0},
                    {"EMPTY", "", 0},     {"TABBED", "a b  c", 0}, {"DOLLAR", "", -1},
                    {"TRAILING", "", -1}, {"LEADING", "", -1}};
    for (const auto& e : expected) {
        // Zeroed, so a missing variable compares equal to the empty text in its row; 2,048 bytes
        // leave room for the longest value and its terminator.
        char value[2048] = {};
        const int found = reader.GetVariable(e.name, value, sizeof value);
        // Results of zero and above are folded to 0, as just found or missing matters here. That
        // is what tells EMPTY, which is saved, from DOLLAR, which is not: both give an empty text.
        EXPECT_EQ(found < 0 ? -1 : 0, e.index) << e.name;
        EXPECT_EQ(value, e.value) << e.name;
    }
}

// Values of any length are written and read back whole, in the
// configuration file and in the action log: around the bounds that once cut
// or dropped them (a reader's 1,023 characters, a variable's 1,559) and far
// beyond.
TEST_F(RecordedVariables, ValuesOfAnyLengthAreWrittenAndReadBackWhole) {
    // The prefix has 17 characters, so INSTALLDIR gets 1,983 more to reach 2,000, with a blank
    // inside the path.
    const std::string programFiles = "C:\\Program Files\\";
    const struct {
        const char* name;
        std::string value;
    } rows[] = {
        {"AT_1022", std::string(1022, 'a')},
        {"AT_1023", std::string(1023, 'b')},
        {"AT_1024", std::string(1024, 'c')},
        {"AT_1025", std::string(1025, 'd')},
        {"AT_1559", std::string(1559, 'e')},
        {"AT_1560", std::string(1560, 'f')},
        {"INSTALLDIR", programFiles + std::string(2000 - programFiles.size(), 'g')},
        {"SPACED", "x " + std::string(5000, 'h') + " y"},
        {"LARGE", std::string(200000, 'i')},
    };
    load("");
    for (const auto& row : rows) ASSERT_EQ(wini.SetVariable(row.name, row.value.c_str()), 0) << row.name;
    EXPECT_EQ(wini.WriteConfigFile(configPath().c_str()), 0);
    EXPECT_FALSE(wini.engineLog.contains("is not saved in the configuration file")) << wini.engineLog.text();
    // The FILE line is needed: a log with nothing after its variables is refused by the rewrite
    // with an error.
    writeFile(logPath(), "x.xml\r\ny.bak\r\nNUMVARS\t0\r\nFILE\tCREATE\tC:\\Kavo\\a.txt\r\n");
    wini.RewriteLogVariables();

    TestWini fromConfiguration;
    ASSERT_EQ(fromConfiguration.Load(describeRecordedVariables("")), 0);
    PXML document;
    ASSERT_EQ(document.load(configPath().c_str()), 0);
    ASSERT_EQ(fromConfiguration.ReadDefValues(document), 0);
    TestWini fromLog;
    ASSERT_EQ(fromLog.Load(describeRecordedVariables("")), 0);
    FILE* log = std::fopen(logPath().c_str(), "rb");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(fromLog.ReadLogVariables(log), 0);
    std::fclose(log);
    for (const auto& row : rows) {
        // Both readers must agree with the row, so a value cut by just one of the two formats is
        // still caught. GetVariableText fills a string, so no buffer size limits the comparison.
        for (TestWini* reader : {&fromConfiguration, &fromLog}) {
            std::string value;
            EXPECT_GE(reader->GetVariableText(row.name, value), 0) << row.name;
            EXPECT_EQ(value, row.value) << row.name;
        }
    }
    // A reference to a long value expands to the whole of it.
    std::string expanded;
    // rows[6] is INSTALLDIR, so a row added before it shifts the index. The result is 2,004
    // characters: the 2,000 of the value and the four of \bin.
    ASSERT_EQ(fromConfiguration.EvaluateVariableExpression("$INSTALLDIR\\bin", expanded), 1);
    EXPECT_EQ(expanded, rows[6].value + "\\bin");
}

TEST_F(RecordedVariables, AnExistingFileIsReplacedOnlyWhenItIsAConfigurationFile) {
    load(configValue("A", "new"));
    // Single quotes and a bare LF differ from what the writer produces, yet the file still counts
    // as a configuration file and is replaced.
    writeFile(configPath(), "<DefValues><Value Name='A' DataType='value'>old</Value></DefValues>\n");
    EXPECT_EQ(wini.WriteConfigFile(configPath().c_str()), 0);
    EXPECT_NE(readFile(configPath()).find(">new<"), std::string::npos);
    // Three things that must survive: XML with DefValues below another root, text that is no XML,
    // and an empty file. Each gives -1 and keeps its bytes.
    for (const std::string& other :
         {std::string("<Project><DefValues/></Project>"), std::string("plain text"), std::string()}) {
        writeFile(configPath(), other);
        EXPECT_EQ(wini.WriteConfigFile(configPath().c_str()), -1) << other;
        EXPECT_EQ(readFile(configPath()), other);
    }
    EXPECT_TRUE(wini.engineLog.contains("is not a configuration file and is left as it is"));
}

TEST_F(RecordedVariables, TheRewriteReplacesOnlyTheVariablesSection) {
    load(configValue("A", "new") + configValue("EMPTY", ""), "<V ExcludeFrom='log'>HIDDEN</V>");
    wini.SetVariable("HIDDEN", "secret");
    // Line ends are mixed on purpose, and the DIR and FILE lines contain VAR without being
    // variable records. What stands outside the section must keep its bytes, including the bare
    // LFs.
    writeFile(logPath(),
              "C:\\Kavo\\uninstall.xml\nC:\\Kavo\\install.bak\r\n"
              "NUMVARS\t2\r\nVAR\tA\told\r\nVAR\tGONE\tx\n"
              "DIR\t1\tC:\\VARIOUS\\\nFILE\tCREATE\tC:\\VARIOUS\\VAR\tx\r\n");
    wini.RewriteLogVariables();
    // The count stays 2 but for other names: GONE is dropped because the run has no such variable,
    // EMPTY is added, and HIDDEN is held back by its exclusion from the log.
    std::string variables = "NUMVARS\t2\r\nVAR\tA\tnew\r\nVAR\tEMPTY\t\r\n";
    EXPECT_EQ(readFile(logPath()), "C:\\Kavo\\uninstall.xml\nC:\\Kavo\\install.bak\r\n" + variables +
                                       "DIR\t1\tC:\\VARIOUS\\\nFILE\tCREATE\tC:\\VARIOUS\\VAR\tx\r\n");
    // The rewritten log must end up with mode 0644: the owner may write, others may just read.
    EXPECT_EQ(fs::status(logPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // The empty value survives a reading of the log.
    TestWini reader;
    // EMPTY starts as "default" here, so an empty result proves that the log's empty record
    // overrode it and was not skipped.
    ASSERT_EQ(reader.Load(describeRecordedVariables(configValue("EMPTY", "default"))), 0);
    FILE* log = std::fopen(logPath().c_str(), "rb");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(reader.ReadLogVariables(log), 0);
    std::fclose(log);
    char value[16] = "unset";
    EXPECT_GE(reader.GetVariable("EMPTY", value, sizeof value), 0);
    EXPECT_STREQ(value, "");
}

TEST_F(RecordedVariables, ALogWithNothingAfterItsVariablesIsLeftAsItIs) {
    load(configValue("A", "new"));
    // Three ways to end too early: after a variable record, after the count, and before any
    // NUMVARS line. All give the same error text, and the log keeps its bytes after the throw.
    for (const std::string& log :
         {std::string("x.xml\r\ny.bak\r\nNUMVARS\t1\r\nVAR\tA\told\r\n"),
          std::string("x.xml\r\ny.bak\r\nNUMVARS\t0\r\n"), std::string("x.xml\r\ny.bak\r\n")}) {
        writeFile(logPath(), log);
        try {
            wini.RewriteLogVariables();
            ADD_FAILURE() << "no error for " << log;
        } catch (const InstallerError& error) {
            EXPECT_STREQ(error.GetText(), "ERROR: No variables in action file");
        }
        EXPECT_EQ(readFile(logPath()), log);
    }
    fs::remove(logPath());
    EXPECT_THROW(wini.RewriteLogVariables(), InstallerError);
    // An iterator on an empty folder equals the end iterator, so this shows that the failed
    // rewrite left neither a log nor a temporary file behind.
    EXPECT_EQ(fs::directory_iterator(root() + "/drives/c/Kavo"), fs::directory_iterator());
}

// The configuration file is written once, and told of with the run's
// success at its last page; a later failure of the run deletes it.
TEST_F(RecordedVariables, PostInstallRunsOnceAndWritesTheConfigurationFileBesideTheSetup) {
    // The file to remove does not exist, which must not make PostInstall fail.
    load(configValue("A", "new"), "", "<PostInstall><RemoveFile>C:\\Kavo\\nothing.txt</RemoveFile></PostInstall>");
    wini.SetVariable("TRAILING", "x ");
    wini.SetInstallerDir((work() + "/").c_str());
    writeFile(logPath(), "x.xml\r\ny.bak\r\nNUMVARS\t0\r\nFILE\tCREATE\tC:\\Kavo\\a.txt\r\n");
    EXPECT_EQ(wini.PostInstall(&ui), 0);
    // The second call also returns 0 but must do nothing more: the tag's line is not logged again,
    // and the detail lines below still hold a single "null 1".
    EXPECT_EQ(wini.PostInstall(&ui), 0);
    const std::string& log = wini.engineLog.text();
    EXPECT_EQ(log.find("Running Files for installation tag: <PostInstall>"),
              log.rfind("Running Files for installation tag: <PostInstall>"));
    // TRAILING is kept here with its blank, though the configuration file leaves it out: the log
    // can hold values which that file cannot.
    EXPECT_EQ(readFile(logPath()),
              "x.xml\r\ny.bak\r\nNUMVARS\t2\r\nVAR\tA\tnew\r\nVAR\tTRAILING\tx \r\nFILE\tCREATE\tC:\\Kavo\\a.txt\r\n");
    EXPECT_EQ(detailTexts(), std::vector<std::string>{"null 1"});
    EXPECT_NE(readFile(configPath()).find("Name=\"A\""), std::string::npos);
    wini.didItsInstallWork();
    wini.ReportRunSucceeded(&ui);
    const std::string quoted = "\"" + configPath() + "\"";
    // Nothing about the configuration file is shown until success is reported. Then the names left
    // out come first, followed by the path and the arguments for reusing the file.
    EXPECT_EQ(detailTexts(),
              (std::vector<std::string>{"null 1", "\"Not saved in the configuration file: TRAILING\" 0",
                                        "\"Successfully created configuration file:\n\t" + quoted + "\" 0",
                                        "\"You can use the file to automatically install the same product on "
                                        "different machine with the same settings, by running the installer with "
                                        "the following arguments:\" 0",
                                        "\" -configFile=" + quoted + " {-ignoreErrors=1}\" 1"}));
    EXPECT_EQ(ui.callsTo("SetStatusText").back(), "SetStatusText \"The installation was successful.\"");
}

TEST_F(RecordedVariables, ARunThatFailsAfterWritingTheConfigurationFileDeletesItAndSaysNoSuccess) {
    load(configValue("A", "new"));
    wini.SetInstallerDir((work() + "/").c_str());
    // This log ends right after its count, which RewriteLogVariables alone answers with an error;
    // PostInstall must still return 0 and write config.xml.
    writeFile(logPath(), "x.xml\r\ny.bak\r\nNUMVARS\t0\r\n");
    wini.didItsInstallWork();
    EXPECT_EQ(wini.PostInstall(&ui), 0);
    // Without this the check for absence further down would pass even if no file had ever been
    // written.
    ASSERT_TRUE(fs::exists(configPath()));
    wini.revertedItsRun();
    wini.FailInstalledRun(&ui, "ERROR: A step after the configuration file failed");
    EXPECT_FALSE(fs::exists(configPath()));
    wini.ReportRunSucceeded(&ui);
    // The text searched for occurs both in the message of success and in the one naming values
    // left out, so neither may appear after the failure.
    for (const std::string& text : detailTexts()) EXPECT_EQ(text.find("configuration file:"), std::string::npos);
    const std::vector<std::string> statuses = ui.callsTo("SetStatusText");
    EXPECT_EQ(std::find(statuses.begin(), statuses.end(), "SetStatusText \"The installation was successful.\""),
              statuses.end());
}

// What stands at config.xml when a failed or killed run puts back the one
// it replaced: only the bytes it wrote are its own to take back.
struct StandingConfig {
    const char* name;
    bool copied;         // a config.xml stood before the run, which it copied
    const char* there;   // "run", "other", "" (none), "folder", "link"
    const char* result;  // what stands after: bytes, "" none, "folder", "link"
};

TEST_F(RecordedVariables, APutBackTakesBackOnlyTheBytesTheRunWrote) {
    const std::string runs = "<DefValues/>\r\n";
    unsigned char md5[16];
    // The digest of the 14 bytes the run wrote is how the put-back tells the run's own file from
    // one that somebody else placed there.
    KUtils::md5(runs.data(), static_cast<uint32_t>(runs.size()), md5);
    const std::string digest = FormatFileDigest(md5);
    const std::string copy = work() + "/config.copy";
    for (const StandingConfig& row : {
             StandingConfig{"OverTheEarlierOne", true, "run", "earlier"},
             StandingConfig{"WhereNoneStood", false, "run", ""},
             StandingConfig{"GoneSinceOverTheEarlierOne", true, "", "earlier"},
             StandingConfig{"GoneSinceWhereNoneStood", false, "", ""},
             // Another's since: a user's, a run's on a machine that shares
             // the folder; or the earlier one, never replaced.
             StandingConfig{"AnothersOverTheEarlierOne", true, "other", "other"},
             StandingConfig{"AnothersWhereNoneStood", false, "other", "other"},
             StandingConfig{"AFolderSince", true, "folder", "folder"},
             StandingConfig{"ALinkSince", true, "link", "link"},
         }) {
        SCOPED_TRACE(row.name);
        // The row before may have left a folder or a link here. remove_all clears either, and
        // takes away a link itself, not what it points to.
        fs::remove_all(configPath());
        fs::remove(copy);
        if (row.copied) writeFile(copy, "earlier");
        // Made a string so that == compares the text and not two pointers.
        const std::string there = row.there;
        if (there == "run") writeFile(configPath(), runs);
        if (there == "other") writeFile(configPath(), "other");
        if (there == "folder") fs::create_directory(configPath());
        // The link's target is never created, so exists() would follow it and report nothing
        // there. The checks below therefore look at the link itself, with is_symlink and
        // symlink_status.
        if (there == "link") fs::create_symlink(work() + "/elsewhere", configPath());
        // An empty copy path says that no file stood before the run. The result is empty in every
        // row, even where another's file is kept: with "other" in place and a copy of "earlier",
        // "other" stays.
        EXPECT_EQ(PutBackConfigFile(configPath(), row.copied ? copy : "", digest), "");
        const std::string result = row.result;
        if (result == "folder") {
            EXPECT_TRUE(fs::is_directory(configPath()));
        } else if (result == "link") {
            EXPECT_TRUE(fs::is_symlink(configPath()));
        } else if (result.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(configPath())));
        } else {
            EXPECT_EQ(readFile(configPath()), result);
        }
        // The copy is gone whether it was put back or not, so a kept file of another's means that
        // the earlier one is given up.
        EXPECT_FALSE(fs::exists(copy));
    }
}

TEST_F(RecordedVariables, PostInstallWritesNoConfigurationFileWhenOneWasGivenOrItMayNotReplaceIt) {
    load(configValue("A", "new"));
    wini.SetInstallerDir((work() + "/").c_str());
    writeFile(configPath(), "<Other/>");
    EXPECT_EQ(wini.PostInstall(&ui), 0);
    EXPECT_EQ(detailTexts(), std::vector<std::string>{"\"WARNING: The installer could not create configuration file! "
                                                      "(what stands at " +
                                                      configPath() + " is no configuration file)\" 1"});
    // No install.log was written in this test, so the rewrite of the log fails as well. That is
    // noted in the engine's log, and PostInstall still returns 0.
    EXPECT_TRUE(wini.engineLog.contains("ERROR: Opening action file"));

    TestWini given;
    ASSERT_EQ(given.Load(describeRecordedVariables(configValue("A", "new"))), 0);
    given.SetInstallerDir((work() + "/").c_str());
    given.SetConfigFilePath("/elsewhere/config.xml");
    // Removing the foreign file leaves the given configuration path as the one reason for not
    // writing; otherwise the refusal tested above could hide it.
    fs::remove(configPath());
    EXPECT_EQ(given.PostInstall(nullptr), 0);
    EXPECT_FALSE(fs::exists(configPath()));
}

}  // namespace
}  // namespace config_file_test
