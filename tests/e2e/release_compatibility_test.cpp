#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action_log.h"
#include "platform/firewall.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/environment_witness.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

// The files that the released installer wrote for a small product, and those
// that this one wrote for it (tests/fixtures/compat), each read with the
// other version's rules: what one version writes, the other reads.

namespace fs = std::filesystem;

namespace release_compatibility_test {
namespace {

const fs::path kCompat = testsupport::fixturesFolder() / "compat";

// The product's files by the names they have in the payload, which packs a
// file under its path with the separators left out.
std::map<std::string, std::string> productFiles() {
    std::map<std::string, std::string> files;
    const fs::path product = kCompat / "product";
    for (const auto& entry : fs::recursive_directory_iterator(product)) {
        if (!entry.is_regular_file()) continue;
        std::string name = fs::relative(entry.path(), product).string();
        name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
        files[name] = readFile(entry.path().string());
    }
    return files;
}

// The lines of an action log past its variable block, as the released
// uninstall finds them, without their line ends.
std::vector<std::string> recordLines(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(log.substr(start, end - start));
    for (size_t i = 0; i < lines.size(); ++i) {
        int count = 0;
        if (lines[i].rfind("NUMVARS", 0) == 0 && std::sscanf(lines[i].c_str(), "NUMVARS\t%i", &count) == 1)
            return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1 + count, lines.end());
    }
    return lines;
}

// What the released uninstall makes of a record line, by its rules: trailing
// white space cut, the first of its keywords that the line begins with, and
// what follows that keyword's TABs; "" for a line of none, which it passes
// over.
std::string releasedReading(std::string line) {
    static const char* const kReleasedKeywords[] = {"MODIFYFILE", "DIR",      "FILE",   "ENV",   "INI",
                                                    "SHORTCUT",   "FIREWALL", "REGKEY", "REGVAL"};
    while (!line.empty() && std::strchr(" \t\r\n\v\f", line.back())) line.pop_back();
    for (const char* keyword : kReleasedKeywords) {
        if (line.rfind(keyword, 0) != 0) continue;
        const size_t rest = line.find_first_not_of('\t', std::min(line.find('\t'), line.size()));
        return std::string(keyword) + " " + (rest == std::string::npos ? "" : line.substr(rest));
    }
    return "";
}

// A machine seeded as the product's description says.
class ReleaseCompatibility : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        const std::string data = root() + "/drives/c/Data/";
        fs::create_directories(data);
        writeFile(data + "user.txt", "the user's own bytes\r\n");
        writeFile(data + "app.ini", "[Paths]\r\nDir=C:\\Old\r\n");
        writeFile(data + "hosts.txt", "# hosts\r\n127.0.0.1 localhost\r\n");
        ASSERT_EQ(seedVariable("KAVO_COMPAT_PATH", textVariable("A;B")), 0);
        ASSERT_EQ(plat::setFirewallServiceRunning(true), 0);
        before_ = takeE2eMachineState(root(), work());
    }

    std::string installation(const std::string& name) const {
        return root() + "/drives/c/Program Files/Kavo Compat/" + name;
    }

    E2eMachineState before_;
};

class EachVersionsFiles : public ReleaseCompatibility, public ::testing::WithParamInterface<const char*> {};

// The time an MTIME record of the log gives the file at path; false
// without one.
bool recordedFileTime(const std::string& log, const std::string& path, LoggedFileTime& time) {
    for (const std::string& line : recordLines(log)) {
        const std::vector<std::string_view> fields = SplitLogFields(line);
        if (fields.size() == 3 && fields[0] == kFileTimeKeyword && fields[1] == path)
            return ParseFileTime(fields[2], time);
    }
    return false;
}

