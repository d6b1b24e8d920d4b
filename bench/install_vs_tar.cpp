// A whole installer run against tar on the same files, in two products. The
// first holds a few thousand files of mixed sizes; the second is mixed as an
// outside measurement had it: a few large binaries, thousands of small text
// files and some incompressible data. Each is packed per-file and solid (4
// stripes) with the packager. Timed: `setup -auto -gui=0 -quiet=1` into a
// fresh platform root (checksum, cabinet read, install, action log, backup
// file) against `tar -xzf` of a level-6 .tar.gz and `tar -xf` of the plain
// .tar into a fresh folder; for the second product also the packager against
// `tar -czf` (gzip -6), the uninstall against `rm -rf` of the same files
// once on the disk (and, for comparison, before they reach it), and the
// install's peak memory. Output goes to /dev/null and no debug log is
// kept. Every contender of a table runs once untimed, then five times in
// turn with the others, so that a slow spell of the machine falls on all of
// them alike; each time is the median of its five. The closing lines are the
// second product's ratios.
//   install_vs_tar [MB] [work folder]   (default 300 MB, in the temporary folder)

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/mixed_bytes.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;
constexpr int kFolders = 40;
constexpr const char* kProductName = "Bench Product";
constexpr const char* kInstallerName = "installer.exe";
constexpr int kLargeBuffer = 1 << 20;
// The mixed product's share of large binaries and of incompressible data;
// small text files make the rest.
constexpr size_t kBinaryPercent = 50;
constexpr size_t kIncompressiblePercent = 20;
constexpr size_t kLargestBinary = size_t{25} << 20;
constexpr size_t kBinarySegment = size_t{256} << 10;
constexpr size_t kIncompressibleFile = size_t{3} << 20;
constexpr size_t kSmallestText = 512;
constexpr size_t kTextSpread = 36000;
constexpr int kTextFolders = 50;

// A product file as written: the bench keeps its size and fingerprint rather
// than its bytes, so that its own memory stays out of the programs' peaks.
struct ProductFile {
    std::string relativePath;
    size_t size;
    uint64_t fingerprint;
};

