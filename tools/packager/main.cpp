// packager: makes a setup program from an unpackaged installer and a product
// folder, or a bare payload cabinet from the folder.
//   packager --exe INSTALLER --out SETUP [--solid [--stripes N]] [--level 0-9]
//            [--checksum v2|md5] [--exclude GLOB]... [-v] FOLDER
//   packager --bin-out CABINET [--solid [--stripes N]] [--level 0-9]
//            [--exclude GLOB]... [-v] FOLDER

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "operations/payload/cabinet_writer.h"
#include "operations/payload/payload_offset.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "utility/checksum.h"
#include "utility/xml.h"

namespace fs = std::filesystem;

namespace {

// An alias field holds 258 bytes and its NUL; an installed name field 299.
constexpr size_t kMaxPayloadName = 258;
constexpr size_t kMaxInstalledName = 299;
constexpr int64_t kMaxInstallerSize = int64_t{1} << 31;
// The v2 trailer's digest starts here.
constexpr size_t kV2Start = 5000;

const char kUsage[] =
    "usage: packager --exe INSTALLER --out SETUP [--solid [--stripes N]] [--level 0-9]\n"
    "                [--checksum v2|md5] [--exclude GLOB]... [-v] FOLDER\n"
    "       packager --bin-out CABINET [--solid [--stripes N]] [--level 0-9]\n"
    "                [--exclude GLOB]... [-v] FOLDER\n";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string installer;
    std::string output;
    bool bare = false;
    bool solid = false;
    int stripes = 0;  // 0: not given
    int level = 6;
    std::string checksum = "v2";
    std::vector<std::string> excludes;
    bool verbose = false;
    std::string folder;
};

struct PackedFile {
    std::string relativePath;
    std::string payloadName;
    std::string installedName;
    int64_t size = 0;
};

int numberIn(const std::string& text, int low, int high, const char* option) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high)
        throw Failure(std::string(option) + " takes " + std::to_string(low) + " to " + std::to_string(high));
    return static_cast<int>(value);
}

Options parse(int argc, char** argv) {
    Options options;
    const auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc) throw Failure(std::string(argv[i]) + " needs a value");
        return argv[++i];
    };
    bool outGiven = false;
    bool binGiven = false;
    bool checksumGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--exe") {
            options.installer = value(i);
        } else if (argument == "--out") {
            options.output = value(i);
            outGiven = true;
        } else if (argument == "--bin-out") {
            options.output = value(i);
            binGiven = true;
        } else if (argument == "--solid") {
            options.solid = true;
        } else if (argument == "--stripes") {
            options.stripes = numberIn(value(i), 1, 256, "--stripes");
        } else if (argument == "--level") {
            options.level = numberIn(value(i), 0, 9, "--level");
        } else if (argument == "--checksum") {
            options.checksum = value(i);
            checksumGiven = true;
            if (options.checksum != "v2" && options.checksum != "md5") throw Failure("--checksum takes v2 or md5");
        } else if (argument == "--exclude") {
            options.excludes.push_back(value(i));
        } else if (argument == "-v") {
            options.verbose = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw Failure("unknown option " + argument);
        } else if (options.folder.empty()) {
            options.folder = argument;
        } else {
            throw Failure("more than one FOLDER: " + argument);
        }
    }
    options.bare = binGiven;
    const bool setupGiven = outGiven || !options.installer.empty();
    if (binGiven ? setupGiven : options.installer.empty() || !outGiven)
        throw Failure("give either --exe and --out, or --bin-out");
    if (binGiven && checksumGiven) throw Failure("--checksum needs --exe");
    if (options.stripes != 0 && !options.solid) throw Failure("--stripes needs --solid");
    if (options.solid && options.stripes == 0) options.stripes = 4;
    if (options.folder.empty()) throw Failure("no FOLDER given");
    // The platform acts on no relative path: the paths given are taken from
    // the working folder here, as any command takes them.
    for (std::string* path : {&options.folder, &options.output, &options.installer})
        if (!path->empty()) *path = fs::absolute(*path).string();
    return options;
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Failure("cannot read " + path.string());
    return bytes;
}

std::string withoutSeparators(const std::string& path) {
    std::string name;
    for (char c : path)
        if (c != '/' && c != '\\') name += c;
    return name;
}

