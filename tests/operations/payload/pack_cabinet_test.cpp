#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "operations/payload/cabinet.h"
#include "operations/payload/cabinet_writer.h"
#include "operations/payload/solid_compression.h"
#include "operations/payload/solid_list_index.h"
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
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(i % 2 ? state >> 24 : 'a' + i % 13);
    }
    return bytes;
}

class PackCabinetTest : public TempPlatformRoot {
protected:
    void addFile(const std::string& name, const std::string& bytes) {
        writeFile(work() + "/" + name, bytes);
        sources.push_back({work() + "/" + name, name, "installed-" + name, static_cast<int64_t>(bytes.size())});
        contents.push_back(bytes);
    }

    PackOutcome packTo(const std::string& path, const PackSettings& settings) {
        std::unique_ptr<plat::File> output;
        EXPECT_EQ(
            plat::current().files().open(path.c_str(), plat::kAccessWrite, plat::Disposition::createAlways, output), 0);
        uint32_t written = 0;
        EXPECT_EQ(output->write(std::string(kPrefix, 'p').data(), static_cast<uint32_t>(kPrefix), written), 0);
        const PackOutcome outcome = PackCabinet(sources, settings, *output, kPrefix);
        EXPECT_EQ(output->close(), 0);
        return outcome;
    }

    // The files of the index tests, packed solid in four stripes of 1.75 MiB,
    // each with a resume point 1 MiB in.
    std::string packIndexed() {
        addFile("small", "a few bytes\n");
        addFile("large", mixedFile(6 << 20));
        addFile("piece", mixedFile(1 << 20));
        addFile("tail", "the end\n");
        const std::string path = work() + "/cabinet";
        EXPECT_EQ(packTo(path, {6, 4, 2}).problem, "");
        return path;
    }

    // Extracts every entry: the payload names of those that failed.
    static std::vector<std::string> failedEntries(Cabinet& cabinet) {
        std::vector<std::string> failed;
        for (int i = 0; i < cabinet.EntryCount(); ++i) {
            RefBuffer<> bytes;
            if (cabinet.ExtractEntry(i, nullptr, bytes, nullptr) != 0)
                failed.emplace_back(cabinet.Entry(i).payloadName);
        }
        return failed;
    }

    std::vector<PackSource> sources;
    std::vector<std::string> contents;
};

// The blob of a cabinet packed by packTo.
constexpr size_t kBlobStart = kPrefix + sizeof(CabinetHeader);

std::vector<SolidHDStripe> stripesOf(const std::string& bytes) {
    SolidHDHeader head;
    std::memcpy(&head, &bytes[kBlobStart], sizeof head);
    std::vector<SolidHDStripe> stripes(static_cast<size_t>(head.stripeCount));
    std::memcpy(stripes.data(), &bytes[kBlobStart + sizeof head], sizeof(SolidHDStripe) * stripes.size());
    return stripes;
}

void spoilStripe(const std::string& path, size_t stripe) {
    std::string bytes = readFile(path);
    const SolidHDStripe record = stripesOf(bytes)[stripe];
    const size_t middle = kBlobStart + static_cast<size_t>(record.compressedOffset + record.compressedSize / 2);
    bytes[middle] = static_cast<char>(bytes[middle] ^ 0x5A);
    writeFile(path, bytes);
}

// Deflates the index, edited, again in place of the blob's last stream, as
// a packer would have written it.
void editIndex(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& edit) {
    std::string bytes = readFile(path);
    std::vector<SolidHDStripe> stripes = stripesOf(bytes);
    SolidHDStripe& index = stripes.back();
    std::vector<uint8_t> inflated(static_cast<size_t>(index.uncompressedSize));
    uLongf length = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &length,
                         reinterpret_cast<const Bytef*>(&bytes[kBlobStart]) + index.compressedOffset,
                         static_cast<uLong>(index.compressedSize)),
              Z_OK);
    edit(inflated);
    uLongf deflatedLength = compressBound(static_cast<uLong>(inflated.size()));
    std::string deflated(deflatedLength, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(deflated.data()), &deflatedLength, inflated.data(),
                        static_cast<uLong>(inflated.size()), 6),
              Z_OK);
    bytes.resize(kBlobStart + static_cast<size_t>(index.compressedOffset));
    bytes.append(deflated.data(), deflatedLength);
    index.uncompressedSize = static_cast<int32_t>(inflated.size());
    index.compressedSize = static_cast<int32_t>(deflatedLength);
    std::memcpy(&bytes[kBlobStart + sizeof(SolidHDHeader)], stripes.data(), sizeof(SolidHDStripe) * stripes.size());
    writeFile(path, bytes);
}

