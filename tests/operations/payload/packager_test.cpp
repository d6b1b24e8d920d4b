#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "operations/payload/cabinet.h"
#include "operations/payload/payload_offset.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "utility/checksum.h"

namespace fs = std::filesystem;

namespace packager_test {
namespace {

const char kFileSetDescription[] =
    "<?xml version='1.0'?><OrvikGroupInstallation><FileSets><FileSet Name='main'>"
    "<FN Dest='[INSTALLDIR]'>bin/tool.exe</FN>"
    "<FN Dest='[INSTALLDIR]' Alias='setup.ini'>config/settings.ini</FN>"
    "<FN Dest='[INSTALLDIR]' OkIfMissing='1'>absent.txt</FN>"
    "<FN Dest='[INSTALLDIR]'>missing.txt</FN>"
    "</FileSet></FileSets></OrvikGroupInstallation>";

std::string md5sumOf(const std::string& path) {
    FILE* pipe = popen(("md5sum '" + path + "'").c_str(), "r");
    char digest[33] = {};
    if (!pipe || std::fread(digest, 1, 32, pipe) != 32) digest[0] = 0;
    if (pipe) pclose(pipe);
    return digest;
}

std::string hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

size_t occurrences(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
    return count;
}

class Packager : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        product = work() + "/product";
        const std::map<std::string, std::string> contents = {
            {"install.xml", kFileSetDescription}, {"bin/tool.exe", "tool"}, {"docs/read me.txt", "Grüße\n"},
            {"données/été.txt", "summer"},        {"empty.dat", ""},        {"config/settings.ini", "[a]\nb=1\n"},
            {"data/deep/big.bin", bigFile()},
        };
        for (const auto& [relative, bytes] : contents) {
            fs::create_directories(fs::path(product + "/" + relative).parent_path());
            writeFile(product + "/" + relative, bytes);
        }
        fs::create_directories(product + "/nothing/here");
        expected = {{"install.xml", {"install.xml", "install.xml"}},
                    {"bintool.exe", {"bin/tool.exe", "tool.exe"}},
                    {"docsread me.txt", {"docs/read me.txt", "read me.txt"}},
                    {"donnéesété.txt", {"données/été.txt", "été.txt"}},
                    {"empty.dat", {"empty.dat", "empty.dat"}},
                    {"configsettings.ini", {"config/settings.ini", "settings.ini"}},
                    {"datadeepbig.bin", {"data/deep/big.bin", "big.bin"}},
                    {"setup.ini", {"config/settings.ini", "settings.ini"}}};
    }

    static std::string bigFile() {
        std::string bytes(3 << 20, '\0');
        uint32_t state = 7;
        for (size_t i = 0; i < bytes.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            bytes[i] = static_cast<char>(i % 4 == 0 ? state >> 24 : i % 97);
        }
        return bytes;
    }

    ProgramRun pack(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), PACKAGER_PATH);
        return runProgram(arguments, work());
    }

    // The cabinet holds every file under its payload name, with md5sum's
    // digest and its installed name.
    void expectProduct(const std::string& path, int64_t offset, const std::string& label) {
        Cabinet cabinet;
        ASSERT_EQ(cabinet.Open(path.c_str(), offset, nullptr), 0) << label;
        EXPECT_EQ(cabinet.EntryCount(), static_cast<int>(expected.size())) << label;
        for (const auto& [payloadName, source] : expected) {
            RefBuffer<> bytes;
            int size = 0;
            uint8_t digest[16];
            ASSERT_EQ(cabinet.Extract(payloadName.c_str(), &size, bytes, digest), 0) << label << " " << payloadName;
            const std::string sourcePath = product + "/" + source.first;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data), static_cast<size_t>(size)), readFile(sourcePath))
                << label << " " << payloadName;
            EXPECT_EQ(hex(digest, 16), md5sumOf(sourcePath)) << label << " " << payloadName;
            char installed[300];
            ASSERT_EQ(cabinet.InstalledName(payloadName.c_str(), installed, sizeof installed), 0);
            EXPECT_EQ(installed, source.second) << label;
        }
        // In the order an install asks: the description, the set's files from
        // its last to its first, then the files no set names by their paths.
        std::vector<std::string> order;
        for (int index = 0; index < cabinet.EntryCount(); ++index) order.emplace_back(cabinet.Entry(index).payloadName);
        EXPECT_EQ(order,
                  (std::vector<std::string>{"install.xml", "setup.ini", "bintool.exe", "configsettings.ini",
                                            "datadeepbig.bin", "docsread me.txt", "donnéesété.txt", "empty.dat"}))
            << label;
    }

    std::string product;
    std::map<std::string, std::pair<std::string, std::string>> expected;
};

