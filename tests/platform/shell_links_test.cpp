/*
 * Checks that shell links and Internet shortcuts written by the platform read back unchanged, both
 * with its own reader and with outside programs: lnkinfo for links and Python's configparser for
 * shortcuts. Cases about files go through links() and paths in the test's work folder. Cases about
 * the format call encodeShellLink and decodeShellLink on bytes in memory, which can then be cut or
 * altered. The results 13 and 87 are the Windows codes for invalid data and an invalid parameter.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/shell_links.h"
#include "platform/system_call.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace shell_links_test {
namespace {

class ShellLinks : public TempPlatformRoot {
protected:
    plat::ShellLinks& links() { return plat::current().shellLinks(); }
    std::string linkFile(const std::string& name) { return work() + "/" + name; }

    // The link as Debian's liblnk reads it: the lines of lnkinfo's report.
    std::string lnkinfo(const std::string& path) {
        const ProgramRun run = runProgram({"lnkinfo", path}, work());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }

    // The addresses of the files as python's RawConfigParser reads them, a
    // line each.
    std::string urlsByConfigParser(const std::vector<std::string>& paths) {
        // With -c, sys.argv[0] is "-c" itself, so the paths start at index 1. RawConfigParser does
        // no % interpolation, which keeps an address with %20 in it readable. Its read() skips a
        // file it cannot open, so a missing shortcut shows up when get() finds no section and the
        // script exits with an error.
        std::vector<std::string> command = {"python3", "-c",
                                            "import configparser, sys\n"
                                            "for path in sys.argv[1:]:\n"
                                            "    parser = configparser.RawConfigParser()\n"
                                            "    parser.read(path, encoding='utf-8')\n"
                                            "    print(parser.get('InternetShortcut', 'URL'))\n"};
        command.insert(command.end(), paths.begin(), paths.end());
        const ProgramRun run = runProgram(command, work());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }
};

// Sets the four texts, with quotes and a space in the arguments to show that they are kept as
// written. The arguments and the working folder are optional, and tests reset them to get a link
// without them.
plat::ShellLink sampleLink() {
    plat::ShellLink link;
    link.target = "C:\\Program Files\\Kavo\\kavo.exe";
    link.description = "Kavo viewer";
    link.arguments = "-open \"scene one\"";
    link.workingFolder = "C:\\Program Files\\Kavo";
    return link;
}

TEST_F(ShellLinks, LnkinfoReadsTheTargetArgumentsFolderAndDescription) {
    struct Case {
        const char* name;
        plat::ShellLink link;
    };
    // Mixes accented Latin, Greek and Chinese characters, which no one-byte code page holds
    // together. The emoji in the file name lies outside the 16-bit range and takes two UTF-16
    // units.
    plat::ShellLink foreign = sampleLink();
    foreign.target = "C:\\Programme\\Kävö\\ünï €.exe";
    foreign.description = "Übersicht 概要";
    foreign.arguments = "--name=Ωmega";
    foreign.workingFolder = "C:\\Programme\\Kävö";
    const std::vector<Case> cases = {{"plain.lnk", sampleLink()}, {"Ärger 😀.lnk", foreign}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_EQ(links().saveLink(linkFile(test.name).c_str(), test.link), 0);
        const std::string report = lnkinfo(linkFile(test.name));
        // The label with its tabs and the closing newline are part of the search, so a value that
        // was cut short or had something added would not match.
        EXPECT_NE(report.find("Local path\t\t\t: " + test.link.target + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find("Description\t\t\t: " + test.link.description + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find("Command line arguments\t\t: " + *test.link.arguments + "\n"), std::string::npos)
            << report;
        EXPECT_NE(report.find("Working directory\t\t: " + *test.link.workingFolder + "\n"), std::string::npos)
            << report;
        plat::ShellLink read;
        ASSERT_EQ(links().loadLink(linkFile(test.name).c_str(), read), 0);
        EXPECT_EQ(read, test.link);
    }
}

TEST_F(ShellLinks, StandinShowsALinkAndRefusesAnythingElse) {
    plat::ShellLink link = sampleLink();
    // An absent working folder must be shown as "(none)", not as an empty line.
    link.workingFolder.reset();
    ASSERT_EQ(links().saveLink(linkFile("shown.lnk").c_str(), link), 0);
    ProgramRun run = runProgram({STANDIN_PATH, "link", "show", linkFile("shown.lnk")}, work());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "Target:           C:\\Program Files\\Kavo\\kavo.exe\n"
              "Arguments:        -open \"scene one\"\n"
              "Working folder:   (none)\n"
              "Description:      Kavo viewer\n");
    // Ten bytes are fewer than the 76 of a link's header, so this cannot be read as a link
    // whatever they hold.
    writeFile(linkFile("text.lnk"), "not a link");
    run = runProgram({STANDIN_PATH, "link", "show", linkFile("text.lnk")}, work());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "ERROR: \"" + linkFile("text.lnk") + "\" is not a shell link.\n");
}

TEST_F(ShellLinks, AnEmptyArgumentsTextIsWrittenAndANullOneIsNot) {
    plat::ShellLink link = sampleLink();
    link.arguments = "";
    link.workingFolder.reset();
    ASSERT_EQ(links().saveLink(linkFile("empty.lnk").c_str(), link), 0);
    std::string bytes = readFile(linkFile("empty.lnk"));
    // Offset 20 is the low byte of the link flags, after the 4-byte header size and the 16-byte
    // class id. The bits are 0x02 for the LinkInfo, 0x04 for the description, 0x20 for the
    // arguments and 0x80 for Unicode texts, 0xA6 together; 0x10, the working folder, is absent.
    // The cast matters because a signed char would turn 0xA6 negative.
    const uint32_t flags = static_cast<unsigned char>(bytes[20]);
    EXPECT_EQ(flags, 0x02u | 0x04u | 0x20u | 0x80u);
    plat::ShellLink read;
    ASSERT_EQ(links().loadLink(linkFile("empty.lnk").c_str(), read), 0);
    EXPECT_EQ(read, link);

    link.arguments.reset();
    ASSERT_EQ(links().saveLink(linkFile("null.lnk").c_str(), link), 0);
    bytes = readFile(linkFile("null.lnk"));
    // Without arguments the 0x20 bit goes and 0xA6 becomes 0x86, which is how a reader tells
    // absent arguments from empty ones.
    EXPECT_EQ(static_cast<unsigned char>(bytes[20]), 0x02u | 0x04u | 0x80u);
    EXPECT_EQ(lnkinfo(linkFile("null.lnk")).find("Command line arguments"), std::string::npos);
    // read still holds the empty arguments of the load before, so equality here also needs
    // loadLink to clear what the file lacks.
    ASSERT_EQ(links().loadLink(linkFile("null.lnk").c_str(), read), 0);
    EXPECT_EQ(read, link);
}

TEST_F(ShellLinks, TheHeaderHoldsTheClassIdAndTheFileEndsWithTheTerminalBlock) {
    std::string bytes;
    ASSERT_EQ(plat::encodeShellLink(sampleLink(), bytes), 0);
    ASSERT_GT(bytes.size(), 76u);
    // The length is given because the literal holds zero bytes, at which a plain conversion would
    // stop. The first four bytes are the header size, 0x4C or 76, in little-endian order, and the
    // other sixteen are the class id.
    EXPECT_EQ(bytes.substr(0, 20), std::string("\x4C\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 20));
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0'));
    // The LinkInfo follows the header; its header is 0x24 bytes.
    EXPECT_EQ(bytes.substr(80, 4), std::string("\x24\0\0\0", 4));
}

TEST_F(ShellLinks, EveryCutLinkIsRefusedAsInvalidData) {
    std::string bytes;
    ASSERT_EQ(plat::encodeShellLink(sampleLink(), bytes), 0);
    const plat::ShellLink untouched = sampleLink();
    // The terminal block is optional to a reader; every shorter cut breaks a field.
    for (size_t length = 0; length + 4 < bytes.size(); ++length) {
        plat::ShellLink read = untouched;
        EXPECT_EQ(plat::decodeShellLink(bytes.substr(0, length), read), 13) << length;
        EXPECT_EQ(read, untouched);
    }
    std::string otherClass = bytes;
    // Alters the first byte of the class id and leaves the rest whole, so the refusal can only
    // come from the id.
    otherClass[4] = 0x02;
    plat::ShellLink read;
    EXPECT_EQ(plat::decodeShellLink(otherClass, read), 13);
}

TEST_F(ShellLinks, TextsThatTheFormatCannotHoldAreRefused) {
    plat::ShellLink link = sampleLink();
    // The explicit length keeps the zero byte inside the text; without it the description would
    // just be "a".
    link.description = std::string("a\0b", 3);
    std::string bytes;
    EXPECT_EQ(plat::encodeShellLink(link, bytes), 87);
    // The format counts a text's characters in 16 bits, so 65535 is the most it can hold and this
    // is one more.
    link.description = std::string(0x10000, 'd');
    EXPECT_EQ(plat::encodeShellLink(link, bytes), 87);
    link = sampleLink();
    // These bytes are not valid UTF-8, so they have no UTF-16 form to store. This case goes
    // through saveLink to show that a refused text leaves no file either.
    link.target = "\xff\xfe";
    EXPECT_EQ(links().saveLink(linkFile("bad.lnk").c_str(), link), 87);
    EXPECT_FALSE(std::filesystem::exists(linkFile("bad.lnk")));
}

TEST_F(ShellLinks, AFilesFaultFailsTheSave) {
    {
        plat::ScopedFault full(plat::Facility::files, 1, ENOSPC, "write");
        EXPECT_NE(links().saveLink(linkFile("full.lnk").c_str(), sampleLink()), 0);
        // Shows that the save got as far as the faulted write, so the error is not from some
        // earlier step.
        EXPECT_TRUE(full.fired());
    }
    plat::ScopedFault full(plat::Facility::files, 1, ENOSPC, "write");
    EXPECT_NE(links().saveInternetShortcut(linkFile("full.url").c_str(), "https://kavo.example"), 0);
    EXPECT_TRUE(full.fired());
    EXPECT_FALSE(std::filesystem::exists(linkFile("full.lnk")));
    EXPECT_FALSE(std::filesystem::exists(linkFile("full.url")));
}

TEST_F(ShellLinks, InternetShortcutsReadBackWithConfigParser) {
    struct Case {
        const char* address;
        const char* written;
    };
    const std::vector<Case> cases = {
        {"https://kavo.example/docs//guide?a=%20b", "https://kavo.example/docs//guide?a=%20b"},
        {"mailto:help@kavo.example", "mailto:help@kavo.example"},
        {"www.kavo.example/ä", "http://www.kavo.example/ä"},
        {"C:\\docs\\index.htm", "http://C:\\docs\\index.htm"},
    };
    std::vector<std::string> paths;
    std::string expected;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.address);
        // The number is the count before this path is added, so the files are numbered from 0 to
        // 3.
        paths.push_back(linkFile("Kävö site " + std::to_string(paths.size()) + ".url"));
        ASSERT_EQ(links().saveInternetShortcut(paths.back().c_str(), test.address), 0);
        EXPECT_EQ(readFile(paths.back()), std::string("[InternetShortcut]\r\nURL=") + test.written + "\r\n");
        expected += std::string(test.written) + "\n";
    }
    // One run of Python reads the files in the order they were saved, which is the order in which
    // expected was built.
    EXPECT_EQ(urlsByConfigParser(paths), expected);
}

TEST_F(ShellLinks, AnAddressCannotAddLinesToTheFile) {
    // Written as it stands, the line break would end the URL line and make IconFile a second key
    // of the section.
    EXPECT_EQ(links().saveInternetShortcut(linkFile("x.url").c_str(), "https://a\r\nIconFile=C:\\evil.ico"), 87);
    EXPECT_FALSE(std::filesystem::exists(linkFile("x.url")));
}

}  // namespace
}  // namespace shell_links_test