// An edit of the index as read, written back whole.
std::function<void(std::vector<uint8_t>&)> editRead(const std::function<void(SolidListIndex&)>& change) {
    return [change](std::vector<uint8_t>& bytes) {
        SolidListIndex index;
        ASSERT_TRUE(ReadSolidListIndex(bytes.data(), bytes.size(), index));
        change(index);
        bytes = MakeSolidListIndex(index);
    };
}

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
    const Case cases[] = {
        {"per-file, one worker", {1, 0, 1}}, {"per-file, three workers", {6, 0, 3}},
        {"solid, one stripe", {6, 1, 2}},    {"solid, four stripes on one worker", {1, 4, 1}},
        {"solid, 256 stripes", {0, 256, 4}},
    };
    for (const Case& c : cases) {
        const std::string path = work() + "/cabinet";
        const PackOutcome outcome = packTo(path, c.settings);
        ASSERT_EQ(outcome.problem, "") << c.label;
        EXPECT_EQ(outcome.fileBytes, (2 << 20) + 7 + (1 << 20) + 12) << c.label;
        // As the setup's checksum vouched for it, and not.
        for (const bool checksummed : {false, true}) {
            SCOPED_TRACE(checksummed ? "checksummed" : "not checksummed");
            Cabinet cabinet;
            ASSERT_EQ(cabinet.Open(path.c_str(), kPrefix, nullptr, checksummed), 0) << c.label;
            ASSERT_EQ(cabinet.EntryCount(), static_cast<int>(sources.size())) << c.label;
            for (size_t i = 0; i < sources.size(); ++i) {
                RefBuffer<> bytes;
                int size = 0;
                uint8_t digest[16];
                uint8_t expected[16];
                ASSERT_EQ(cabinet.Extract(sources[i].payloadName.c_str(), &size, bytes, digest), 0) << c.label;
                EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data), static_cast<size_t>(size)), contents[i])
                    << c.label << " " << sources[i].payloadName;
                KUtils::md5(contents[i].data(), static_cast<uint32_t>(contents[i].size()), expected);
                EXPECT_EQ(std::memcmp(digest, expected, sizeof expected), 0)
                    << c.label << " " << sources[i].payloadName;
                char installed[300];
                ASSERT_EQ(cabinet.InstalledName(sources[i].payloadName.c_str(), installed, sizeof installed), 0);
                EXPECT_EQ(installed, sources[i].installedName) << c.label;
            }
            EXPECT_TRUE(cabinet.GivenBytesHold()) << c.label;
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
        // The installer could not inflate it.
        {"larger than an entry holds",
         1,
         {work() + "/second", "second", "second", kLargestEntryFile + 1},
         work() + "/second is too large to pack"},
    };
    for (const Case& c : cases) {
        for (int stripes : {0, 4}) {
            const std::vector<PackSource> listed = sources;
            sources[c.index] = c.source;
            EXPECT_EQ(packTo(work() + "/cabinet", {6, stripes, 2}).problem, c.problem) << c.label << " " << stripes;
            sources = listed;
        }
    }
}

