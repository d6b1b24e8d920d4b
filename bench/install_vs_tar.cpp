// A whole installer run against tar extracting the same files. It makes a
// product of a few thousand files of mixed sizes, packs it per-file and solid
// (4 stripes) with the packager, and times `setup -auto -gui=0 -quiet=1` into
// a fresh platform root (checksum, cabinet read, install, action log, backup
// file) against `tar -xzf` of a level-6 .tar.gz and `tar -xf` of the plain
// .tar into a fresh folder. Output goes to /dev/null and no debug log is
// kept. Each time is the median of five runs after a warm-up; the ratios are
// against `tar -xzf` (target: 1.0 or below) and `tar -xf`.
//   install_vs_tar [MB] [work folder]   (default 300 MB, in the temporary folder)

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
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
#include <vector>

#include "bench/mixed_bytes.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;
constexpr int kFolders = 40;
constexpr const char* kProductName = "Bench Product";

struct ProductFile {
    std::string relativePath;
    std::string bytes;
};

// Mostly small files, some of a few MiB and a few large ones, as a product
// holds them.
std::vector<ProductFile> makeProduct(size_t total) {
    uint32_t state = 7;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    std::vector<ProductFile> files;
    for (size_t index = 0, made = 0; made < total; ++index) {
        const uint32_t pick = next() % 1000;
        const size_t size = std::min<size_t>(
            total - made, pick < 940 ? 512 + next() % 48000 : pick < 997 ? 262144 + next() % 900000 : 4194304 + next() % 8388608);
        char name[64];
        std::snprintf(name, sizeof name, "d%02zu/file%05zu.dat", index % kFolders, index);
        files.push_back({name, mixedBytes(size, index, next)});
        made += size;
    }
    return files;
}

std::string describeProduct(const std::vector<ProductFile>& files) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<OrvikGroupInstallation>\n"
        "  <ProductDesc><Fullname>" + std::string(kProductName) + "</Fullname>\n"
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
        "    <Value Name=\"INSTALLDIR\" DataType=\"value\">C:\\Program Files\\" + kProductName + "</Value>\n"
        "    <Value Name=\"INSTALL_ERROR\" DataType=\"value\">0</Value>\n"
        "  </DefValues>\n"
        "  <FileSet Name=\"All\">\n";
    for (const ProductFile& file : files) {
        const std::string folder = file.relativePath.substr(0, file.relativePath.find('/'));
        xml += "    <FN Dest=\"[INSTALLDIR]\\" + folder + "\">" + file.relativePath + "</FN>\n";
    }
    xml +=
        "  </FileSet>\n"
        "  <Dialogs>\n"
        "    <CopyProgress Special=\"Busy;AutoNext\"/>\n"
        "    <Finish Special=\"Finish\"/>\n"
        "  </Dialogs>\n"
        "  <UninstallDialogs><Finish Special=\"Finish\"/></UninstallDialogs>\n"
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
// exit code, or -1 when it could not be started.
int runQuietly(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {},
               const std::string& output = "/dev/null") {
    std::vector<std::string> variables = extra;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('='));
        // Never a fault plan of the caller's in a measured run.
        if (name == "KAVO_FAULT_PLAN") continue;
        if (std::none_of(extra.begin(), extra.end(), [&](const std::string& given) { return given.rfind(name + "=", 0) == 0; }))
            variables.push_back(entry);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The bench's folder, which holds a few hundred MB while it exists.
fs::path workFolder;

[[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "install_vs_tar: %s\n", why.c_str());
    if (!workFolder.empty()) fs::remove_all(workFolder);
    std::exit(1);
}

// The median of five timed runs after a warm-up; prepare (untimed) readies a
// fresh destination before each, check (untimed) looks at the warm-up's result.
double medianSeconds(const std::function<void()>& prepare, const std::function<int()>& run,
                     const std::function<void(int)>& check) {
    prepare();
    check(run());
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        const int exitCode = run();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (exitCode != 0) check(exitCode);
    }
    std::sort(times.begin(), times.end());
    return times[kRuns / 2];
}