// FNV-1a, enough to tell a file that was written wrong.
uint64_t fingerprintOf(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// Takes each file of a product as it is made.
using MadeFile = std::function<void(const std::string& relativePath, const std::string& bytes)>;

// Mostly small files, some of a few MiB and a few large ones, as a product
// holds them.
void makeProduct(size_t total, const MadeFile& made) {
    uint32_t state = 7;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (size_t index = 0, done = 0; done < total; ++index) {
        const uint32_t pick = next() % 1000;
        const size_t size = std::min<size_t>(total - done, pick < 940   ? 512 + next() % 48000
                                                           : pick < 997 ? 262144 + next() % 900000
                                                                        : 4194304 + next() % 8388608);
        char name[64];
        std::snprintf(name, sizeof name, "d%02zu/file%05zu.dat", index % kFolders, index);
        made(name, mixedBytes(size, index, next));
        done += size;
    }
}

// A few large binaries (code, text, incompressible runs and zeros by turns),
// some incompressible data files and thousands of small text files; some
// 5,100 files for 300 MB.
void makeMixedProduct(size_t total, const MadeFile& made) {
    uint32_t state = 11;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    const size_t binaries = total * kBinaryPercent / 100;
    const size_t incompressible = total * kIncompressiblePercent / 100;
    for (size_t done = 0, index = 0; done < binaries; ++index) {
        const size_t size = std::min(binaries - done, kLargestBinary);
        std::string bytes;
        for (size_t kind = 1; bytes.size() < size; ++kind)
            bytes += mixedBytes(std::min(kBinarySegment, size - bytes.size()), kind, next);
        char name[64];
        std::snprintf(name, sizeof name, "bin/program%02zu.bin", index);
        made(name, bytes);
        done += size;
    }
    for (size_t done = 0, index = 0; done < incompressible; ++index) {
        const size_t size = std::min(incompressible - done, kIncompressibleFile);
        char name[64];
        std::snprintf(name, sizeof name, "data/blob%03zu.dat", index);
        made(name, mixedBytes(size, 2, next));
        done += size;
    }
    for (size_t done = binaries + incompressible, index = 0; done < total; ++index) {
        const size_t size = std::min(total - done, kSmallestText + next() % kTextSpread);
        char name[64];
        std::snprintf(name, sizeof name, "doc/d%02zu/page%05zu.txt", index % kTextFolders, index);
        made(name, mixedBytes(size, index % 2, next));
        done += size;
    }
}

std::string describeProduct(const std::vector<ProductFile>& files) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OrvikGroupInstallation>\n"
        "  <ProductDesc><Fullname>" +
        std::string(kProductName) +
        "</Fullname>\n"
        "    <MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion>\n"
        "  </ProductDesc>\n"
        "  <Installation><Uninstall>\n"
        "    <InstallLogFile>[INSTALLDIR]\\install.log</InstallLogFile>\n"
        "    <InstallBackupFile>[INSTALLDIR]\\install.bak</InstallBackupFile>\n"
        "    <UninstallXmlFile>[INSTALLDIR]\\uninstall.xml</UninstallXmlFile>\n"
        "    <UninstallCmd>[INSTALLDIR]\\installer.exe</UninstallCmd>\n"
        "  </Uninstall></Installation>\n"
        "  <InstallerControlVariables>\n"
        "    <PreviousInstallation>PREVIOUS_INSTALLATION</PreviousInstallation>\n"
        "    <LegacyInstallation>LEGACY_INSTALLATION</LegacyInstallation>\n"
        "    <ShouldUninstall>SHOULD_UNINSTALL</ShouldUninstall><CustomizeSettings>CUSTOMIZE</CustomizeSettings>\n"
        "    <ProgressDetails>PROGRESS_DETAILS</ProgressDetails><InstallError>INSTALL_ERROR</InstallError>\n"
        "    <UninstallError>UNINSTALL_ERROR</UninstallError><DlgCondition>DLG_CONDITION</DlgCondition>\n"
        "  </InstallerControlVariables>\n"
        "  <DefValues>\n"
        "    <Value Name=\"INSTALLDIR\" DataType=\"value\">C:\\Program Files\\" +
        kProductName +
        "</Value>\n"
        "    <Value Name=\"INSTALL_ERROR\" DataType=\"value\">0</Value>\n"
        "  </DefValues>\n"
        "  <FileSet Name=\"All\">\n"
        "    <FN Dest=\"[INSTALLDIR]\" Alias=\"install.xml\">uninstall.xml</FN>\n"
        "    <FN Dest=\"[INSTALLDIR]\" Executable=\"\">" +
        std::string(kInstallerName) + "</FN>\n";
    for (const ProductFile& file : files) {
        std::string folder = file.relativePath.substr(0, file.relativePath.rfind('/'));
        std::replace(folder.begin(), folder.end(), '/', '\\');
        xml += "    <FN Dest=\"[INSTALLDIR]\\" + folder + "\">" + file.relativePath + "</FN>\n";
    }
    xml +=
        "  </FileSet>\n"
        "  <UninstallWildcards><Files Dest=\"[INSTALLDIR]\">install.*</Files></UninstallWildcards>\n"
        "  <Dialogs>\n"
        "    <CopyProgress Special=\"Busy;AutoNext\"/>\n"
        "    <Finish Special=\"Finish\"/>\n"
        "  </Dialogs>\n"
        "  <UninstallDialogs>\n"
        "    <CopyProgress Special=\"Busy;AutoNext\"/>\n"
        "    <Finish Special=\"Finish\"/>\n"
        "  </UninstallDialogs>\n"
        "</OrvikGroupInstallation>\n";
    return xml;
}

bool writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a program to its end with its output in /dev/null, or in the file
// output when given, and the variables of extra over the environment. Its
// exit code, or -1 when it could not be started; peakKilobytes, when given,
// gets the most memory it held.
int runQuietly(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {},
               const std::string& output = "/dev/null", long* peakKilobytes = nullptr) {
    std::vector<std::string> variables = extra;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('='));
        // Never a fault plan of the caller's in a measured run.
        if (name == "KAVO_FAULT_PLAN") continue;
        if (std::none_of(extra.begin(), extra.end(),
                         [&](const std::string& given) { return given.rfind(name + "=", 0) == 0; }))
            variables.push_back(entry);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    // A spawned program's peak starts from the bench's own, which is reset
    // to what the bench holds now, a few MB.
    if (peakKilobytes) std::ofstream("/proc/self/clear_refs") << "5";
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    if (peakKilobytes) *peakKilobytes = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The bench's folder, which holds a few hundred MB while it exists.
fs::path workFolder;

[[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "install_vs_tar: %s\n", why.c_str());
    if (!workFolder.empty()) fs::remove_all(workFolder);
    std::exit(1);
}