// With the setup's checksum verified, the list is taken from its index and no
// stripe is inflated to be checked before it is read; each is checked as it
// is read, so a spoiled one fails the entries read from it alone. Without
// the checksum, the opening checks every stripe, as a reader that does not
// know the index does.
TEST_F(PackCabinetTest, AChecksummedOpeningListsFromTheIndexAndStripesAreCheckedAsTheyAreRead) {
    const std::string path = packIndexed();
    ASSERT_EQ(stripesOf(readFile(path)).size(), 5u);
    spoilStripe(path, 1);
    Cabinet unchecked;
    EXPECT_EQ(unchecked.Open(path.c_str(), kPrefix, nullptr), -29);
    Cabinet cabinet;
    ASSERT_EQ(cabinet.Open(path.c_str(), kPrefix, nullptr, true), 0);
    ASSERT_EQ(cabinet.EntryCount(), 4);
    EXPECT_EQ(failedEntries(cabinet), std::vector<std::string>{"large"});
    EXPECT_FALSE(cabinet.GivenBytesHold());
}

// Any doubt about the index, and the list is found by inflating every
// stripe: one of them spoiled then stops the opening.
TEST_F(PackCabinetTest, AnIndexInDoubtLeavesEveryStripeToBeCheckedAtTheOpening) {
    struct Case {
        const char* label;
        std::function<void(std::vector<uint8_t>&)> edit;
        int opened;
    };
    const Case cases[] = {
        {"as packed", [](std::vector<uint8_t>&) {}, 0},
        {"another magic word", [](std::vector<uint8_t>& bytes) { bytes[0] ^= 1; }, -29},
        {"another version", [](std::vector<uint8_t>& bytes) { bytes[8] ^= 1; }, -29},
        {"cut short", [](std::vector<uint8_t>& bytes) { bytes.pop_back(); }, -29},
        {"a name without its end", [](std::vector<uint8_t>& bytes) { bytes.back() = 'x'; }, -29},
        {"a list a byte longer", editRead([](SolidListIndex& index) { ++index.listLength; }), -29},
        {"an entry a byte longer", editRead([](SolidListIndex& index) { ++index.entries[1].size; }), -29},
        {"a resume point before its stream", editRead([](SolidListIndex& index) { index.resumePoints[2].input = 0; }),
         -29},
        {"resume points out of order",
         editRead([](SolidListIndex& index) { std::swap(index.resumePoints[0], index.resumePoints[1]); }), -29},
        {"a resume point past the list",
         editRead([](SolidListIndex& index) { index.resumePoints.back().position = index.listLength; }), -29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sources.clear();
        contents.clear();
        const std::string path = packIndexed();
        editIndex(path, c.edit);
        spoilStripe(path, 1);
        Cabinet cabinet;
        EXPECT_EQ(cabinet.Open(path.c_str(), kPrefix, nullptr, true), c.opened);
    }
}

// An index that reads well but says otherwise than the list fails the
// entries it misstates, as they are read.
TEST_F(PackCabinetTest, AnEntryTheIndexMisstatesFailsAsItIsRead) {
    struct Case {
        const char* label;
        std::function<void(SolidListIndex&)> change;
        std::vector<std::string> failed;
    };
    std::string renamed = "pieCe";
    const Case cases[] = {
        {"another name", [&](SolidListIndex& index) { index.entries[2].payloadName = renamed; }, {"pieCe"}},
        {"another digest", [](SolidListIndex& index) { index.entries[3].digest[0] ^= 1; }, {"tail"}},
        {"a resume point's wrong sum", [](SolidListIndex& index) { index.resumePoints[0].adler ^= 1; }, {"large"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sources.clear();
        contents.clear();
        const std::string path = packIndexed();
        editIndex(path, editRead(c.change));
        Cabinet cabinet;
        ASSERT_EQ(cabinet.Open(path.c_str(), kPrefix, nullptr, true), 0);
        EXPECT_EQ(failedEntries(cabinet), c.failed);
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
            if (read_ >= size && done > 0) static_cast<uint8_t*>(buffer)[0] ^= 0x01;
            read_ += done;
            return error;
        }

    private:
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
        ChangingPlatform platform(sources[1].path);
        std::string problem;
        {
            plat::ScopedPlatform scope(platform);
            problem = packTo(work() + "/cabinet", {6, stripes, 2}).problem;
        }
        // Read once, a file given per file keeps the bytes its digest covers.
        EXPECT_EQ(problem, stripes == 0 ? "" : sources[1].path + " changed while it was packed") << stripes;
    }
}

}  // namespace
}  // namespace pack_cabinet_test