bool excluded(const Options& options, const std::string& relativePath) {
    const std::string baseName = fs::path(relativePath).filename().string();
    for (const std::string& glob : options.excludes)
        if (fnmatch(glob.c_str(), relativePath.c_str(), 0) == 0 || fnmatch(glob.c_str(), baseName.c_str(), 0) == 0)
            return true;
    return false;
}

int64_t sizeOf(const fs::path& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error) throw Failure("cannot read " + path.string() + ": " + error.message());
    if (size > static_cast<uintmax_t>(kLargestEntryFile)) throw Failure(path.string() + " is too large to pack");
    return static_cast<int64_t>(size);
}

// Every regular file below the folder, by relative path in byte order.
std::vector<PackedFile> listFolder(const Options& options) {
    std::vector<PackedFile> files;
    std::error_code error;
    fs::recursive_directory_iterator walk(options.folder, error), end;
    if (error) throw Failure("cannot read the folder " + options.folder + ": " + error.message());
    for (; walk != end; walk.increment(error)) {
        if (error) throw Failure("cannot read the folder " + options.folder + ": " + error.message());
        const std::string relativePath = walk->path().lexically_relative(options.folder).generic_string();
        if (excluded(options, relativePath)) {
            if (walk->is_directory() && !walk->is_symlink()) walk.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = walk->symlink_status();
        if (fs::is_directory(status)) continue;
        if (fs::is_symlink(status)) throw Failure("a symbolic link cannot be packed: " + relativePath);
        if (!fs::is_regular_file(status)) throw Failure("a special file cannot be packed: " + relativePath);
        files.push_back(
            {relativePath, withoutSeparators(relativePath), walk->path().filename().string(), sizeOf(walk->path())});
    }
    std::sort(files.begin(), files.end(),
              [](const PackedFile& a, const PackedFile& b) { return a.relativePath < b.relativePath; });
    return files;
}

// The product's description, parsed.
void readDescription(const Options& options, PXML& xml) {
    const fs::path description = fs::path(options.folder) / "install.xml";
    const fs::file_status status = fs::symlink_status(description);
    if (!fs::is_regular_file(status)) throw Failure("no install.xml in " + options.folder);
    (void)xml.parse(readWhole(description).c_str());
}

// The payload name an FN element names.
std::string payloadNameOf(const PXMLNode& element) {
    const PXMLAttributes* attributes = element.getAttributes();
    const char* alias = attributes ? attributes->find("Alias") : nullptr;
    return alias ? alias : withoutSeparators(element.getText() ? element.getText() : "");
}

// The files that FN elements with an explicit Alias name and no listed file
// carries; a warning for an FN whose payload is still missing.
void addAliases(const Options& options, PXML& xml, std::vector<PackedFile>& files) {
    std::map<std::string, size_t> byPayloadName;
    for (size_t i = 0; i < files.size(); ++i) byPayloadName.emplace(files[i].payloadName, i);
    for (int node = 0; node < xml.getNodeCount(); ++node) {
        const PXMLNode* element = xml.getNode(node);
        if (!element->getName() || std::strcmp(element->getName(), "FN") != 0) continue;
        const std::string text = element->getText() ? element->getText() : "";
        const PXMLAttributes* attributes = element->getAttributes();
        const char* alias = attributes ? attributes->find("Alias") : nullptr;
        const std::string payloadName = payloadNameOf(*element);
        if (byPayloadName.count(payloadName)) continue;
        std::string relativePath = text;
        std::replace(relativePath.begin(), relativePath.end(), '\\', '/');
        const fs::path source = fs::path(options.folder) / relativePath;
        const fs::path normal = fs::path(relativePath).lexically_normal();
        const bool inside = !relativePath.empty() && normal.is_relative() && *normal.begin() != "..";
        const fs::file_status sourceStatus = fs::symlink_status(source);
        if (alias && inside && fs::is_symlink(sourceStatus))
            throw Failure("a symbolic link cannot be packed: " + normal.generic_string());
        if (alias && inside && fs::is_regular_file(sourceStatus)) {
            byPayloadName.emplace(payloadName, files.size());
            files.push_back({normal.generic_string(), payloadName, normal.filename().string(), sizeOf(source)});
            continue;
        }
        if (!attributes || !attributes->find("OkIfMissing"))
            std::fprintf(stderr, "WARNING: no file for the payload %s (FN \"%s\")\n", payloadName.c_str(),
                         text.c_str());
    }
}

// Puts the files in the order an install asks for them, so that it reads a
// solid payload front to back rather than resuming its streams all over: the
// description first, then each file set's files from its last to its first,
// as the installer lists them; files no set names keep their order after.
void orderForInstall(PXML& xml, std::vector<PackedFile>& files) {
    std::map<std::string, size_t> rank{{"install.xml", 0}};
    for (int set = xml.findNext("FileSet", -1); set >= 0; set = xml.findNext("FileSet", set)) {
        std::vector<std::string> names;
        for (int node = xml.findChild(set, "FN", -1); node >= 0; node = xml.findChild(set, "FN", node))
            names.push_back(payloadNameOf(*xml.getNode(node)));
        for (auto name = names.rbegin(); name != names.rend(); ++name) rank.emplace(*name, rank.size());
    }
    const auto rankOf = [&](const PackedFile& file) {
        const auto found = rank.find(file.payloadName);
        return found == rank.end() ? rank.size() : found->second;
    };
    std::stable_sort(files.begin(), files.end(),
                     [&](const PackedFile& a, const PackedFile& b) { return rankOf(a) < rankOf(b); });
}

void checkNames(const std::vector<PackedFile>& files) {
    std::map<std::string, const PackedFile*> seen;
    for (const PackedFile& file : files) {
        const auto [earlier, added] = seen.emplace(file.payloadName, &file);
        if (!added)
            throw Failure("the files " + earlier->second->relativePath + " and " + file.relativePath +
                          " have one payload name " + file.payloadName);
        if (file.payloadName.size() > kMaxPayloadName)
            throw Failure("the payload name of " + file.relativePath + " is longer than 258 bytes");
        if (file.installedName.size() > kMaxInstalledName)
            throw Failure("the file name of " + file.relativePath + " is longer than 299 bytes");
    }
}

// The temporary file being written, removed when a signal stops the packager.
char pendingOutput[PATH_MAX];

void removePendingOutput(int signalNumber) {
    if (pendingOutput[0] != '\0') unlink(pendingOutput);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removeOutputWhenStopped() {
    for (int signalNumber : kStopSignals) std::signal(signalNumber, removePendingOutput);
}

// Holds the stop signals back while the temporary file is made and named,
// so that a stop finds either no file or the name of the one it must remove.
class StopsHeld {
public:
    StopsHeld() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int signalNumber : kStopSignals) sigaddset(&stops, signalNumber);
        pthread_sigmask(SIG_BLOCK, &stops, &before_);
    }
    ~StopsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    StopsHeld(const StopsHeld&) = delete;
    StopsHeld& operator=(const StopsHeld&) = delete;

private:
    sigset_t before_;
};