// The version's cabinet and configuration file install the product; its
// action log and backup file, in place of those this run wrote, uninstall it
// whole. The user's file the product replaced gets its bytes back, and the
// time the log records of it; a log without such a record leaves it the time
// of its restore.
TEST_P(EachVersionsFiles, InstallAndUninstallTheProduct) {
    const std::string files = (kCompat / GetParam()).string();
    const ProgramRun installed = runProgram(
        {INSTALLER_PATH, "-bin=" + files + "/product.cab", "-configFile=" + files + "/config.xml", "-gui=0"}, work());
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    const std::map<std::string, std::string> product = productFiles();
    EXPECT_EQ(readFile(installation("uninstall.xml")), product.at("install.xml"));
    EXPECT_EQ(readFile(installation("doc/readme.txt")), product.at("docreadme.txt"));
    EXPECT_EQ(readFile(root() + "/drives/c/Data/user.txt"), product.at("datauser.txt"));

    for (const char* name : {"install.log", "install.bak"})
        fs::copy_file(files + "/" + name, installation(name), fs::copy_options::overwrite_existing);
    fs::copy_file(files + "/install.log", work() + "/uninstall.log");
    const time_t beforeRestore = std::time(nullptr);
    const ProgramRun uninstalled =
        runProgram({INSTALLER_PATH, "-uninstallFile=" + work() + "/uninstall.log", "-gui=0"}, work());
    EXPECT_EQ(uninstalled.exitCode, 0) << uninstalled.out << uninstalled.err;
    EXPECT_EQ(uninstallLeftovers(before_, root(), work()), std::vector<std::string>{}) << uninstalled.out;

    struct stat restored {};
    ASSERT_EQ(::stat((root() + "/drives/c/Data/user.txt").c_str(), &restored), 0);
    LoggedFileTime recorded;
    if (recordedFileTime(readFile(files + "/install.log"), "C:\\Data\\user.txt", recorded)) {
        EXPECT_EQ(restored.st_mtim.tv_sec, recorded.seconds);
        EXPECT_EQ(restored.st_mtim.tv_nsec, recorded.nanoseconds);
    } else {
        EXPECT_GE(restored.st_mtim.tv_sec, beforeRestore);
    }
}

INSTANTIATE_TEST_SUITE_P(ReleaseAndCurrent, EachVersionsFiles, ::testing::Values("release", "current"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Each version's action log read with this version's rules holds nothing but
// records it knows; read with the released rules, this version's holds the
// released one's records, and what those rules pass over is only records of
// the keywords added since (among them the MTIME record of the user's file
// the product replaced).
TEST(ReleaseCompatibilityLogs, EachVersionsActionLogReadsWithTheOthersRules) {
    std::vector<std::string> readings[2];
    std::vector<std::string> passedOver[2];
    const char* const versions[] = {"release", "current"};
    for (int version = 0; version < 2; ++version) {
        SCOPED_TRACE(versions[version]);
        for (const std::string& line : recordLines(readFile((kCompat / versions[version] / "install.log").string()))) {
            LogRecordKind kind = LogRecordKind::None;
            EXPECT_EQ(ReadLogRecord(line, kind), LogRecordReading::record) << line;
            const std::string reading = releasedReading(line);
            if (!reading.empty()) {
                readings[version].push_back(reading);
                continue;
            }
            EXPECT_TRUE(kind == LogRecordKind::RegPrior || kind == LogRecordKind::FirewallPrior ||
                        kind == LogRecordKind::IniPartMade || kind == LogRecordKind::VariableItem ||
                        kind == LogRecordKind::FileTime)
                << line;
            passedOver[version].push_back(line.substr(0, line.find('\t')));
        }
    }
    EXPECT_EQ(readings[1], readings[0]);
    EXPECT_EQ(passedOver[0], std::vector<std::string>{});
    EXPECT_EQ(passedOver[1], std::vector<std::string>{kFileTimeKeyword});
}

// A cabinet read by its layout alone gives the product's files from either
// version; the backup file and the configuration file, whose formats neither
// version changed, are the same bytes.
TEST_F(ReleaseCompatibility, EachVersionsCabinetBackupAndConfigurationReadAlike) {
    const std::map<std::string, std::string> product = productFiles();
    for (const char* version : {"release", "current"}) {
        SCOPED_TRACE(version);
        const std::string out = work() + "/" + version;
        const ProgramRun read = runProgram(
            {"python3", (kCompat / "read_cabinet.py").string(), (kCompat / version / "product.cab").string(), out},
            work());
        ASSERT_EQ(read.exitCode, 0) << read.err;
        std::map<std::string, std::string> contents;
        for (const auto& entry : fs::directory_iterator(out))
            contents[entry.path().filename().string()] = readFile(entry.path().string());
        EXPECT_EQ(contents, product);
    }
    for (const char* name : {"install.bak", "config.xml"})
        EXPECT_EQ(readFile((kCompat / "current" / name).string()), readFile((kCompat / "release" / name).string()))
            << name;
}

}  // namespace
}  // namespace release_compatibility_test
