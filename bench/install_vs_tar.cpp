// A whole installer run against tar on the same files, in four products. The
// first holds a few thousand files of mixed sizes; two hold only small files
// (16,000 and 64,000 of 1-12 KB); the last holds a few large binaries,
// thousands of small text files and some incompressible data. Each is packed
// per-file and solid (4 stripes) with the packager. Timed:
// `setup -auto -gui=0 -quiet=1` into a fresh platform root (checksum, cabinet
// read, install, action log, backup file) against `tar -xzf` of a level-6
// .tar.gz, also followed by `sync -f` and preceded by `md5sum` of the setup
// (the install hashes its setup and forces its files to the disk),
// `pigz -dc | tar -x` and `tar -xf` of the plain .tar into a fresh folder; for
// the mixed product also the packager against `tar -czf` (gzip -6), and the
// uninstall, through the command line its install registered as
// "UninstallString", against `rm -rf` of the same files once on the disk (and,
// for comparison, before they reach it). The 16,000 small files' per-file setup
// also runs over an install of itself and, as an upgrade, a 1.1 of them with
// every other file changed over an install of 1.0; both against its first
// install. Each contender's wall time, processor time (its processes and all
// they started) and peak memory are given, and the machine's load average as
// each table starts and ends. Output goes to /dev/null and no debug log is
// kept. Every contender of a table runs once untimed, then five times in turn
// with the others, so that a slow spell of the machine falls on all of them
// alike; each figure is the median of its five. The closing lines are the mixed
// product's ratios, the 16,000 small files' reinstall and upgrade against their
// first install, and the 64,000 small files' peak.
//   install_vs_tar [MB] [work folder]   (default 300 MB, in the temporary folder)

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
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
#include <memory>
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
// The small-file products.
constexpr size_t kSmallestFile = 1024;
constexpr size_t kSmallFileSpread = 11 * 1024;
constexpr int kSmallFileFolders = 100;
// The longest any measured program may take, with all it started.
constexpr int kLongestRunSeconds = 900;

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

// count files of 1-12 KB, text and binary by turns.
void makeSmallFiles(size_t count, const MadeFile& made) {
    uint32_t state = 13;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (size_t index = 0; index < count; ++index) {
        const size_t size = kSmallestFile + next() % (kSmallFileSpread + 1);
        char name[64];
        std::snprintf(name, sizeof name, "s%03zu/item%05zu.txt", index % kSmallFileFolders, index);
        made(name, mixedBytes(size, index % 2, next));
    }
}

// The same files with every other one's bytes changed, as an upgrade has them.
void makeChangedSmallFiles(size_t count, const MadeFile& made) {
    size_t index = 0;
    makeSmallFiles(count, [&](const std::string& relativePath, const std::string& bytes) {
        if (index++ % 2 == 0) return made(relativePath, bytes);
        std::string changed = bytes;
        for (char& byte : changed) byte ^= 1;
        made(relativePath, changed);
    });
}

std::string describeProduct(const std::vector<ProductFile>& files, int minorVersion) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OrvikGroupInstallation>\n"
        "  <ProductDesc><Fullname>" +
        std::string(kProductName) +
        "</Fullname>\n"
        "    <MajorVersion>1</MajorVersion><MinorVersion>" +
        std::to_string(minorVersion) +
        "</MinorVersion><MinestVersion>0</MinestVersion>\n"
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
        "    <RegisterApplication/>\n"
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

// What a measured program and everything it started used.
struct Usage {
    double processorSeconds = 0;
    long peakKilobytes = 0;
};