// Writes the file at path through the platform's replacing writer: fill
// writes the bytes to a new file beside it, finish adds to that file by its
// name, and the file is forced to the disk and renamed over path, so that a
// failure, a stop or a power loss never leaves a half-written file in its
// place. Links in the folder's path are the user's and are followed; a link
// at path itself is replaced. Fill's problem is told as it is.
template <typename Fill, typename Finish>
void replaceOutput(const std::string& path, Fill fill, Finish finish) {
    const auto cannotWrite = [&](const std::string& cause) { return "cannot write " + path + ": " + cause; };
    std::error_code error;
    const fs::path target = fs::absolute(path);
    const fs::path folderPath = fs::canonical(target.parent_path(), error);
    if (error) throw Failure(cannotWrite(error.message()));
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    int result = plat::current().files().openFolderOf((folderPath / target.filename()).c_str(), folder, name);
    if (result != 0) throw Failure(cannotWrite(plat::errorText(result)));
    std::unique_ptr<plat::File> file;
    std::string temporaryName;
    std::string temporary;
    {
        StopsHeld held;
        result = folder->createBeside(name.c_str(), file, temporaryName);
        if (result != 0) throw Failure(cannotWrite(plat::errorText(result)));
        temporary = (folderPath / temporaryName).string();
        if (temporary.size() >= sizeof pendingOutput) {
            (void)folder->deleteFile(temporaryName.c_str());
            throw Failure(cannotWrite("the path is too long"));
        }
        std::memcpy(pendingOutput, temporary.c_str(), temporary.size() + 1);
    }
    // Told as it is when fill's, else as what could not be written.
    std::string problem;
    try {
        problem = fill(*file);
    } catch (const std::exception& failure) {
        problem = failure.what();
    }
    const auto fail = [&](const std::string& cause) {
        if (problem.empty() && !cause.empty()) problem = cannotWrite(cause);
    };
    const auto failOn = [&](int stepResult) { fail(stepResult == 0 ? std::string() : plat::errorText(stepResult)); };
    if (problem.empty()) fail(finish(temporary));
    if (problem.empty()) failOn(file->flush());
    failOn(file->close());
    if (problem.empty()) failOn(folder->renameOver(temporaryName.c_str(), name.c_str()));
    // A rename that took place but whose folder could not be forced leaves
    // the new file at path: it is whole, and the failure is reported.
    if (!problem.empty()) (void)folder->deleteFile(temporaryName.c_str());
    pendingOutput[0] = '\0';
    if (!problem.empty()) throw Failure(problem);
}