TEST_F(Packager, SetupsCarryTheProductTheOffsetAndAValidTrailer) {
    const std::string probe = PROBE_PATH;
    const std::string installer = readFile(probe);
    EXPECT_EQ(occurrences(installer, PayloadOffsetMarker()), 1u);
    const size_t field = installer.find(PayloadOffsetMarker());
    struct Case {
        const char* label;
        std::vector<std::string> options;
        const char* marker;
        bool packTwice;
    };
    const Case cases[] = {
        {"per file", {}, "v2sum: ", true},
        {"per file md5", {"--checksum", "md5", "--level", "9"}, "MD5SUM: ", false},
        {"solid 1", {"--solid", "--stripes", "1"}, "v2sum: ", false},
        {"solid 4", {"--solid"}, "v2sum: ", false},
        {"solid 8 md5", {"--solid", "--stripes", "8", "--checksum", "md5"}, "MD5SUM: ", true},
    };
    for (const Case& c : cases) {
        const std::string setup = work() + "/setup";
        std::vector<std::string> arguments = {"--exe", probe, "--out", setup, product};
        arguments.insert(arguments.begin(), c.options.begin(), c.options.end());
        const ProgramRun run = pack(arguments);
        ASSERT_EQ(run.exitCode, 0) << c.label << run.err;
        EXPECT_NE(run.out.find("8 files, "), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "WARNING: no file for the payload missing.txt (FN \"missing.txt\")\n") << c.label;
        const std::string bytes = readFile(setup);
        EXPECT_EQ(KUtils::verifyChecksum(setup.c_str()), 1) << c.label;
        const size_t markerLength = std::strlen(c.marker);
        EXPECT_EQ(bytes.compare(bytes.size() - 16 - markerLength, markerLength, c.marker), 0) << c.label;
        int32_t offset = 0;
        std::memcpy(&offset, bytes.data() + field, 4);
        EXPECT_EQ(offset, static_cast<int32_t>(installer.size())) << c.label;
        EXPECT_EQ(bytes.compare(field + 4, 16, installer, field + 4, 16), 0) << c.label;
        expectProduct(setup, offset, c.label);
        struct stat info;
        ASSERT_EQ(stat(setup.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u) << c.label;
        EXPECT_EQ(runProgram({setup}, work()).out, std::to_string(installer.size()) + "\n") << c.label;
        if (!c.packTwice) continue;
        ASSERT_EQ(pack(arguments).exitCode, 0);
        EXPECT_EQ(readFile(setup), bytes) << c.label << ": packing again gives other bytes";
    }
}

TEST_F(Packager, ABareCabinetIsReadFromItsFirstByte) {
    for (const char* stripes : {"", "8"}) {
        const std::string cabinet = work() + "/product.cab";
        std::vector<std::string> arguments = {"--bin-out", cabinet, "-v", product};
        if (*stripes) arguments.insert(arguments.begin(), {"--solid", "--stripes", stripes});
        const ProgramRun run = pack(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("datadeepbig.bin <- data/deep/big.bin (3145728 bytes)\n"), std::string::npos) << run.out;
        expectProduct(cabinet, 0, stripes);
        const std::string bytes = readFile(cabinet);
        ASSERT_EQ(pack(arguments).exitCode, 0);
        EXPECT_EQ(readFile(cabinet), bytes);
    }
}

// Paths are taken from the working folder, as any command takes them.
TEST_F(Packager, RelativePathsAreTakenFromTheWorkingFolder) {
    const ProgramRun run =
        runProgram({"env", "-C", work(), PACKAGER_PATH, "--bin-out", "product.cab", "product"}, work());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectProduct(work() + "/product.cab", 0, "relative");
}

TEST_F(Packager, RefusalsNameTheirCauseAndLeaveNoOutput) {
    const std::string probe = PROBE_PATH;
    const std::string packaged = work() + "/packaged";
    ASSERT_EQ(pack({"--exe", probe, "--out", packaged, product}).exitCode, 0);
    const std::string twoFields = work() + "/two-fields";
    writeFile(twoFields, readFile(probe) + PayloadOffsetMarker());
    const std::string bare = work() + "/bare";
    fs::create_directories(bare + "/sub");
    writeFile(bare + "/sub/file", "x");
    const std::string clash = work() + "/clash";
    fs::create_directories(clash + "/a");
    writeFile(clash + "/install.xml", "<OrvikGroupInstallation/>");
    writeFile(clash + "/a/b.txt", "1");
    writeFile(clash + "/ab.txt", "2");
    const std::string longName = work() + "/long";
    const std::string folder(200, 'f');
    fs::create_directories(longName + "/" + folder);
    writeFile(longName + "/install.xml", "<OrvikGroupInstallation/>");
    writeFile(longName + "/" + folder + "/" + std::string(59, 'n'), "x");
    const std::string linked = work() + "/linked";
    fs::create_directories(linked);
    writeFile(linked + "/install.xml", "<OrvikGroupInstallation/>");
    fs::create_symlink(linked + "/install.xml", linked + "/link.xml");

    struct Case {
        const char* label;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string out = work() + "/out/setup";
    fs::create_directories(work() + "/out");
    const Case cases[] = {
        {"no install.xml", {"--bin-out", out, bare}, "ERROR: no install.xml in " + bare + "\n"},
        {"a second field",
         {"--exe", twoFields, "--out", out, product},
         "ERROR: " + twoFields + " holds more than one payload offset field\n"},
        {"already packaged",
         {"--exe", packaged, "--out", out, product},
         "ERROR: " + packaged + " is not an unpackaged installer (already packaged?)\n"},
        {"one payload name twice",
         {"--bin-out", out, clash},
         "ERROR: the files a/b.txt and ab.txt have one payload name ab.txt\n"},
        {"a long payload name",
         {"--bin-out", out, longName},
         "ERROR: the payload name of " + folder + "/" + std::string(59, 'n') + " is longer than 258 bytes\n"},
        {"a symbolic link", {"--bin-out", out, linked}, "ERROR: a symbolic link cannot be packed: link.xml\n"},
        {"stripes without solid", {"--stripes", "2", "--bin-out", out, product}, "ERROR: --stripes needs --solid\n"},
        {"too many stripes",
         {"--solid", "--stripes", "257", "--bin-out", out, product},
         "ERROR: --stripes takes 1 to 256\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = pack(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.label;
        EXPECT_EQ(run.err, c.message) << c.label;
        EXPECT_TRUE(fs::is_empty(work() + "/out")) << c.label;
    }
}

// The output is replaced only once it is whole on the disk: a failed force
// or rename keeps the earlier output and leaves nothing beside it, and a
// link at the output is replaced, never the file it names.
TEST_F(Packager, TheOutputIsReplacedWholeOrNotAtAll) {
    const std::string out = work() + "/out";
    fs::create_directories(out);
    const std::string cabinet = out + "/product.cab";
    ASSERT_EQ(pack({"--bin-out", cabinet, product}).exitCode, 0);
    const std::string earlier = readFile(cabinet);
    writeFile(product + "/added.txt", "a file the earlier cabinet lacks");
    const std::string plan = work() + "/plan";
    for (const char* fault : {"files 1 EIO fsync", "files 1 ENOSPC renameat"}) {
        writeFile(plan, std::string(fault) + "\n");
        const ProgramRun run =
            runProgram({"env", "KAVO_FAULT_PLAN=" + plan, PACKAGER_PATH, "--bin-out", cabinet, product}, work());
        EXPECT_EQ(run.exitCode, 1) << fault;
        EXPECT_NE(run.err.find("ERROR: cannot write " + cabinet + ": "), std::string::npos) << fault << run.err;
        EXPECT_EQ(readFile(cabinet), earlier) << fault;
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1) << fault;
    }

    const std::string elsewhere = work() + "/elsewhere.cab";
    fs::rename(cabinet, elsewhere);
    fs::create_symlink(elsewhere, cabinet);
    ASSERT_EQ(pack({"--bin-out", cabinet, product}).exitCode, 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cabinet)));
    EXPECT_EQ(readFile(elsewhere), earlier);
    EXPECT_NE(readFile(cabinet), earlier);
}

// A stop while the cabinet is written leaves neither the target nor the
// temporary file beside it.
TEST_F(Packager, AStoppedPackagerLeavesNoOutput) {
    std::string large(48 << 20, '\0');
    uint32_t state = 9;
    for (char& byte : large) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 28);
    writeFile(product + "/data/large.bin", large);
    const std::string out = work() + "/out";
    fs::create_directories(out);
    for (int signalNumber : {SIGINT, SIGTERM}) {
        const pid_t packager = startProgram({PACKAGER_PATH, "--level", "9", "--bin-out", out + "/product.cab", product},
                                            work(), "stopped");
        ASSERT_GT(packager, 0);
        ASSERT_TRUE(eventually([&] { return !fs::is_empty(out); }));
        ASSERT_EQ(kill(packager, signalNumber), 0);
        EXPECT_EQ(waitForProgram(packager), 128 + signalNumber);
        EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
    }
}

}  // namespace
}  // namespace packager_test