// Every product file in place, byte for byte.
void checkInstalled(const std::vector<ProductFile>& files, const fs::path& folder, const std::string& what) {
    for (const ProductFile& file : files) {
        const fs::path path = folder / file.relativePath;
        if (!fs::exists(path)) stop(what + " left out " + path.string());
        if (fs::file_size(path) != file.bytes.size() || readBytes(path) != file.bytes)
            stop(what + " wrote other bytes to " + path.string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
    if (megabytes == 0) stop("usage: install_vs_tar [MB] [work folder]");
    std::string pattern = ((argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "install-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) stop("cannot make a work folder from " + pattern);
    workFolder = pattern;
    const fs::path work = workFolder;
    const fs::path product = work / "product";

    const std::vector<ProductFile> files = makeProduct(megabytes << 20);
    size_t total = 0;
    for (const ProductFile& file : files) {
        if (!writeBytes(product / file.relativePath, file.bytes)) stop("cannot write " + file.relativePath);
        total += file.bytes.size();
    }
    if (!writeBytes(product / "install.xml", describeProduct(files))) stop("cannot write install.xml");
    std::printf("%zu files, %.1f MB\n", files.size(), static_cast<double>(total) / (1 << 20));

    const std::string perFile = (work / "setup-per-file").string();
    const std::string solid = (work / "setup-solid").string();
    const std::string gzipped = (work / "product.tar.gz").string();
    const std::string plain = (work / "product.tar").string();
    const std::string folder = product.string();
    if (runQuietly({PACKAGER_PATH, "--exe", INSTALLER_PATH, "--out", perFile, "--level", "6", folder}) != 0)
        stop("the packager failed on the per-file setup");
    if (runQuietly({PACKAGER_PATH, "--exe", INSTALLER_PATH, "--out", solid, "--solid", "--stripes", "4", "--level", "6",
                    folder}) != 0)
        stop("the packager failed on the solid setup");
    if (runQuietly({"tar", "-I", "gzip -6", "-cf", gzipped, "-C", folder, "."}) != 0) stop("tar -czf failed");
    if (runQuietly({"tar", "-cf", plain, "-C", folder, "."}) != 0) stop("tar -cf failed");

    const fs::path target = work / "target";
    const auto freshTarget = [&] {
        fs::remove_all(target);
        fs::create_directories(target);
    };
    const auto tarCheck = [&](const std::string& what) {
        return [&files, &target, what](int exitCode) {
            if (exitCode != 0) stop(what + " exited with " + std::to_string(exitCode));
            checkInstalled(files, target, what);
        };
    };
    const double tarGz = medianSeconds(
        freshTarget, [&] { return runQuietly({"tar", "-xzf", gzipped, "-C", target.string()}); }, tarCheck("tar -xzf"));
    const double tarPlain = medianSeconds(
        freshTarget, [&] { return runQuietly({"tar", "-xf", plain, "-C", target.string()}); }, tarCheck("tar -xf"));

    std::printf("%-28s %8s %14s %11s\n", "median of 5", "seconds", "vs tar -xzf", "vs tar -xf");
    const auto row = [&](const char* name, double seconds) {
        std::printf("%-28s %8.3f %14.2f %11.2f\n", name, seconds, seconds / tarGz, seconds / tarPlain);
        std::fflush(stdout);
    };
    row("tar -xzf (gzip -6)", tarGz);
    row("tar -xf", tarPlain);

    const fs::path root = target / "root";
    const fs::path installed = root / "drives" / "c" / "Program Files" / kProductName;
    const auto install = [&](const std::string& setup) {
        return runQuietly({setup, "-auto", "-gui=0", "-quiet=1"}, {"KAVO_PLATFORM_ROOT=" + root.string()});
    };
    const auto installCheck = [&](const std::string& what, const std::string& setup) {
        return [&, what, setup](int exitCode) {
            if (exitCode != 0) {
                // Once more, untimed, for what its console and its debug log say.
                const std::string console = (work / "installer.out").string();
                freshTarget();
                runQuietly({setup, "-auto", "-gui=0", "-quiet=1", "-debug=1"}, {"KAVO_PLATFORM_ROOT=" + root.string()},
                           console);
                const std::string debugLog = readBytes(root / "drives" / "c" / "Temp" / "installer_debug.log");
                size_t tail = debugLog.size();
                for (int lines = 0; lines <= 12 && tail > 0; ++lines) tail = debugLog.rfind('\n', tail - 1);
                stop(what + ": the installer exited with " + std::to_string(exitCode) +
                     ", so its install run failed; its console said:\n" + readBytes(console) +
                     "and its debug log ends:\n" + debugLog.substr(tail == std::string::npos ? 0 : tail + 1));
            }
            checkInstalled(files, installed, what);
        };
    };
    row("install, per-file", medianSeconds(freshTarget, [&] { return install(perFile); },
                                           installCheck("per-file install", perFile)));
    row("install, solid 4 stripes",
        medianSeconds(freshTarget, [&] { return install(solid); }, installCheck("solid install", solid)));
    fs::remove_all(work);
    return 0;
}