double processorSecondsOf(const struct rusage& usage) {
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Waits for the process pid and then for every process it left behind (the
// bench adopts them), within kLongestRunSeconds; the group is killed past it.
// pid's wait status; usage gets what they all used.
int waitForAll(pid_t pid, Usage* usage) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kLongestRunSeconds;
    int result = -1;
    for (;;) {
        int status = 0;
        struct rusage used {};
        const pid_t ended = wait4(-1, &status, WNOHANG, &used);
        if (ended < 0 && errno == EINTR) continue;
        if (ended < 0) return result;
        if (ended > 0) {
            if (ended == pid) result = status;
            if (usage) {
                usage->processorSeconds += processorSecondsOf(used);
                usage->peakKilobytes = std::max(usage->peakKilobytes, used.ru_maxrss);
            }
            continue;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec) killpg(pid, SIGKILL);
        const timespec pause{0, 200000};
        nanosleep(&pause, nullptr);
    }
}

// Runs a program to its end with its output in /dev/null, or in the file
// output when given, and the variables of extra over the environment. Its
// exit code, or -1 when it could not be started; usage, when given, gets what
// it and the programs it started used.
int runQuietly(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {},
               const std::string& output = "/dev/null", Usage* usage = nullptr) {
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
    // A spawned program's peak starts from the bench's own, which is reset
    // to what the bench holds now, a few MB.
    if (usage) std::ofstream("/proc/self/clear_refs") << "5";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A group of its own, so that a run past its time ends with all it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const int status = waitForAll(pid, usage);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A command line of the shell's, run as runQuietly runs a program.
int runShell(const std::string& command, Usage* usage) {
    return runQuietly({"sh", "-c", command}, {}, "/dev/null", usage);
}

// A word quoted for the shell.
std::string quoted(const std::string& word) {
    std::string result = "'";
    for (char c : word) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// The 1-minute load average.
double loadAverage() {
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1;
        std::fclose(file);
    }
    return load;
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
    Contender(std::string name, std::function<void()> prepare, std::function<int(Usage*)> run,
              std::function<void(int)> check)
        : name(std::move(name)), prepare(std::move(prepare)), run(std::move(run)), check(std::move(check)) {}

    std::string name;
    std::function<void()> prepare;
    std::function<int(Usage* usage)> run;
    std::function<void(int)> check;
    std::vector<double> seconds;
    std::vector<double> processorSeconds;
    long peakKilobytes = 0;  // the most that any timed run held

    static double medianOf(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    double median() const { return medianOf(seconds); }
    double processorMedian() const { return medianOf(processorSeconds); }
};

// The contenders of a table, with the load average as they started and ended.
struct Table {
    std::vector<Contender> contenders;
    double loadAtStart = 0;
    double loadAtEnd = 0;

    const Contender& operator[](size_t index) const { return contenders[index]; }
};

// A warm-up of each, then kRuns rounds in which each runs once in turn.
Table runInterleaved(std::vector<Contender> contenders) {
    Table table{std::move(contenders), loadAverage(), 0};
    for (Contender& contender : table.contenders) {
        contender.prepare();
        contender.check(contender.run(nullptr));
    }
    for (int round = 0; round < kRuns; ++round) {
        for (Contender& contender : table.contenders) {
            contender.prepare();
            Usage usage;
            const auto start = std::chrono::steady_clock::now();
            const int exitCode = contender.run(&usage);
            contender.seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            contender.processorSeconds.push_back(usage.processorSeconds);
            contender.peakKilobytes = std::max(contender.peakKilobytes, usage.peakKilobytes);
            if (exitCode != 0) contender.check(exitCode);
        }
    }
    table.loadAtEnd = loadAverage();
    return table;
}

// The contenders' medians against the first one's, with their processor time
// and peak memory.
void printTable(const std::string& title, const Table& table) {
    const Contender& reference = table.contenders.front();
    // A title wider than the names' column gets a line of its own.
    const bool ownLine = title.size() > 34;
    if (ownLine) std::printf("\n%s", title.c_str());
    std::printf("\n%-34s %8s %7s %9s %7s %8s\n", ownLine ? "" : title.c_str(), "seconds", "ratio", "cpu s", "ratio",
                "peak MB");
    for (const Contender& contender : table.contenders)
        std::printf("%-34s %8.3f %7.2f %9.3f %7.2f %8.1f\n", contender.name.c_str(), contender.median(),
                    contender.median() / reference.median(), contender.processorMedian(),
                    contender.processorMedian() / reference.processorMedian(),
                    static_cast<double>(contender.peakKilobytes) / 1024);
    std::printf("load average: %.2f at the start, %.2f at the end\n", table.loadAtStart, table.loadAtEnd);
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
// program that its uninstall runs; its version is 1.minorVersion.
StagedProduct stageProduct(const fs::path& work, const std::string& name,
                           const std::function<void(size_t, const MadeFile&)>& make, size_t total,
                           int minorVersion = 0) {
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
    if (!writeBytes(fs::path(staged.folder) / "install.xml", describeProduct(staged.files, minorVersion)))
        stop("cannot write install.xml");
    size_t bytes = 0;
    for (const ProductFile& file : staged.files) bytes += file.size;
    std::printf("%s: %zu files, %.1f MB\n", name.c_str(), staged.files.size(), static_cast<double>(bytes) / (1 << 20));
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
                [this, flags, archive](Usage* usage) {
                    return runQuietly({"tar", flags, archive, "-C", target_.string()}, {}, "/dev/null", usage);
                },
                [this, name](int exitCode) {
                    if (exitCode != 0) stop(name + " exited with " + std::to_string(exitCode));
                    checkInstalled(product_.files, target_, name);
                }};
    }

    // A shell command line into the target folder, given the folder's name
    // quoted for the shell.
    Contender shellExtract(const std::string& name,
                           const std::function<std::string(const std::string&)>& command) const {
        const std::string line = command(quoted(target_.string()));
        return {name, [this] { freshTarget(); }, [line](Usage* usage) { return runShell(line, usage); },
                [this, name](int exitCode) {
                    if (exitCode != 0) stop(name + " exited with " + std::to_string(exitCode));
                    checkInstalled(product_.files, target_, name);
                }};
    }

    // The .tar.gz's contenders: tar -xzf alone, with what the install does
    // besides (hashing its setup, forcing its files to the disk), and with a
    // gzip of its own beside tar.
    std::vector<Contender> tarExtracts() const {
        const std::string archive = quoted(product_.gzipped);
        const std::string setup = quoted(product_.perFile);
        return {tarExtract("tar -xzf (gzip -6)", "-xzf", product_.gzipped),
                shellExtract("tar -xzf, sync -f",
                             [&](const std::string& target) {
                                 return "tar -xzf " + archive + " -C " + target + " && sync -f " + target;
                             }),
                shellExtract("md5sum setup, tar -xzf, sync -f",
                             [&](const std::string& target) {
                                 return "md5sum " + setup + " >/dev/null && tar -xzf " + archive + " -C " + target +
                                        " && sync -f " + target;
                             }),
                shellExtract("pigz -dc | tar -x", [&](const std::string& target) {
                    return "pigz -dc " + archive + " | tar -x -C " + target;
                })};
    }

    Contender install(const std::string& name, const std::string& setup) const {
        return installAfter(name, setup, product_, [this] { freshTarget(); });
    }

    // next's per-file setup run over an install of the product's own.
    Contender installOver(const std::string& name, const StagedProduct& next) const {
        return installAfter(name, next.perFile, next, [this] { freshInstall(); });
    }

    Contender pack(const std::string& name, const std::vector<std::string>& command) const {
        return {name, [] {}, [command](Usage* usage) { return runQuietly(command, {}, "/dev/null", usage); },
                [name](int exitCode) {
                    if (exitCode != 0) stop(name + " exited with " + std::to_string(exitCode));
                }};
    }

    // The installed product's uninstall, through the command line its install
    // registered, as a user starts it: its launcher and the copy that the
    // launcher starts and leaves.
    Contender uninstall(const std::string& name) const {
        auto arguments = std::make_shared<std::vector<std::string>>();
        return {name,
                [this, arguments] {
                    freshInstall();
                    *arguments = registeredUninstall();
                },
                [this, arguments](Usage* usage) {
                    return runQuietly(*arguments, {"KAVO_PLATFORM_ROOT=" + root_.string()}, "/dev/null", usage);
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
                [extracted](Usage* usage) {
                    return runQuietly({"rm", "-rf", extracted.string()}, {}, "/dev/null", usage);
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

    // The product's per-file setup installed, untimed, into a fresh target.
    void freshInstall() const {
        freshTarget();
        if (runInstall(product_.perFile, nullptr) != 0) stop("the install before a timed run failed");
    }

    int runInstall(const std::string& setup, Usage* usage) const {
        return runQuietly({setup, "-auto", "-gui=0", "-quiet=1"}, {"KAVO_PLATFORM_ROOT=" + root_.string()}, "/dev/null",
                          usage);
    }

    // setup run after prepare, to leave the files of installed.
    Contender installAfter(const std::string& name, const std::string& setup, const StagedProduct& installed,
                           const std::function<void()>& prepare) const {
        return {name, prepare, [this, setup](Usage* usage) { return runInstall(setup, usage); },
                [this, name, prepare, setup, &installed](int exitCode) {
                    if (exitCode != 0) explainFailedInstall(name, prepare, setup, exitCode);
                    checkInstalled(installed.files, installed_, name);
                }};
    }

    // The product's "UninstallString" as a program and its arguments, with
    // what an unattended, quiet run adds. Its program is named as the
    // platform names it, from drive C.
    std::vector<std::string> registeredUninstall() const {
        const std::string listing = (work_ / "uninstall-entry.out").string();
        const std::string key =
            std::string("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProductName;
        if (runQuietly({STANDIN_PATH, "reg", "query", key, "/v", "UninstallString"},
                       {"KAVO_PLATFORM_ROOT=" + root_.string()}, listing) != 0)
            stop("the install registered no uninstall entry");
        const std::string text = readBytes(listing);
        const std::string marker = "REG_SZ    ";
        const size_t start = text.find(marker);
        if (start == std::string::npos) stop("the uninstall entry has no UninstallString: " + text);
        const std::string line = text.substr(start + marker.size(), text.find('\n', start) - start - marker.size());
        // Words apart at blanks outside double quotes, the quotes dropped.
        std::vector<std::string> words(1);
        bool inQuotes = false;
        for (char c : line) {
            if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == ' ' && !inQuotes) {
                if (!words.back().empty()) words.emplace_back();
            } else {
                words.back() += c;
            }
        }
        if (words.back().empty()) words.pop_back();
        std::string& program = words.front();
        if (program.rfind("C:\\", 0) != 0) stop("the UninstallString names no program on drive C: " + line);
        std::replace(program.begin(), program.end(), '\\', '/');
        program = (root_ / "drives" / "c" / program.substr(3)).string();
        words.insert(words.end(), {"-auto", "-gui=0", "-quiet=1"});
        return words;
    }

    // Once more, untimed, for what its console and its debug log say.
    [[noreturn]] void explainFailedInstall(const std::string& name, const std::function<void()>& prepare,
                                           const std::string& setup, int exitCode) const {
        const std::string console = (work_ / "installer.out").string();
        prepare();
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

// The product's per-file or solid setup.
void packSetup(const StagedProduct& product, bool solid) {
    if (runQuietly(packagerCommand(product, solid)) != 0) stop("the packager failed on " + product.folder);
}

// Packs the product per-file and solid, and as a .tar.gz.
void packProduct(const StagedProduct& product) {
    for (bool solid : {false, true}) packSetup(product, solid);
    std::vector<std::string> gzip = kGzipCommand;
    gzip.insert(gzip.end(), {product.gzipped, "-C", product.folder, "."});
    if (runQuietly(gzip) != 0) stop("tar -czf failed");
}

// The installs of a product against the tar contenders (the first is tar
// -xzf), and what extra adds after them.
Table installTable(const Contenders& make, const StagedProduct& product, std::vector<Contender> extra = {}) {
    std::vector<Contender> contenders = make.tarExtracts();
    contenders.push_back(make.install("install, per-file", product.perFile));
    contenders.push_back(make.install("install, solid 4 stripes", product.solid));
    for (Contender& contender : extra) contenders.push_back(std::move(contender));
    return runInterleaved(std::move(contenders));
}

// Where a table holds its two installs.
constexpr size_t kPerFileInstall = 4;
constexpr size_t kSolidInstall = 5;

// The small-file product that also gets a reinstall and an upgrade.
constexpr size_t kUpgradedFiles = 16000;

// The work folder emptied for the next product.
void emptyWork(const fs::path& work) {
    fs::remove_all(work);
    fs::create_directories(work);
}

}  // namespace

int main(int argc, char** argv) {
    // Every large buffer of the bench goes back to the system when freed, so
    // that the bench holds little when it spawns a program it measures.
    mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
    // What a measured program leaves running (the uninstall's launcher leaves
    // its copy) comes to the bench, to be waited for and counted.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) stop("cannot adopt the programs' own children");
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
    if (megabytes == 0) stop("usage: install_vs_tar [MB] [work folder]");
    std::string pattern =
        ((argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "install-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) stop("cannot make a work folder from " + pattern);
    workFolder = pattern;
    const fs::path work = workFolder;

    {
        const StagedProduct product = stageProduct(work, "product", makeProduct, megabytes << 20);
        packProduct(product);
        const Contenders make(work, product);
        std::vector<Contender> plainTar;
        plainTar.push_back(make.tarExtract("tar -xf", "-xf", product.plain));
        printTable("install, median of 5", installTable(make, product, std::move(plainTar)));
    }
    emptyWork(work);

    long smallFilesPeak = 0;
    Table overInstalls;
    for (const size_t count : {kUpgradedFiles, size_t{64000}}) {
        const std::string name = "small" + std::to_string(count / 1000) + "k";
        const StagedProduct product = stageProduct(
            work, name, [count](size_t, const MadeFile& made) { makeSmallFiles(count, made); }, 0);
        packProduct(product);
        const Contenders make(work, product);
        const Table installs = installTable(make, product);
        printTable(std::to_string(count / 1000) + ",000 small files: install", installs);
        smallFilesPeak = std::max(installs[kPerFileInstall].peakKilobytes, installs[kSolidInstall].peakKilobytes);
        if (count == kUpgradedFiles) {
            const StagedProduct upgrade = stageProduct(
                work, name + "-1.1", [count](size_t, const MadeFile& made) { makeChangedSmallFiles(count, made); }, 0,
                1);
            packSetup(upgrade, false);
            overInstalls = runInterleaved({make.install("first install, per-file", product.perFile),
                                           make.installOver("reinstall, per-file", product),
                                           make.installOver("upgrade, half the files changed", upgrade)});
            printTable("16,000 small files: reinstall and upgrade, median of 5", overInstalls);
        }
        emptyWork(work);
    }

    const StagedProduct mixed = stageProduct(work, "mixed", makeMixedProduct, megabytes << 20);
    const Contenders make(work, mixed);
    std::vector<std::string> gzip = kGzipCommand;
    gzip.insert(gzip.end(), {mixed.gzipped, "-C", mixed.folder, "."});
    // Packed first: the installs read what the last runs made.
    const Table packs = runInterleaved({make.pack("tar -czf (gzip -6)", gzip),
                                        make.pack("packager, per-file", packagerCommand(mixed, false)),
                                        make.pack("packager, solid 4 stripes", packagerCommand(mixed, true))});
    printTable("mixed: pack, median of 5", packs);
    const Table installs = installTable(make, mixed);
    printTable("mixed: install, median of 5", installs);
    const Table removals =
        runInterleaved({make.removeExtracted("rm -rf", true), make.removeExtracted("rm -rf, not yet on disk", false),
                        make.uninstall("uninstall, registered command")});
    printTable("mixed: remove, median of 5", removals);

    const auto ratio = [](const Contender& measured, const Contender& reference) {
        return measured.median() / reference.median();
    };
    const Contender& perFile = installs[kPerFileInstall];
    const Contender& solid = installs[kSolidInstall];
    std::printf("\ninstall per-file / tar -xzf: %.2f\n", ratio(perFile, installs[0]));
    std::printf("install solid / tar -xzf: %.2f\n", ratio(solid, installs[0]));
    std::printf("packager per-file / tar -czf: %.2f\n", ratio(packs[1], packs[0]));
    std::printf("packager solid / tar -czf: %.2f\n", ratio(packs[2], packs[0]));
    std::printf("uninstall / rm -rf: %.2f\n", ratio(removals[2], removals[0]));
    std::printf("install peak memory: %.0f MB\n",
                static_cast<double>(std::max(perFile.peakKilobytes, solid.peakKilobytes)) / 1024);
    // The larger of the two installs' processor time.
    std::printf("install processor time / tar -xzf: %.2f\n",
                std::max(perFile.processorMedian(), solid.processorMedian()) / installs[0].processorMedian());
    std::printf("reinstall 16,000 files / first install: %.2f\n", ratio(overInstalls[1], overInstalls[0]));
    std::printf("upgrade 16,000 files / first install: %.2f\n", ratio(overInstalls[2], overInstalls[0]));
    std::printf("reinstall 16,000 files processor time / first install: %.2f\n",
                overInstalls[1].processorMedian() / overInstalls[0].processorMedian());
    std::printf("upgrade 16,000 files processor time / first install: %.2f\n",
                overInstalls[2].processorMedian() / overInstalls[0].processorMedian());
    std::printf("install peak memory, 64,000 files: %.0f MB\n", static_cast<double>(smallFilesPeak) / 1024);
    fs::remove_all(work);
    return 0;
}
