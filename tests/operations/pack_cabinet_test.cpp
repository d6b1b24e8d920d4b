/*
 * Packs listed files into a cabinet that starts behind a prefix, then either reads it back entry
 * by entry or checks the cause given for a pack that stopped. addFile writes a file and lists it,
 * and packTo writes the prefix and runs PackCabinet on the list. For a file that changes during
 * the pack, a platform with its own file layer is put in place, which alters the bytes after a
 * first full reading.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "operations/cabinet.h"
#include "operations/cabinet_writer.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "tests/support/passing_file.h"
#include "tests/support/passing_files.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "utility/md5.h"

namespace pack_cabinet_test {
namespace {

// Bytes before the cabinet, as an installer program stands before it in a setup.
constexpr int64_t kPrefix = 100;

// Half incompressible, half repeats, so streams neither stay stored nor
// shrink to nothing.
std::string mixedFile(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 5;
    for (size_t i = 0; i < size; ++i) {
        // The fixed start value gives the same bytes in each run, and the unsigned arithmetic
        // wraps. Odd places take the top byte of state; even places take letters that repeat every
        // 26 bytes: place 0 gives 'a', 2 gives 'c', 14 gives 'b'.
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(i % 2 ? state >> 24 : 'a' + i % 13);
    }
    return bytes;
}

class PackCabinetTest : public TempPlatformRoot {
protected:
    void addFile(const std::string& name, const std::string& bytes) {
        writeFile(work() + "/" + name, bytes);
        // The installed name differs from the payload name, so a cabinet that mixed up the two
        // would be noticed. The size listed here is what the pack holds the file to.
        sources.push_back({work() + "/" + name, name, "installed-" + name, static_cast<int64_t>(bytes.size())});
        contents.push_back(bytes);
    }

    PackOutcome packTo(const std::string& path, const PackSettings& settings) {
        std::unique_ptr<plat::File> output;
        // Each pack starts from an emptied file, so a longer cabinet from an earlier case leaves
        // no tail behind.
        EXPECT_EQ(
            plat::current().files().open(path.c_str(), plat::kAccessWrite, plat::Disposition::createAlways, output), 0);
        uint32_t written = 0;
        // Must come before the pack: the cabinet begins at offset 100, and the same kPrefix is
        // given to PackCabinet and later to Cabinet::Open.
        EXPECT_EQ(output->write(std::string(kPrefix, 'p').data(), static_cast<uint32_t>(kPrefix), written), 0);
        const PackOutcome outcome = PackCabinet(sources, settings, *output, kPrefix);
        // Closed after a failed pack too, and before the caller opens the path for reading.
        EXPECT_EQ(output->close(), 0);
        return outcome;
    }

    // Entry i of sources describes the file whose bytes are entry i of contents; addFile keeps the
    // two in step.
    std::vector<PackSource> sources;
    std::vector<std::string> contents;
};

KAVO_SUITE_LABEL(PackCabinetTest, threads);

// Files across pieces, through a ring of slots that wraps on one worker, and
// stripes cut inside headers and files.
TEST_F(PackCabinetTest, EveryFileComesBackWhateverTheWorkersAndTheLayout) {
    addFile("empty", "");
    addFile("small", "a few bytes\n");
    addFile("large", mixedFile((2 << 20) + 7));
    addFile("piece", mixedFile(1 << 20));
    struct Case {
        const char* label;
        PackSettings settings;
    };
    // The second setting is the number of stripes, where 0 means a per-file cabinet, and the third
    // is the number of workers.
    const Case cases[] = {
        {"per-file, one worker", {1, 0, 1}}, {"per-file, three workers", {6, 0, 3}},
        {"solid, one stripe", {6, 1, 2}},    {"solid, four stripes on one worker", {1, 4, 1}},
        {"solid, 256 stripes", {0, 256, 4}},
    };
    for (const Case& c : cases) {
        const std::string path = work() + "/cabinet";
        const PackOutcome outcome = packTo(path, c.settings);
        ASSERT_EQ(outcome.problem, "") << c.label;
        // The sum of the four files: 2097159 for large, 1048576 for piece, 12 for small and 0 for
        // empty, 3145747 in all.
        EXPECT_EQ(outcome.fileBytes, (2 << 20) + 7 + (1 << 20) + 12) << c.label;
        Cabinet cabinet;
        ASSERT_EQ(cabinet.Open(path.c_str(), kPrefix, nullptr), 0) << c.label;
        ASSERT_EQ(cabinet.EntryCount(), static_cast<int>(sources.size())) << c.label;
        for (size_t i = 0; i < sources.size(); ++i) {
            RefBuffer<> bytes;
            int size = 0;
            uint8_t digest[16];
            uint8_t expected[16];
            ASSERT_EQ(cabinet.Extract(sources[i].payloadName.c_str(), &size, bytes, digest), 0) << c.label;
            // Compared by length, as the mixed files may hold NUL bytes and one file is empty.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data), static_cast<size_t>(size)), contents[i])
                << c.label << " " << sources[i].payloadName;
            KUtils::md5(contents[i].data(), static_cast<uint32_t>(contents[i].size()), expected);
            EXPECT_EQ(std::memcmp(digest, expected, sizeof expected), 0) << c.label << " " << sources[i].payloadName;
            char installed[300];
            ASSERT_EQ(cabinet.InstalledName(sources[i].payloadName.c_str(), installed, sizeof installed), 0);
            EXPECT_EQ(installed, sources[i].installedName) << c.label;
        }
    }
}

TEST_F(PackCabinetTest, AFileThatCannotBeReadAsListedStopsThePackWithItsCause) {
    addFile("first", mixedFile(3 << 20));
    addFile("second", "12345");
    struct Case {
        const char* label;
        size_t index;
        PackSource source;
        std::string problem;
    };
    // The file second holds 5 bytes throughout; listing it with 4 or 6 makes it look grown or
    // shrunk. The long name comes with the right size, so only the name can stop that pack.
    const Case cases[] = {
        {"grown", 1, {work() + "/second", "second", "second", 4}, work() + "/second changed while it was packed"},
        {"shrunk", 1, {work() + "/second", "second", "second", 6}, work() + "/second changed while it was packed"},
        {"gone",
         0,
         {work() + "/gone", "gone", "gone", 1},
         "cannot read " + work() + "/gone: No such file or directory"},
        {"a long name",
         1,
         {work() + "/second", std::string(276, 'n'), "second", 5},
         "a name of " + work() + "/second is too long for the cabinet"},
    };
    for (const Case& c : cases) {
        for (int stripes : {0, 4}) {
            // The list is put back after each run, so that one case's bad source does not spoil
            // the next.
            const std::vector<PackSource> listed = sources;
            sources[c.index] = c.source;
            EXPECT_EQ(packTo(work() + "/cabinet", {6, stripes, 2}).problem, c.problem) << c.label << " " << stripes;
            sources = listed;
        }
    }
}

// The Linux files, except that a file named name gives its bytes with one
// changed once it has been read whole: as a file written while it is packed.
class ChangingFiles : public PassingFiles {
public:
    explicit ChangingFiles(std::string name) : name_(std::move(name)) {}
    int open(const char* path, unsigned access, plat::Disposition disposition,
             std::unique_ptr<plat::File>& file) override {
        if (const int error = real().open(path, access, disposition, file)) return error;
        // Compared as text, so name_ must be spelled just as the pack opens the file. Other files,
        // the output among them, pass through unchanged.
        if (name_ == path) file = std::make_unique<ChangingFile>(std::move(file));
        return 0;
    }

private:
    class ChangingFile : public PassingFile {
    public:
        using PassingFile::PassingFile;
        int readAt(void* buffer, uint32_t count, int64_t offset, uint32_t& done) override {
            int64_t size = 0;
            if (const int error = inner().getSize(size)) return error;
            const int error = inner().readAt(buffer, count, offset, done);
            // Counts bytes given, not places read. Were a file of 3 MiB and 5 bytes read 1 MiB at
            // a time, the fourth read would still be intact, as only 3145728 bytes came before it;
            // the fifth would be changed. Each later read that gives bytes has its first one
            // flipped, and a read that gives none is left alone.
            if (read_ >= size && done > 0) static_cast<uint8_t*>(buffer)[0] ^= 0x01;
            read_ += done;
            return error;
        }

    private:
        // Belongs to one opening of the file, so only readings through the same opening add up.
        int64_t read_ = 0;
    };

    std::string name_;
};

class ChangingPlatform : public plat::Platform {
public:
    explicit ChangingPlatform(std::string name) : changing(std::move(name)) {}
    plat::Files& files() override { return changing; }
    ChangingFiles changing;
};

// A solid list's header holds the digest of the bytes after it, so a large
// file is read twice: bytes that changed between the readings stop the pack,
// never a list whose digest is not that of its bytes.
TEST_F(PackCabinetTest, AFileChangedBetweenItsReadingsStopsThePack) {
    addFile("small", "a few bytes\n");
    addFile("large", mixedFile((3 << 20) + 5));
    for (const int stripes : {0, 4}) {
        // Declared outside the block below, so that it outlives the scope that makes it current.
        // sources[1] is the large file.
        ChangingPlatform platform(sources[1].path);
        std::string problem;
        {
            plat::ScopedPlatform scope(platform);
            // The size stays as listed, so in the solid layout only the content can show the
            // change.
            problem = packTo(work() + "/cabinet", {6, stripes, 2}).problem;
        }
        // Read once, a file given per file keeps the bytes its digest covers.
        EXPECT_EQ(problem, stripes == 0 ? "" : sources[1].path + " changed while it was packed") << stripes;
    }
}

}  // namespace
}  // namespace pack_cabinet_test