size_t findField(const std::string& installer, const std::string& path) {
    const std::string marker = PayloadOffsetMarker();
    const size_t field = installer.find(marker);
    if (field == std::string::npos) throw Failure(path + " is not an unpackaged installer (already packaged?)");
    if (installer.find(marker, field + 1) != std::string::npos)
        throw Failure(path + " holds more than one payload offset field");
    return field;
}

int run(const Options& options) {
    const auto started = std::chrono::steady_clock::now();
    std::string installer;
    size_t field = 0;
    if (!options.bare) {
        struct stat info;
        if (stat(options.installer.c_str(), &info) != 0)
            throw Failure("cannot read " + options.installer + ": " + std::strerror(errno));
        if (info.st_size >= kMaxInstallerSize) throw Failure(options.installer + " is 2 GiB or larger");
        installer = readWhole(options.installer);
        field = findField(installer, options.installer);
        if (options.checksum == "v2" && field < kV2Start)
            std::fprintf(stderr,
                         "WARNING: the payload offset field lies at byte %zu, which the v2 checksum does not cover\n",
                         field);
        const uint32_t offset = static_cast<uint32_t>(installer.size());
        for (int i = 0; i < 4; ++i) installer[field + i] = static_cast<char>(offset >> (8 * i));
    }

    PXML description;
    readDescription(options, description);
    std::vector<PackedFile> files = listFolder(options);
    addAliases(options, description, files);
    checkNames(files);
    orderForInstall(description, files);
    std::vector<PackSource> sources;
    for (const PackedFile& file : files) {
        if (options.verbose)
            std::printf("%s <- %s (%lld bytes)\n", file.payloadName.c_str(), file.relativePath.c_str(),
                        static_cast<long long>(file.size));
        sources.push_back(
            {(fs::path(options.folder) / file.relativePath).string(), file.payloadName, file.installedName, file.size});
    }
    const PackSettings settings{options.level, options.solid ? options.stripes : 0,
                                plat::linuxThreads().allowedProcessorCount()};
    PackOutcome outcome;
    const auto fill = [&](plat::File& output) {
        uint32_t written = 0;
        const int error =
            installer.empty() ? 0 : output.write(installer.data(), static_cast<uint32_t>(installer.size()), written);
        if (error != 0) return "cannot write " + options.output + ": " + plat::errorText(error);
        outcome = PackCabinet(sources, settings, output, static_cast<int64_t>(installer.size()));
        return outcome.problem;
    };
    removeOutputWhenStopped();
    if (options.bare) {
        replaceOutput(options.output, fill, [](const std::string&) { return std::string(); });
    } else {
        if (setenv("OLD_CHECKSUMMING", options.checksum == "md5" ? "1" : "2", 1) != 0)
            throw Failure("cannot choose the checksum");
        replaceOutput(options.output, fill, [](const std::string& temporary) {
            const int error = KUtils::appendChecksum(temporary.c_str());
            return error == 0 ? std::string() : "no checksum trailer: " + std::string(std::strerror(error));
        });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%zu files, %lld bytes, %lld stored bytes, %.2f s\n", files.size(),
                static_cast<long long>(outcome.fileBytes), static_cast<long long>(outcome.storedBytes), seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const Failure& failure) {
        std::fprintf(stderr, "ERROR: %s\n", failure.what());
        if (argc < 2) std::fputs(kUsage, stderr);
        return 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "ERROR: %s\n", failure.what());
        return 1;
    }
}