// A command timed against others: prepare readies it (untimed) before each
// run, check looks at the warm-up's result and at any failed run's.
struct Contender {
    Contender(std::string name, std::function<void()> prepare, std::function<int(long*)> run,
              std::function<void(int)> check)
        : name(std::move(name)), prepare(std::move(prepare)), run(std::move(run)), check(std::move(check)) {}

    std::string name;
    std::function<void()> prepare;
    std::function<int(long* peakKilobytes)> run;
    std::function<void(int)> check;
    std::vector<double> seconds;
    long peakKilobytes = 0;  // the most that any timed run held

    double median() const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// A warm-up of each, then kRuns rounds in which each runs once in turn.
void runInterleaved(std::vector<Contender>& contenders) {
    for (Contender& contender : contenders) {
        contender.prepare();
        contender.check(contender.run(nullptr));
    }
    for (int round = 0; round < kRuns; ++round) {
        for (Contender& contender : contenders) {
            contender.prepare();
            long peak = 0;
            const auto start = std::chrono::steady_clock::now();
            const int exitCode = contender.run(&peak);
            contender.seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            contender.peakKilobytes = std::max(contender.peakKilobytes, peak);
            if (exitCode != 0) contender.check(exitCode);
        }
    }
}

// The contenders' medians against the first one's, with their peak memory.
void printTable(const std::string& title, const std::vector<Contender>& contenders) {
    const Contender& reference = contenders.front();
    std::printf("\n%-30s %8s %10s %9s\n", title.c_str(), "seconds", "ratio", "peak MB");
    for (const Contender& contender : contenders)
        std::printf("%-30s %8.3f %10.2f %9.1f\n", contender.name.c_str(), contender.median(),
                    contender.median() / reference.median(), static_cast<double>(contender.peakKilobytes) / 1024);
    std::fflush(stdout);
}

// Every product file in place, byte for byte.
void checkInstalled(const std::vector<ProductFile>& files, const fs::path& folder, const std::string& what) {
    for (const ProductFile& file : files) {
        const fs::path path = folder / file.relativePath;
        if (!fs::exists(path)) stop(what + " left out " + path.string());
        if (fs::file_size(path) != file.size || fingerprintOf(readBytes(path)) != file.fingerprint)
            stop(what + " wrote other bytes to " + path.string());
    }
}

// A product on disk in the work folder, and where its setups and archives go.
struct StagedProduct {
    std::vector<ProductFile> files;
    std::string folder;
    std::string perFile;
    std::string solid;
    std::string gzipped;
    std::string plain;
};

// Writes the product that make makes, of total bytes, with the installer
// program that its uninstall runs.
StagedProduct stageProduct(const fs::path& work, const std::string& name,
                           const std::function<void(size_t, const MadeFile&)>& make, size_t total) {
    StagedProduct staged{{},
                         (work / name).string(),
                         (work / (name + "-per-file")).string(),
                         (work / (name + "-solid")).string(),
                         (work / (name + ".tar.gz")).string(),
                         (work / (name + ".tar")).string()};
    make(total, [&](const std::string& relativePath, const std::string& bytes) {
        if (!writeBytes(fs::path(staged.folder) / relativePath, bytes)) stop("cannot write " + relativePath);
        staged.files.push_back({relativePath, bytes.size(), fingerprintOf(bytes)});
    });
    const fs::path installer = fs::path(staged.folder) / kInstallerName;
    if (!fs::copy_file(INSTALLER_PATH, installer)) stop("cannot copy the installer to " + installer.string());
    if (!writeBytes(fs::path(staged.folder) / "install.xml", describeProduct(staged.files)))
        stop("cannot write install.xml");
    std::printf("%s: %zu files, %.1f MB\n", name.c_str(), staged.files.size(), static_cast<double>(total) / (1 << 20));
    std::fflush(stdout);
    if (runQuietly({"tar", "-cf", staged.plain, "-C", staged.folder, "."}) != 0) stop("tar -cf failed");
    return staged;
}

std::vector<std::string> packagerCommand(const StagedProduct& product, bool solid) {
    std::vector<std::string> command = {PACKAGER_PATH, "--exe", INSTALLER_PATH, "--out",
                                        solid ? product.solid : product.perFile};
    if (solid) command.insert(command.end(), {"--solid", "--stripes", "4"});
    command.insert(command.end(), {"--level", "6", product.folder});
    return command;
}

const std::vector<std::string> kGzipCommand = {"tar", "-I", "gzip -6", "-cf"};

// The contenders of the tables, all on one target folder in the work folder.
class Contenders {
public:
    Contenders(const fs::path& work, const StagedProduct& product)
        : work_(work),
          product_(product),
          target_(work / "target"),
          root_(target_ / "root"),
          installed_(root_ / "drives" / "c" / "Program Files" / kProductName) {}

