/*
 * These tests parse small installation documents into an engine and check what its text queries
 * write into a caller's buffer. Each engine wraps the given XML fragments in one root element, and
 * the queries then read from that parsed tree. The queries share a shape, a buffer and its size
 * with an int result, but differ in how they cut text and what they return on failure, so exact
 * sizes and leftover bytes are checked as closely as the text. Path and alias cases set a variable
 * first, because the stored text holds a bracketed name that is replaced during the query.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/fake_installer.h"
#include "tests/support/log_capture.h"
#include "utility/files.h"

namespace product_queries_test {
namespace {

class ProductEngine : public FakeInstaller {
public:
    // Both fragments land side by side under the root, so a test can fill the product description,
    // the sections beside it, or both. The log is a member and exists before this body runs, so it
    // can be attached ahead of parsing.
    explicit ProductEngine(const std::string& productDesc, const std::string& rest = "") {
        SetLog(&log);
        description().parse(("<OrvikGroupInstallation>" + productDesc + rest + "</OrvikGroupInstallation>").c_str());
    }

    LogCapture log;
};

using Query = std::function<int(Installer&, char*, int)>;

// Pairs an element name with the getter that reads it, so one loop can run the same checks on each
// getter and name the failing element.
struct PlainQuery {
    const char* element;
    Query query;
};

const PlainQuery kPlainQueries[] = {
    {"Fullname", [](Installer& e, char* b, int s) { return e.GetFullName(b, s); }},
    {"MajorVersion", [](Installer& e, char* b, int s) { return e.GetMajorVersion(b, s); }},
    {"Website", [](Installer& e, char* b, int s) { return e.GetWebsite(b, s); }},
    {"Supportemail", [](Installer& e, char* b, int s) { return e.GetSupportEmail(b, s); }},
    {"InstallHelpURL", [](Installer& e, char* b, int s) { return e.GetInstallHelpURL(b, s); }},
};

TEST(ProductQueries, PlainTextsClearTheBufferAndKeepTwoBytesBack) {
    for (const PlainQuery& q : kPlainQueries) {
        const std::string element = q.element;
        ProductEngine engine("<Desc><ProductDesc><" + element + ">abcdefghij</" + element + "></ProductDesc></Desc>");
        char buffer[8];
        // Filling with 'x' makes untouched bytes visible; without it a stray zero could pass for a
        // cleared one.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(q.query(engine, buffer, sizeof buffer), 0) << element;
        // Ten letters into eight bytes leave six letters and two NULs. Comparing all eight bytes,
        // not just the C string, shows that the last byte was cleared too.
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("abcdef\0\0", 8)) << element;
        char big[32];
        EXPECT_EQ(q.query(engine, big, sizeof big), 0);
        EXPECT_STREQ(big, "abcdefghij");
        // A one-byte buffer gets its terminator and nothing else.
        char one = 'x';
        EXPECT_EQ(q.query(engine, &one, 1), 0) << element;
        EXPECT_EQ(one, '\0');
        EXPECT_EQ(q.query(engine, nullptr, 10), -1);
        EXPECT_EQ(q.query(engine, big, 0), -1);

        ProductEngine without("<ProductDesc><Other>x</Other></ProductDesc>");
        // A missing element must still empty the buffer, so old text cannot be taken for an
        // answer.
        std::strcpy(big, "untouched");
        EXPECT_EQ(q.query(without, big, sizeof big), -1) << element;
        EXPECT_STREQ(big, "");
    }
}

// The description is found directly under the root or one level down inside Desc, but not inside
// another parent.
TEST(ProductQueries, ProductDescWithOrWithoutTheDescLevel) {
    ProductEngine direct("<ProductDesc><Fullname>Direct</Fullname></ProductDesc>");
    ProductEngine nested("<Desc><ProductDesc><Fullname>Nested</Fullname></ProductDesc></Desc>");
    ProductEngine elsewhere("<Other><ProductDesc><Fullname>Elsewhere</Fullname></ProductDesc></Other>");
    char buffer[32];
    EXPECT_EQ(direct.GetFullName(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Direct");
    EXPECT_EQ(nested.GetFullName(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Nested");
    EXPECT_EQ(elsewhere.GetFullName(buffer, sizeof buffer), -1);
}

// The size is passed to the query in place of the real buffer size, which lets one row check
// cutting; it must not exceed the 64 bytes of the test's buffer.
struct TitleCase {
    const char* productDesc;
    int size;
    int result;
    const char* title;
};

TEST(ProductQueries, TitleFallsBackToNameAndVersion) {
    const std::string version =
        "<MajorVersion>3</MajorVersion><MinorVersion>1</MinorVersion><MinestVersion>7</MinestVersion>";
    const std::string named = "<Fullname>Orvik Product 3</Fullname>" + version;
    // Title wins over Fullname, and the version is appended only when all three parts have text: a
    // missing or an empty MinorVersion both give the bare name. Without a name the placeholder is
    // written along with -1. Cutting here loses only the NUL's byte: size 10 keeps nine
    // characters, "Orvik Pro".
    const TitleCase cases[] = {
        {"<Title>Orvik Product 3 Setup</Title>", 10, 0, "Orvik Pro"},
        {"<Title>Setup</Title><Fullname>Name</Fullname>", 64, 0, "Setup"},
        {named.c_str(), 64, 0, "Orvik Product 3 - ver. 3.1.7"},
        {named.c_str(), 20, 0, "Orvik Product 3 - v"},
        {"<Fullname>Name</Fullname><MajorVersion>3</MajorVersion><MinestVersion>7</MinestVersion>", 64, 0, "Name"},
        {"<Fullname>Name</Fullname><MajorVersion>3</MajorVersion><MinorVersion/><MinestVersion>7</MinestVersion>", 64,
         0, "Name"},
        {version.c_str(), 64, -1, "Unknown title"},
        {"", 8, -1, "Unknown"},
    };
    for (const TitleCase& c : cases) {
        ProductEngine engine("<ProductDesc>" + std::string(c.productDesc) + "</ProductDesc>");
        char buffer[64];
        EXPECT_EQ(engine.GetTitle(buffer, c.size), c.result) << c.productDesc;
        EXPECT_STREQ(buffer, c.title) << c.productDesc;
    }
    ProductEngine engine("<ProductDesc><Title>T</Title></ProductDesc>");
    EXPECT_EQ(engine.GetTitle(nullptr, 10), -1);
}

TEST(ProductQueries, VersionJoinsItsThreeParts) {
    // The parts are stored out of order to show that the result follows their names, not their
    // position.
    ProductEngine full(
        "<ProductDesc><MinestVersion>7</MinestVersion><MajorVersion>3</MajorVersion>"
        "<MinorVersion>10</MinorVersion></ProductDesc>");
    char buffer[16];
    EXPECT_EQ(full.GetVersion(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "3.10.7");
    // Four characters and the NUL fill five bytes; the lost ".7" is not reported, as the result is
    // still 0.
    EXPECT_EQ(full.GetVersion(buffer, 5), 0);
    EXPECT_STREQ(buffer, "3.10");
    EXPECT_EQ(full.GetVersion(nullptr, 5), -1);

    ProductEngine partial("<ProductDesc><MajorVersion>3</MajorVersion><MinorVersion></MinorVersion></ProductDesc>");
    EXPECT_EQ(partial.GetVersion(buffer, sizeof buffer), -1);
    // The major part and its dot are already written when the empty minor part ends the query, so
    // a failed call leaves partial text.
    EXPECT_STREQ(buffer, "3.");
}

struct PathQuery {
    const char* element;
    Query query;
};

TEST(ProductQueries, InstallationPathsAreExpanded) {
    const PathQuery queries[] = {
        {"InstallLogFile", [](Installer& e, char* b, int s) { return e.GetInstallLogFile(b, s); }},
        {"InstallBackupFile", [](Installer& e, char* b, int s) { return e.GetInstallBackupFile(b, s); }},
        {"UninstallCmd", [](Installer& e, char* b, int s) { return e.GetUninstallCmd(b, s); }},
        {"UninstallXmlFile", [](Installer& e, char* b, int s) { return e.GetUninstallXmlFile(b, s); }},
    };
    for (const PathQuery& q : queries) {
        const std::string element = q.element;
        // Called with an empty string, this still yields the Uninstall element, so the absent case
        // lacks only the queried child.
        const auto uninstall = [&](const std::string& text) {
            return "<Installation><Uninstall>" + text + "</Uninstall></Installation>";
        };
        ProductEngine engine("", uninstall("<" + element + ">[DIR]\\Uninstall\\file</" + element + ">"));
        ASSERT_EQ(engine.SetVariable("DIR", "C:\\Product"), 0);
        char buffer[64];
        EXPECT_EQ(q.query(engine, buffer, sizeof buffer), 0) << element;
        EXPECT_STREQ(buffer, "C:\\Product\\Uninstall\\file");
        // Never cut: a cut path would name another file.
        EXPECT_EQ(q.query(engine, buffer, 12), Installer::kTextTooLong);
        // A refused path leaves an empty string, although the previous call had filled this
        // buffer.
        EXPECT_STREQ(buffer, "");
        // The whole path and its NUL, exactly.
        EXPECT_EQ(q.query(engine, buffer, 26), 0);
        EXPECT_STREQ(buffer, "C:\\Product\\Uninstall\\file");
        EXPECT_EQ(q.query(engine, buffer, 25), Installer::kTextTooLong);
        EXPECT_EQ(q.query(engine, nullptr, 12), -1);

        ProductEngine empty("", uninstall("<" + element + "/>"));
        // An element that is present but yields no text returns 1, whether it is empty itself or
        // its variable expands to nothing; -1 is kept for a missing element.
        EXPECT_EQ(q.query(empty, buffer, sizeof buffer), 1) << element;
        EXPECT_STREQ(buffer, "");
        ProductEngine nothingComesOut("", uninstall("<" + element + ">[EMPTY]</" + element + ">"));
        ASSERT_EQ(nothingComesOut.SetVariable("EMPTY", ""), 0);
        EXPECT_EQ(q.query(nothingComesOut, buffer, sizeof buffer), 1) << element;

        ProductEngine absent("", uninstall(""));
        std::strcpy(buffer, "untouched");
        EXPECT_EQ(q.query(absent, buffer, sizeof buffer), -1) << element;
        EXPECT_STREQ(buffer, "");
    }
}

// The destination is the expanded Dest plus the file name alone, so "icons/app.png" adds only
// "app.png". Slashes become backslashes, doubled separators collapse, and a missing one is added,
// as "/opt" shows. Entries match in nested file sets and under either element name, and the first
// "icon" wins over the later one.
TEST(ProductQueries, AliasDestinationOfAFileSetEntry) {
    ProductEngine engine("",
                         "<FileSet Name='A'><FN Dest='[DIR]\\\\sub/' Alias='icon'>icons/app.png</FN>"
                         "<FN Alias='noDest'>x.png</FN><FN Dest='[DIR]' Alias='noText'/></FileSet>"
                         "<Other><FileSet><Item Dest='/opt' Alias='plain'>plain.txt</Item>"
                         "<FN Dest='/later' Alias='icon'>later.png</FN></FileSet></Other>");
    ASSERT_EQ(engine.SetVariable("DIR", "/tmp/p"), 0);
    const auto destination = [&](const char* alias, int size) {
        char buffer[64] = "untouched";
        // The result is -1 whether or not the alias is found, so the buffer is the only sign:
        // "untouched" means nothing was written.
        EXPECT_EQ(engine.GetAliasDestination(alias, buffer, size), -1);
        return std::string(buffer);
    };
    EXPECT_EQ(destination("icon", 64), "\\tmp\\p\\sub\\app.png");
    // Seven characters and the NUL fill eight bytes, so the cut falls just before the file name.
    EXPECT_EQ(destination("icon", 8), "\\tmp\\p\\");
    EXPECT_EQ(destination("plain", 64), "\\opt\\plain.txt");
    EXPECT_EQ(destination("Icon", 64), "untouched");
    EXPECT_EQ(destination("noDest", 64), "untouched");
    EXPECT_EQ(destination("noText", 64), "untouched");
    EXPECT_EQ(destination(nullptr, 64), "untouched");
    EXPECT_EQ(destination("icon", 0), "untouched");
}

TEST(ProductQueries, InstallerDirIsTheProgramsFolderUntilSet) {
    ProductEngine engine("");
    char moduleDir[kPathSize];
    KUtils::getModuleDirectory(moduleDir, sizeof moduleDir);
    char buffer[kPathSize];
    EXPECT_EQ(engine.GetInstallerDir(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, moduleDir);
    const char last = buffer[std::strlen(buffer) - 1];
    EXPECT_TRUE(last == '/' || last == '\\');

    // Null is refused with 1, and the getter below also answers bad arguments with 1, where the
    // other queries here use -1.
    EXPECT_EQ(engine.SetInstallerDir(nullptr), 1);
    EXPECT_EQ(engine.SetInstallerDir("C:\\Setup\\"), 0);
    EXPECT_EQ(engine.GetInstallerDir(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "C:\\Setup\\");
    EXPECT_EQ(engine.GetInstallerDir(buffer, 4), 0);
    EXPECT_STREQ(buffer, "C:\\");
    EXPECT_EQ(engine.GetInstallerDir(nullptr, 4), 1);
    EXPECT_EQ(engine.GetInstallerDir(buffer, 0), 1);
    // The built-in name keeps reporting the program's folder.
    EXPECT_EQ(engine.GetVariable("INSTALLER_DIR", buffer, sizeof buffer), -2);
    EXPECT_STREQ(buffer, moduleDir);

    const std::string longDir(2000, 'd');
    EXPECT_EQ(engine.SetInstallerDir(longDir.c_str()), 0);
    EXPECT_EQ(engine.GetInstallerDir(buffer, sizeof buffer), 0);
    // Of the 2000 characters 1559 come back, which with the NUL makes 1560 bytes; the overlong
    // directory is cut while both calls return 0.
    EXPECT_EQ(std::strlen(buffer), 1559u);
}

}  // namespace
}  // namespace product_queries_test