    Contender tarExtract(const std::string& name, const std::string& flags, const std::string& archive) const {
        return {name, [this] { freshTarget(); },
                [this, flags, archive](long* peak) {
                    return runQuietly({"tar", flags, archive, "-C", target_.string()}, {}, "/dev/null", peak);
                },
                [this, name](int exitCode) {
                    if (exitCode != 0) stop(name + " exited with " + std::to_string(exitCode));
                    checkInstalled(product_.files, target_, name);
                }};
    }

    Contender install(const std::string& name, const std::string& setup) const {
        return {name, [this] { freshTarget(); }, [this, setup](long* peak) { return runInstall(setup, peak); },
                [this, name, setup](int exitCode) {
                    if (exitCode != 0) explainFailedInstall(name, setup, exitCode);
                    checkInstalled(product_.files, installed_, name);
                }};
    }

    Contender pack(const std::string& name, const std::vector<std::string>& command) const {
        return {name, [] {}, [command](long* peak) { return runQuietly(command, {}, "/dev/null", peak); },
                [name](int exitCode) {
                    if (exitCode != 0) stop(name + " exited with " + std::to_string(exitCode));
                }};
    }

    // The installed product's uninstall, by the installed program copied out
    // of the folder it removes, as its uninstall entry runs it.
    Contender uninstall(const std::string& name) const {
        const fs::path outside = work_ / "outside";
        return {name,
                [this, outside] {
                    freshTarget();
                    if (runInstall(product_.perFile, nullptr) != 0) stop("the install before an uninstall failed");
                    fs::remove_all(outside);
                    fs::create_directories(outside);
                    fs::copy_file(installed_ / kInstallerName, outside / kInstallerName);
                    fs::copy_file(installed_ / "install.log", outside / "install.log");
                },
                [this, outside](long* peak) {
                    return runQuietly(
                        {(outside / kInstallerName).string(), "-uninstallFile=" + (outside / "install.log").string(),
                         "-uninstallApp=" + std::string(kProductName), "-auto", "-gui=0", "-quiet=1"},
                        {"KAVO_PLATFORM_ROOT=" + root_.string()}, "/dev/null", peak);
                },
                [this, name](int exitCode) {
                    if (exitCode != 0) stop(name + " exited with " + std::to_string(exitCode));
                    checkRemoved(installed_, name);
                }};
    }

    // onDisk: the extracted files are forced to the disk first, as the
    // install forces the files that its uninstall deletes; freeing a file's
    // blocks can cost more than the rest of its deletion (a file system that
    // discards them does so as each file goes).
    Contender removeExtracted(const std::string& name, bool onDisk) const {
        const fs::path extracted = target_ / "extracted";
        return {name,
                [this, extracted, onDisk] {
                    freshTarget();
                    fs::create_directories(extracted);
                    if (runQuietly({"tar", "-xf", product_.plain, "-C", extracted.string()}) != 0)
                        stop("tar -xf failed");
                    if (onDisk && runQuietly({"sync", "-f", extracted.string()}) != 0) stop("sync -f failed");
                },
                [extracted](long* peak) {
                    return runQuietly({"rm", "-rf", extracted.string()}, {}, "/dev/null", peak);
                },
                [this, extracted, name](int exitCode) {
                    if (exitCode != 0) stop(name + " exited with " + std::to_string(exitCode));
                    checkRemoved(extracted, name);
                }};
    }

private:
    void freshTarget() const {
        fs::remove_all(target_);
        fs::create_directories(target_);
    }

    int runInstall(const std::string& setup, long* peak) const {
        return runQuietly({setup, "-auto", "-gui=0", "-quiet=1"}, {"KAVO_PLATFORM_ROOT=" + root_.string()}, "/dev/null",
                          peak);
    }

    // Once more, untimed, for what its console and its debug log say.
    [[noreturn]] void explainFailedInstall(const std::string& name, const std::string& setup, int exitCode) const {
        const std::string console = (work_ / "installer.out").string();
        freshTarget();
        runQuietly({setup, "-auto", "-gui=0", "-quiet=1", "-debug=1"}, {"KAVO_PLATFORM_ROOT=" + root_.string()},
                   console);
        const std::string debugLog = readBytes(root_ / "drives" / "c" / "Temp" / "installer_debug.log");
        size_t tail = debugLog.size();
        for (int lines = 0; lines <= 12 && tail > 0; ++lines) tail = debugLog.rfind('\n', tail - 1);
        stop(name + ": the installer exited with " + std::to_string(exitCode) +
             ", so its install run failed; its console said:\n" + readBytes(console) + "and its debug log ends:\n" +
             debugLog.substr(tail == std::string::npos ? 0 : tail + 1));
    }

    void checkRemoved(const fs::path& folder, const std::string& name) const {
        for (const ProductFile& file : product_.files)
            if (fs::exists(folder / file.relativePath)) stop(name + " left " + file.relativePath);
    }

    fs::path work_;
    const StagedProduct& product_;
    fs::path target_;
    fs::path root_;
    fs::path installed_;
};

}  // namespace

int main(int argc, char** argv) {
    // Every large buffer of the bench goes back to the system when freed, so
    // that the bench holds little when it spawns a program it measures.
    mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
    if (megabytes == 0) stop("usage: install_vs_tar [MB] [work folder]");
    std::string pattern =
        ((argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "install-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) stop("cannot make a work folder from " + pattern);
    workFolder = pattern;
    const fs::path work = workFolder;

    {
        const StagedProduct product = stageProduct(work, "product", makeProduct, megabytes << 20);
        for (bool solid : {false, true})
            if (runQuietly(packagerCommand(product, solid)) != 0) stop("the packager failed on " + product.folder);
        std::vector<std::string> gzip = kGzipCommand;
        gzip.insert(gzip.end(), {product.gzipped, "-C", product.folder, "."});
        if (runQuietly(gzip) != 0) stop("tar -czf failed");
        const Contenders make(work, product);
        std::vector<Contender> installs = {make.tarExtract("tar -xzf (gzip -6)", "-xzf", product.gzipped),
                                           make.tarExtract("tar -xf", "-xf", product.plain),
                                           make.install("install, per-file", product.perFile),
                                           make.install("install, solid 4 stripes", product.solid)};
        runInterleaved(installs);
        printTable("install, median of 5", installs);
    }
    fs::remove_all(work);
    fs::create_directories(work);

    const StagedProduct mixed = stageProduct(work, "mixed", makeMixedProduct, megabytes << 20);
    const Contenders make(work, mixed);
    std::vector<std::string> gzip = kGzipCommand;
    gzip.insert(gzip.end(), {mixed.gzipped, "-C", mixed.folder, "."});
    // Packed first: the installs read what the last runs made.
    std::vector<Contender> packs = {make.pack("tar -czf (gzip -6)", gzip),
                                    make.pack("packager, per-file", packagerCommand(mixed, false)),
                                    make.pack("packager, solid 4 stripes", packagerCommand(mixed, true))};
    runInterleaved(packs);
    printTable("mixed: pack, median of 5", packs);
    std::vector<Contender> installs = {make.tarExtract("tar -xzf (gzip -6)", "-xzf", mixed.gzipped),
                                       make.install("install, per-file", mixed.perFile),
                                       make.install("install, solid 4 stripes", mixed.solid)};
    runInterleaved(installs);
    printTable("mixed: install, median of 5", installs);
    std::vector<Contender> removals = {make.removeExtracted("rm -rf", true),
                                       make.removeExtracted("rm -rf, not yet on disk", false),
                                       make.uninstall("uninstall")};
    runInterleaved(removals);
    printTable("mixed: remove, median of 5", removals);

    const auto ratio = [](const Contender& measured, const Contender& reference) {
        return measured.median() / reference.median();
    };
    std::printf("\ninstall per-file / tar -xzf: %.2f\n", ratio(installs[1], installs[0]));
    std::printf("install solid / tar -xzf: %.2f\n", ratio(installs[2], installs[0]));
    std::printf("packager per-file / tar -czf: %.2f\n", ratio(packs[1], packs[0]));
    std::printf("packager solid / tar -czf: %.2f\n", ratio(packs[2], packs[0]));
    std::printf("uninstall / rm -rf: %.2f\n", ratio(removals[2], removals[0]));
    std::printf("install peak memory: %.0f MB\n",
                static_cast<double>(std::max(installs[1].peakKilobytes, installs[2].peakKilobytes)) / 1024);
    fs::remove_all(work);
    return 0;
}
