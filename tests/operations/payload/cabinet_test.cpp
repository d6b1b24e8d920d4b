#include "operations/payload/cabinet.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "operations/payload/cabinet_writer.h"
#include "operations/payload/payload_read_ahead.h"
#include "platform/system_call.h"
#include "tests/operations/payload/solid_blob.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/log_capture.h"
#include "tests/support/spoiled_cabinet.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "utility/md5.h"

namespace cabinet_test {
namespace {

using Files = std::map<std::string, std::string>;

const std::filesystem::path kFixtures = OPERATIONS_FIXTURES;

std::string patternedBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 5 == 0 ? (i * 7919) % 251 : 'a' + i % 11);
    return bytes;
}

const Files kFiles = {
    {"install.xml", "<OrvikGroupInstallation/>"}, {"empty", ""}, {"bindata.bin", patternedBytes(200000)}};

// Installed name: the payload name behind "i-".
std::string written(const Files& files, int level, int stripes) {
    CabinetWriter writer(level, stripes);
    for (const auto& [name, contents] : files) EXPECT_EQ(writer.Add(name, "i-" + name, contents), 0);
    std::vector<uint8_t> cabinet;
    EXPECT_EQ(writer.Write(cabinet), 0);
    return std::string(cabinet.begin(), cabinet.end());
}

int openBytes(Cabinet& cabinet, const std::string& bytes) {
    return cabinet.OpenBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                             nullptr);
}

std::string extracted(Cabinet& cabinet, const std::string& name, uint8_t* digest = nullptr) {
    RefBuffer<> bytes;
    int size = -1;
    if (cabinet.Extract(name.c_str(), &size, bytes, digest) != 0) return "<missing>";
    EXPECT_EQ(bytes.data[size], 0) << name;
    return std::string(reinterpret_cast<char*>(bytes.data), static_cast<size_t>(size));
}

// The entry given in pieces, or "<missing>" when it is not given whole.
std::string extractedInPieces(Cabinet& cabinet, const std::string& name) {
    std::string given;
    const int result = cabinet.ExtractInPieces(name.c_str(), [&](const uint8_t* piece, size_t length) {
        given.append(reinterpret_cast<const char*>(piece), length);
        return true;
    });
    return result == 0 ? given : "<missing>";
}

// contents as one zlib stream, as compress2 writes it.
std::string zlibStream(const std::string& contents) {
    std::string stream(compressBound(static_cast<uLong>(contents.size())), '\0');
    uLongf length = static_cast<uLongf>(stream.size());
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                        reinterpret_cast<const Bytef*>(contents.data()), static_cast<uLong>(contents.size()), 6),
              Z_OK);
    stream.resize(length);
    return stream;
}

// Every file comes back under its payload name with its digest and installed name.
void expectHolds(Cabinet& cabinet, const Files& files, const std::string& installedPrefix = "i-") {
    EXPECT_EQ(cabinet.EntryCount(), static_cast<int>(files.size()));
    for (const auto& [name, contents] : files) {
        uint8_t digest[16];
        EXPECT_EQ(extracted(cabinet, name, digest), contents) << name;
        uint8_t expected[16];
        KUtils::md5(contents.data(), static_cast<uint32_t>(contents.size()), expected);
        EXPECT_EQ(std::memcmp(digest, expected, 16), 0) << name;
        EXPECT_EQ(cabinet.EntrySize(name.c_str()), static_cast<int>(contents.size()));
        if (installedPrefix.empty()) continue;
        char installed[300];
        ASSERT_EQ(cabinet.InstalledName(name.c_str(), installed, sizeof installed), 0);
        EXPECT_EQ(installed, installedPrefix + name);
    }
}

void put32(std::string& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

// The digest is that of contents, as a packer records it.
CabinetFileHeader fileHeader(uint32_t tag, const std::string& name, int32_t size, int32_t stored,
                             const std::string& contents = "") {
    CabinetFileHeader header;
    std::memset(&header, 0, sizeof header);
    header.tag = tag;
    header.uncompressedSize = size;
    header.storedSize = stored;
    KUtils::md5(contents.data(), static_cast<uint32_t>(contents.size()), header.digest);
    std::memcpy(header.payloadName, name.c_str(), name.size());
    std::memcpy(header.installedName, name.c_str(), name.size());
    return header;
}

std::string asBytes(const CabinetFileHeader& header) {
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

std::string cabinetHeader() {
    CabinetHeader header;
    std::memset(&header, 0, sizeof header);
    header.magic1 = kCabinetMagic1;
    header.magic2 = kCabinetMagic2;
    header.magic3 = kCabinetMagic3;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

const std::string kEndHeader = asBytes(fileHeader(kCabinetEndTag, "", 0, 0));

// An entry list of files stored as they are, as a solid blob holds it.
std::string rawList(const Files& files) {
    std::string list;
    for (const auto& [name, contents] : files) {
        const int32_t size = static_cast<int32_t>(contents.size());
        list += asBytes(fileHeader(kCabinetFileTag, name, size, size, contents)) + contents;
    }
    return list + kEndHeader;
}

// Three stripes of the list, stored in reverse with gaps.
HandBlob solidBlob(const std::string& list) {
    const size_t third = list.size() / 3;
    return HandBlob({{list.substr(0, third), 5}, {list.substr(third, third), 9}, {list.substr(2 * third), 3}},
                    {2, 1, 0});
}

TEST(Cabinet, WrittenCabinetsGiveBackEveryFile) {
    for (int stripes : {0, 1, 4, 8}) {
        Cabinet cabinet;
        ASSERT_EQ(openBytes(cabinet, written(kFiles, 6, stripes)), 0) << stripes;
        EXPECT_EQ(cabinet.IsSolid(), stripes > 0);
        expectHolds(cabinet, kFiles);
        EXPECT_EQ(extracted(cabinet, "missing"), "<missing>");
        EXPECT_EQ(cabinet.EntrySize("missing"), -1);
        char installed[300];
        EXPECT_EQ(cabinet.InstalledName("missing", installed, sizeof installed), -1);
        EXPECT_EQ(cabinet.InstalledName("bindata.bin", installed, 8), -1);
    }
}

TEST(Cabinet, TheLastEntryOfANameWinsAndCaseCounts) {
    CabinetWriter writer(6, 0);
    ASSERT_EQ(writer.Add("same", "first", "one"), 0);
    ASSERT_EQ(writer.Add("same", "second", "two"), 0);
    ASSERT_EQ(writer.Add("x", std::string(300, 'x'), "too long"), -1);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(writer.Write(bytes), 0);
    Cabinet cabinet;
    ASSERT_EQ(openBytes(cabinet, std::string(bytes.begin(), bytes.end())), 0);
    EXPECT_EQ(cabinet.FindEntry("same"), 1);
    EXPECT_EQ(cabinet.FindEntry("Same"), -1);
    EXPECT_EQ(extracted(cabinet, "same"), "two");
    char installed[300];
    ASSERT_EQ(cabinet.InstalledName("same", installed, sizeof installed), 0);
    EXPECT_STREQ(installed, "second");
}

// The names of a long list fill many of the blocks that hold them; each
// stays whole and NUL-ended, and opening again forgets them.
TEST(Cabinet, TheNamesOfALongListStayWhole) {
    Files files;
    for (int i = 0; i < 300; ++i) files[std::string(240, 'a' + i % 26) + std::to_string(i)] = std::to_string(i);
    for (int stripes : {0, 4}) {
        Cabinet cabinet;
        ASSERT_EQ(openBytes(cabinet, written(files, 6, stripes)), 0) << stripes;
        expectHolds(cabinet, files);
        for (int index = 0; index < cabinet.EntryCount(); ++index) {
            const CabinetEntry& entry = cabinet.Entry(index);
            EXPECT_EQ(entry.payloadName.data()[entry.payloadName.size()], '\0');
            EXPECT_EQ(entry.installedName.data()[entry.installedName.size()], '\0');
        }
        ASSERT_EQ(openBytes(cabinet, written(kFiles, 6, stripes)), 0) << stripes;
        expectHolds(cabinet, kFiles);
        EXPECT_EQ(cabinet.FindEntry(files.begin()->first.c_str()), -1);
    }
}

// A solid list is found by following the headers through the stripes, which
// may cut a header anywhere; contents that hold headers of their own, such as
// another setup, are only contents.
TEST(Cabinet, ASolidListIsFollowedAcrossStripeEndsPastHeadersInsideFiles) {
    const std::string ghost = asBytes(fileHeader(kCabinetFileTag, "ghost", 4, 4, "boo!")) + "boo!";
    const Files files = {{"a.txt", "first"},
                         {"nested.bin", ghost + kEndHeader + ghost},
                         {"b.bin", patternedBytes(5000)},
                         {"z.txt", kEndHeader}};
    for (const int stripes : {1, 3, 64, 256}) {
        Cabinet cabinet;
        ASSERT_EQ(openBytes(cabinet, written(files, 6, stripes)), 0) << stripes;
        expectHolds(cabinet, files);
        EXPECT_EQ(cabinet.FindEntry("ghost"), -1) << stripes;
    }
}

TEST(Cabinet, AnEmptyListAndTrailingBytesAreFine) {
    Cabinet cabinet;
    ASSERT_EQ(openBytes(cabinet, cabinetHeader() + kEndHeader + "v2sum: 0123456789abcdef"), 0);
    EXPECT_EQ(cabinet.EntryCount(), 0);
    int size = 7;
    RefBuffer<> bytes;
    EXPECT_EQ(cabinet.ExtractEntry(0, &size, bytes, nullptr), -1);
    EXPECT_EQ(size, 0);
    ASSERT_EQ(openBytes(cabinet, written(kFiles, 9, 4) + std::string(100, '\x7f')), 0);
    expectHolds(cabinet, kFiles);
}

TEST(Cabinet, NamesWithoutTheirNulAreReadWithinTheirFields) {
    CabinetFileHeader header = fileHeader(kCabinetFileTag, "", 3, 3, "abc");
    std::memset(header.installedName, 'i', sizeof header.installedName);
    std::memset(header.payloadName, 'p', sizeof header.payloadName);
    Cabinet cabinet;
    ASSERT_EQ(openBytes(cabinet, cabinetHeader() + solidBlob(asBytes(header) + "abc" + kEndHeader).bytes()), 0);
    const std::string payloadName(276, 'p');
    EXPECT_EQ(extracted(cabinet, payloadName), "abc");
    char installed[301];
    ASSERT_EQ(cabinet.InstalledName(payloadName.c_str(), installed, sizeof installed), 0);
    EXPECT_EQ(installed, std::string(300, 'i'));
}

TEST(Cabinet, EntriesThatCannotBeExtracted) {
    Cabinet cabinet;
    const std::string negative = asBytes(fileHeader(kCabinetFileTag, "negative", -1, 0));
    ASSERT_EQ(openBytes(cabinet, cabinetHeader() + solidBlob(negative + kEndHeader).bytes()), 0);
    EXPECT_EQ(extracted(cabinet, "negative"), "<missing>");
    const std::string unequal = asBytes(fileHeader(kCabinetFileTag, "unequal", 2, 3)) + "abc";
    ASSERT_EQ(openBytes(cabinet, cabinetHeader() + solidBlob(unequal + kEndHeader).bytes()), 0);
    RefBuffer<> kept;
    kept.allocate(1);
    int size = 5;
    EXPECT_EQ(cabinet.ExtractEntry(0, &size, kept, nullptr), -1);
    EXPECT_EQ(size, 0);
    EXPECT_NE(kept.data, nullptr);
    const std::string spoiled = asBytes(fileHeader(kCabinetFileTag, "spoiled", 3, 4)) + "abcd";
    ASSERT_EQ(openBytes(cabinet, cabinetHeader() + spoiled + kEndHeader), 0);
    EXPECT_EQ(extracted(cabinet, "spoiled"), "<missing>");
}

TEST(Cabinet, AnEntryWhoseBytesDoNotMatchItsDigestIsNotExtracted) {
    const Files files = {{"install.xml", "<OrvikGroupInstallation/>"}, {"bindata.bin", patternedBytes(3000)}};
    const auto digestSpoiled = [](std::string cabinet) {
        EXPECT_TRUE(spoilCabinetDigest(cabinet, "bindata.bin"));
        return cabinet;
    };
    // A byte of the file itself, in a list that a hand-made blob then holds.
    std::string list = rawList(files);
    const size_t entry = cabinetEntryAt(list, 0, "bindata.bin");
    ASSERT_NE(entry, std::string::npos);
    list[entry + sizeof(CabinetFileHeader) + 1000] ^= 0x20;
    const struct {
        const char* label;
        std::string cabinet;
    } cases[] = {
        {"per-file, digest spoiled", digestSpoiled(written(files, 6, 0))},
        {"solid, digest spoiled", digestSpoiled(written(files, 6, 4))},
        {"solid, a byte of the file spoiled", cabinetHeader() + solidBlob(list).bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Cabinet cabinet;
        ASSERT_EQ(openBytes(cabinet, c.cabinet), 0);
        EXPECT_EQ(cabinet.EntrySize("bindata.bin"), 3000) << "the entry is there";
        const int index = cabinet.FindEntry("bindata.bin");
        RefBuffer<> kept;
        kept.allocate(1);
        const uint8_t* keptData = kept.data;
        int size = 5;
        uint8_t digest[16] = {};
        EXPECT_EQ(cabinet.ExtractEntry(index, &size, kept, digest), -1);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(kept.data, keptData);
        EXPECT_EQ(extracted(cabinet, "bindata.bin"), "<missing>");
        EXPECT_EQ(extracted(cabinet, "install.xml"), "<OrvikGroupInstallation/>");
    }
}

// A per-file entry's stream is answered for by the entry's digest: a spoiled
// trailer, whose sum the digest makes needless, still gives the file; a head
// that opens no stream of deflate data, or data that inflate cannot read,
// gives none, whole or in pieces.
TEST(Cabinet, APerFileStreamIsCheckedByItsHeadAndItsDigest) {
    const std::string contents = patternedBytes(5000);
    const std::string stream = zlibStream(contents);
    const auto spoiled = [&](size_t at, char mask) {
        std::string bytes = stream;
        bytes[at] = static_cast<char>(bytes[at] ^ mask);
        return bytes;
    };
    const struct {
        const char* label;
        std::string stored;
        bool gives;
    } cases[] = {
        {"sound", stream, true},
        {"trailer spoiled", spoiled(stream.size() - 1, 0x01), true},
        {"another method", spoiled(0, 0x01), false},
        {"head check spoiled", spoiled(1, 0x01), false},
        {"preset dictionary",
         [&] {
             // The flag set, and the head's check made to hold again.
             std::string bytes = stream;
             const unsigned flags = (static_cast<uint8_t>(bytes[1]) & 0xe0u) | 0x20u;
             const unsigned check = (31 - (static_cast<uint8_t>(bytes[0]) * 256u + flags) % 31) % 31;
             bytes[1] = static_cast<char>(flags | check);
             return bytes;
         }(),
         false},
        {"shorter than a head", stream.substr(0, 1), false},
        {"deflate data spoiled", spoiled(stream.size() / 2, 0x10), false},
        {"cut short", stream.substr(0, stream.size() / 2), false},
        {"inflates past its room", zlibStream(contents + patternedBytes(2000)), false},
    };
    // Each thread keeps one inflater for every entry: one that failed leaves
    // it fit for the next.
    const std::string next = patternedBytes(700);
    const std::string nextStream = zlibStream(next);
    const std::string nextEntry =
        asBytes(fileHeader(kCabinetFileTag, "next", 700, static_cast<int32_t>(nextStream.size()), next)) + nextStream;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto size = static_cast<int32_t>(contents.size());
        const auto stored = static_cast<int32_t>(c.stored.size());
        Cabinet cabinet;
        ASSERT_EQ(
            openBytes(cabinet, cabinetHeader() + asBytes(fileHeader(kCabinetFileTag, "f", size, stored, contents)) +
                                   c.stored + nextEntry + kEndHeader),
            0);
        EXPECT_EQ(extracted(cabinet, "f"), c.gives ? contents : "<missing>");
        EXPECT_EQ(extracted(cabinet, "next"), next);
        EXPECT_EQ(extractedInPieces(cabinet, "f"), c.gives ? contents : "<missing>");
        EXPECT_EQ(extractedInPieces(cabinet, "next"), next);
    }
}

TEST(Cabinet, DamagedInputsAreRefusedWithTheirCodes) {
    const Files files = {
        {"install.xml", "<OrvikGroupInstallation/>"}, {"empty", ""}, {"bindata.bin", patternedBytes(3000)}};
    const std::string plain = written(files, 6, 0);
    const HandBlob blob = solidBlob(rawList(files));
    const size_t first = 64;
    int32_t firstStored = 0;
    std::memcpy(&firstStored, &plain[first + 8], 4);
    const size_t second = first + 608 + static_cast<size_t>(firstStored);
    const auto patched = [&](size_t at, uint32_t value) {
        std::string bytes = plain;
        put32(bytes, at, value);
        return bytes;
    };
    const auto solid = [&](const std::function<void(HandBlob&)>& spoil) {
        HandBlob spoiled = blob;
        spoil(spoiled);
        return cabinetHeader() + spoiled.bytes();
    };
    const int32_t tableEnd = 20 + 16 * 3;
    struct Case {
        const char* label;
        std::string bytes;
        int code;
    };
    const Case cases[] = {
        {"empty", "", -4},
        {"short header", plain.substr(0, 63), -4},
        {"magic 1", patched(0, 0x63276328), -5},
        {"magic 2", patched(4, 0), -6},
        {"magic 3", patched(8, kCabinetMagic1), -7},
        {"header only", plain.substr(0, 64), -8},
        {"unknown tag", patched(second, 0x63270011), -8},
        {"stored size past the end", patched(second + 8, static_cast<uint32_t>(plain.size())), -8},
        {"negative stored size", patched(first + 8, 0xFFFFFFF0u), -8},
        {"no end header", plain.substr(0, plain.size() - 608), -8},
        {"end header cut", plain.substr(0, plain.size() - 1), -8},
        {"solid stream inside the table", solid([&](HandBlob& b) { b.stripes[1].compressedOffset = tableEnd - 1; }),
         -22},
        {"solid negative inflated offset", solid([](HandBlob& b) { b.stripes[0].uncompressedOffset = -1; }), -23},
        {"solid negative inflated size", solid([](HandBlob& b) { b.stripes[2].uncompressedSize = -5; }), -23},
        {"solid negative stored size", solid([](HandBlob& b) { b.stripes[0].compressedSize = -1; }), -28},
        {"solid streams overlap",
         solid([](HandBlob& b) { b.stripes[1].compressedOffset = b.stripes[2].compressedOffset + 2; }), -24},
        {"solid stripes overlap inflated", solid([](HandBlob& b) { b.stripes[2].uncompressedOffset -= 1; }), -24},
        {"solid empty stripe touching a full one", solid([](HandBlob& b) {
             b.stripes[1].uncompressedOffset = b.stripes[2].uncompressedOffset;
             b.stripes[1].uncompressedSize = 0;
         }),
         -24},
        {"solid no tiling", solid([](HandBlob& b) { b.stripes[2].uncompressedOffset += 5; }), -25},
        {"solid over 1 GiB", solid([](HandBlob& b) {
             b.stripes[2].uncompressedSize = kSolidMaxInput - b.stripes[2].uncompressedOffset + 1;
         }),
         -25},
        {"solid stream starts past the end",
         solid([](HandBlob& b) { b.stripes[1].compressedOffset = b.storedAt[0] + b.stripes[0].compressedSize + 100; }),
         -27},
        {"solid stream runs past the end", solid([](HandBlob& b) { b.stripes[0].compressedSize += 1000; }), -28},
        {"solid wrong inflated size", solid([](HandBlob& b) {
             b.stripes[0].uncompressedSize += 1;
             b.stripes[1].uncompressedOffset += 1;
             b.stripes[1].uncompressedSize -= 1;
         }),
         -29},
        {"solid claims more than its stream could inflate to",
         solid([](HandBlob& b) { b.stripes[2].uncompressedSize = b.stripes[2].compressedSize * 1033; }), -29},
        {"solid bad version", solid([](HandBlob& b) { b.header.version = 1; }), -8},
        {"solid 0 stripes", solid([](HandBlob& b) { b.header.stripeCount = 0; }), -8},
        {"solid 257 stripes", solid([](HandBlob& b) { b.header.stripeCount = 257; }), -8},
        {"solid table cut", (cabinetHeader() + blob.bytes()).substr(0, 64 + tableEnd - 1), -11},
        {"solid blob cut", (cabinetHeader() + blob.bytes()).substr(0, 64 + blob.bytes().size() - 4), -28},
    };
    for (const Case& c : cases) {
        Cabinet cabinet;
        EXPECT_EQ(openBytes(cabinet, c.bytes), c.code) << c.label;
        EXPECT_EQ(cabinet.EntryCount(), 0) << c.label;
    }

    for (size_t cut = 0; cut < plain.size(); ++cut) {
        Cabinet cabinet;
        ASSERT_EQ(openBytes(cabinet, plain.substr(0, cut)), cut < 64 ? -4 : -8) << cut;
    }
    const std::string wholeSolid = cabinetHeader() + blob.bytes();
    for (size_t cut = 0; cut < wholeSolid.size(); cut += 7) {
        Cabinet cabinet;
        ASSERT_NE(openBytes(cabinet, wholeSolid.substr(0, cut)), 0) << cut;
    }
}

class CabinetFile : public TempPlatformRoot {};

TEST_F(CabinetFile, OpensAtAnOffsetAndLogsItsSteps) {
    const std::string cabinet = written(kFiles, 6, 4);
    const std::string path = work() + "/setup";
    writeFile(path, std::string(1000, 'P') + cabinet + "MD5SUM: 0123456789abcdef");
    LogCapture log;
    Cabinet opened;
    ASSERT_EQ(opened.Open(path.c_str(), 1000, &log), 0);
    expectHolds(opened, kFiles);
    const std::string length = std::to_string(cabinet.size() + 24);
    EXPECT_EQ(log.text(), "Initalizing memory for the compressed cabinet (" + length +
                              " B)\r\nSeeking file offset 1000\r\nReading compressed cabinet into memory\r\n"
                              "Checking compressed cabinet version compatibility\r\n"
                              "Starting decompression of data ...\r\n"
                              "Finished decompression. Initializing file headers ...\r\n"
                              "Finished file headers initialization.\r\n");

    const int64_t size = static_cast<int64_t>(1000 + cabinet.size() + 24);
    EXPECT_EQ(opened.Open(path.c_str(), -1, nullptr), -3);
    EXPECT_EQ(opened.EntryCount(), 0);
    EXPECT_EQ(opened.Open(path.c_str(), size + 1, nullptr), -3);
    EXPECT_EQ(opened.Open(path.c_str(), size, nullptr), -4);
    EXPECT_EQ(opened.Open(path.c_str(), 999, nullptr), -5);
    log.clear();
    const std::string missing = work() + "/missing";
    EXPECT_EQ(opened.Open(missing.c_str(), 0, &log), -2);
    EXPECT_EQ(log.text(), "ERROR: Failed to open " + missing + " for decompressing!\r\n");

    std::string broken = cabinet;
    put32(broken, 64 + 12, kSolidVersion + 1);
    writeFile(path, broken);
    log.clear();
    EXPECT_EQ(opened.Open(path.c_str(), 0, &log), -8);
}

TEST_F(CabinetFile, APythonWrittenCabinetOpens) {
    const std::string out = work() + "/python";
    const std::string command = "python3 " + (kFixtures / "make_cabinet.py").string() + " '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Files files;
    for (const auto& file : std::filesystem::directory_iterator(out + "/files"))
        files[file.path().filename().string()] = readFile(file.path().string());
    ASSERT_EQ(files.size(), 4u);
    for (const char* name : {"plain.cab", "solid.cab"}) {
        Cabinet cabinet;
        ASSERT_EQ(cabinet.Open((out + "/" + name).c_str(), 0, nullptr), 0) << name;
        expectHolds(cabinet, files, "");
        char installed[300];
        ASSERT_EQ(cabinet.InstalledName("docsread me.txt", installed, sizeof installed), 0);
        EXPECT_STREQ(installed, "read me.txt");
    }
}

// A setup cut short after it was opened: the entries it still holds come
// out, those it lost fail as damaged. A solid one is cut in the middle of its
// second stripe's stream, which holds the end of b.bin and c.txt.
TEST_F(CabinetFile, AnEntryCutOffAfterOpeningFailsAndTheOthersStillComeOut) {
    const Files files = {{"a.txt", "first file"}, {"b.bin", patternedBytes(300000)}, {"c.txt", "last file"}};
    for (const int stripes : {0, 2}) {
        const std::string cabinet = written(files, 6, stripes);
        const std::string path = work() + "/setup";
        writeFile(path, cabinet);
        Cabinet opened;
        ASSERT_EQ(opened.Open(path.c_str(), 0, nullptr), 0);
        int64_t cutAt = 0;
        if (stripes == 0) {
            const CabinetEntry& cut = opened.Entry(opened.FindEntry("b.bin"));
            cutAt = cut.position + static_cast<int64_t>(sizeof(CabinetFileHeader)) + cut.storedSize / 2;
        } else {
            SolidHDStripe second;
            std::memcpy(&second, cabinet.data() + sizeof(CabinetHeader) + sizeof(SolidHDHeader) + sizeof second,
                        sizeof second);
            cutAt = static_cast<int64_t>(sizeof(CabinetHeader)) + second.compressedOffset + second.compressedSize / 2;
        }
        ASSERT_EQ(::truncate(path.c_str(), cutAt), 0);
        EXPECT_EQ(extracted(opened, "a.txt"), "first file") << stripes;
        EXPECT_EQ(extracted(opened, "b.bin"), "<missing>") << stripes;
        EXPECT_EQ(extracted(opened, "c.txt"), "<missing>") << stripes;
    }
}

// A setup whose checksum is verified before the run: a per-file entry is
// checked by its stream's own sum, and its MD5 is not taken; read without
// that checksum, the MD5 decides. Large entries are given in pieces.
TEST_F(CabinetFile, AChecksummedSetupsStreamsAreCheckedByTheirOwnSums) {
    for (const size_t size : {size_t{5000}, size_t{600000}}) {
        const std::string contents = patternedBytes(size);
        const std::string stream = zlibStream(contents);
        std::string trailerSpoiled = stream;
        trailerSpoiled.back() = static_cast<char>(trailerSpoiled.back() ^ 0x01);
        const struct {
            const char* label;
            std::string stored;
            std::string digestOf;  // what the header's MD5 is taken of
            bool givesChecksummed;
            bool givesUnchecked;
        } cases[] = {
            {"sound", stream, contents, true, true},
            {"trailer spoiled", trailerSpoiled, contents, false, true},
            {"bytes after the trailer", stream + "x", contents, false, true},
            {"trailer cut off", stream.substr(0, stream.size() - 2), contents, false, true},
            {"digest of other bytes", stream, "other", true, false},
        };
        for (const auto& c : cases) {
            for (const bool checksummed : {true, false}) {
                SCOPED_TRACE(std::string(c.label) + (checksummed ? ", checksummed" : ", unchecked") + ", " +
                             std::to_string(size));
                const std::string path = work() + "/setup";
                CabinetFileHeader header =
                    fileHeader(kCabinetFileTag, "f", static_cast<int32_t>(size), static_cast<int32_t>(c.stored.size()));
                KUtils::md5(c.digestOf.data(), static_cast<uint32_t>(c.digestOf.size()), header.digest);
                writeFile(path, cabinetHeader() + asBytes(header) + c.stored + kEndHeader);
                Cabinet cabinet;
                ASSERT_EQ(cabinet.Open(path.c_str(), 0, nullptr, checksummed), 0);
                const bool gives = checksummed ? c.givesChecksummed : c.givesUnchecked;
                EXPECT_EQ(extracted(cabinet, "f"), gives ? contents : "<missing>");
                EXPECT_EQ(extractedInPieces(cabinet, "f"), gives ? contents : "<missing>");
            }
        }
    }
}

// A solid setup changed since it was opened: with the setup's checksum
// verified, a stripe's sum is checked as a read inflates it to its end, and
// the entry that ends it fails; without, each entry's MD5 decides, and the
// stripe's sum after the stream is not read again.
TEST_F(CabinetFile, AChecksummedSolidSetupsStripesAreCheckedAsTheyAreRead) {
    const Files files = {{"a.txt", "first file"}, {"b.bin", patternedBytes(300000)}, {"c.txt", "last file"}};
    const std::string cabinet = written(files, 6, 2);
    SolidHDStripe last;
    std::memcpy(&last, cabinet.data() + sizeof(CabinetHeader) + sizeof(SolidHDHeader) + sizeof last, sizeof last);
    const size_t lastCheck =
        sizeof(CabinetHeader) + static_cast<size_t>(last.compressedOffset + last.compressedSize) - 1;
    for (const bool checksummed : {true, false}) {
        SCOPED_TRACE(checksummed ? "checksummed" : "unchecked");
        const std::string path = work() + "/setup";
        writeFile(path, cabinet);
        Cabinet opened;
        ASSERT_EQ(opened.Open(path.c_str(), 0, nullptr, checksummed), 0);
        ASSERT_TRUE(opened.IsSolid());
        std::string changed = cabinet;
        changed[lastCheck] = static_cast<char>(changed[lastCheck] ^ 0x01);
        writeFile(path, changed);
        EXPECT_EQ(extracted(opened, "a.txt"), "first file");
        EXPECT_EQ(extracted(opened, "c.txt"), checksummed ? "<missing>" : "last file");
        EXPECT_EQ(extractedInPieces(opened, "c.txt"), checksummed ? "<missing>" : "last file");
        writeFile(path, cabinet);
        expectHolds(opened, files);
    }
}

// A solid setup changed after its checksum was verified, read in any order
// and in part: a stripe's sum covers what a read gives only once inflating
// reaches the next resume point or the stripe's end, so every changed byte
// that came out is caught by a read or by the payload's last check. The
// streams are stored, so that a changed byte still inflates.
TEST_F(CabinetFile, ASolidSetupChangedAfterItsCheckNeverGivesAChangedByteUnnoticed) {
    const std::string middle = "the middle of the large file";
    const Files files = {{"a.txt", "first file"},
                         {"b.bin", patternedBytes(1500000) + middle + patternedBytes(1500000)},
                         {"c.txt", "last file"}};
    const std::string cabinet = written(files, 0, 1);
    const struct {
        const char* label;
        std::string changed;  // the text in which one byte is changed
        std::vector<std::string> reads;
    } cases[] = {
        {"first file, read alone", "first file", {"a.txt"}},
        {"first file, read before the last", "first file", {"a.txt", "c.txt"}},
        {"first file, read after the last", "first file", {"c.txt", "a.txt"}},
        {"large file, read alone", middle, {"b.bin"}},
        {"large file, read with the others", middle, {"a.txt", "b.bin", "c.txt"}},
        {"nothing changed", "", {"c.txt", "a.txt", "b.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = work() + "/setup";
        writeFile(path, cabinet);
        Cabinet opened;
        ASSERT_EQ(opened.Open(path.c_str(), 0, nullptr, true), 0);
        ASSERT_TRUE(opened.IsSolid());
        if (!c.changed.empty()) {
            std::string changed = cabinet;
            const size_t at = changed.find(c.changed);
            ASSERT_NE(at, std::string::npos);
            changed[at + c.changed.size() / 2] ^= 0x20;
            writeFile(path, changed);
        }
        bool wrongGiven = false;
        bool failed = false;
        for (const std::string& name : c.reads) {
            const std::string given = extracted(opened, name);
            failed = failed || given == "<missing>";
            wrongGiven = wrongGiven || (given != "<missing>" && given != files.at(name));
        }
        const bool hold = opened.GivenBytesHold();
        if (c.changed.empty()) {
            EXPECT_FALSE(failed);
            EXPECT_TRUE(hold);
        } else {
            EXPECT_TRUE(failed || !hold);
            EXPECT_FALSE(wrongGiven && hold);
        }
    }
}

// In one stripe without resume points, an entry's read inflates what lies
// before it from the list's start: its header too when it is read with it.
TEST_F(CabinetFile, AnEntrysLeadInRunsFromTheStripesStartToWhereItsReadBegins) {
    const Files files = {{"a.txt", "first file"}, {"b.bin", patternedBytes(30000)}, {"c.txt", "last file"}};
    const std::string path = work() + "/setup";
    for (const int stripes : {0, 1}) {
        writeFile(path, written(files, 6, stripes));
        for (const bool checksummed : {true, false}) {
            SCOPED_TRACE(std::to_string(stripes) + (checksummed ? " stripes, checksummed" : " stripes, unchecked"));
            Cabinet opened;
            ASSERT_EQ(opened.Open(path.c_str(), 0, nullptr, checksummed), 0);
            const int64_t header = checksummed || stripes == 0 ? 0 : int64_t{sizeof(CabinetFileHeader)};
            for (const int index : {0, 2})
                EXPECT_EQ(opened.LeadIn(opened.Entry(index).payloadName.data()),
                          stripes == 0 ? 0 : opened.Entry(index).position + header);
            EXPECT_EQ(opened.LeadIn("missing"), 0);
        }
    }
}

// A failed read of the setup is told with the system's reason, so that the
// entry it fails is not taken for damaged.
TEST_F(CabinetFile, AFailedReadKeepsItsReason) {
    // Stored, too large for a window: read once, by itself.
    const Files files = {{"f", patternedBytes(300000)}};
    const std::string path = work() + "/setup";
    writeFile(path, written(files, 0, 0));
    Cabinet cabinet;
    ASSERT_EQ(cabinet.Open(path.c_str(), 0, nullptr, true), 0);
    EXPECT_EQ(cabinet.ReadFailure(), "");
    {
        plat::ScopedFault reads(plat::Facility::files, 1, EIO, "pread");
        int size = 0;
        RefBuffer<> bytes;
        EXPECT_EQ(cabinet.Extract("f", &size, bytes, nullptr), -1);
        EXPECT_TRUE(reads.fired());
    }
    EXPECT_EQ(cabinet.ReadFailure(), std::strerror(EIO));
    EXPECT_EQ(extracted(cabinet, "f"), files.at("f"));
}

// Small entries are read a window at a time: a list of many costs few read
// calls, also when threads take them in turn.
TEST_F(CabinetFile, SmallEntriesCostFewReadCalls) {
    Files files;
    for (int i = 0; i < 400; ++i) files["f" + std::to_string(i)] = patternedBytes(static_cast<size_t>(3000 + i));
    const std::string path = work() + "/setup";
    writeFile(path, written(files, 6, 0));
    Cabinet cabinet;
    ASSERT_EQ(cabinet.Open(path.c_str(), 0, nullptr, true), 0);
    plat::ScopedFault reads(plat::Facility::files, INT_MAX, EIO, "pread");
    for (const auto& [name, contents] : files) EXPECT_EQ(extracted(cabinet, name), contents) << name;
    EXPECT_GT(reads.calls(), 0);
    EXPECT_LT(reads.calls(), 20);
    // Another opening of the same file never takes this one's window.
    const Files other = {{"f0", "another f0"}};
    writeFile(path, written(other, 6, 0));
    Cabinet reopened;
    ASSERT_EQ(reopened.Open(path.c_str(), 0, nullptr, true), 0);
    EXPECT_EQ(extracted(reopened, "f0"), "another f0");
}

// Two entries of 1.2 GiB whose stored bytes are holes in a sparse file put
// the last entry past 2 GiB.
TEST_F(CabinetFile, AnEntryPast2GiBIsFoundAndExtracted) {
    constexpr int32_t kPadding = 1288490188;
    const std::string last = written({{"last.txt", "beyond two GiB"}}, 6, 0);
    const std::string lastEntry = last.substr(sizeof(CabinetHeader));
    const std::string path = work() + "/large";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::string head = cabinetHeader();
    for (const char* name : {"pad1", "pad2"}) {
        head += asBytes(fileHeader(kCabinetFileTag, name, 0, kPadding));
        ASSERT_EQ(std::fwrite(head.data(), 1, head.size(), out), head.size());
        ASSERT_EQ(fseeko(out, kPadding, SEEK_CUR), 0);
        head.clear();
    }
    ASSERT_EQ(std::fwrite(lastEntry.data(), 1, lastEntry.size(), out), lastEntry.size());
    ASSERT_EQ(std::fclose(out), 0);

    Cabinet cabinet;
    ASSERT_EQ(cabinet.Open(path.c_str(), 0, nullptr), 0);
    ASSERT_EQ(cabinet.EntryCount(), 3);
    EXPECT_GT(cabinet.Entry(2).position, int64_t{INT32_MAX});
    EXPECT_EQ(extracted(cabinet, "last.txt"), "beyond two GiB");
    EXPECT_EQ(extracted(cabinet, "pad1"), "<missing>");
}

// The virtual memory this process maps, from /proc; 0 when it cannot be read.
uint64_t mappedBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    unsigned long long kilobytes = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmSize: %llu kB", &kilobytes) == 1) break;
    std::fclose(status);
    return kilobytes * 1024;
}

// A cabinet that tells when a worker first extracts from it.
class ExtractionTellingPayload : public PayloadSource {
public:
    explicit ExtractionTellingPayload(Cabinet& cabinet) : cabinet_(cabinet) {}
    int Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) override {
        return cabinet_.Extract(name, size, bytes, digest);
    }
    int ExtractReusing(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) override {
        const int result = cabinet_.ExtractReusing(name, size, bytes, digest);
        if (!told_) extracted.set_value();
        told_ = true;
        return result;
    }
    int EntrySize(const char* name) override { return cabinet_.EntrySize(name); }
    int FindEntry(const char* name) const override { return cabinet_.FindEntry(name); }
    int InstalledName(const char* name, char* buffer, int size) override {
        return cabinet_.InstalledName(name, buffer, size);
    }

    std::promise<void> extracted;

private:
    Cabinet& cabinet_;
    bool told_ = false;
};

// An entry whose header claims 2 GB, with enough stored bytes that it could
// inflate to that, in a process whose address space leaves far less: the
// claim makes no allocation that ends the program; the entry fails, directly
// and read ahead. The sanitizers map far more than any bound set here.
TEST_F(CabinetFile, AnEntryClaimingMoreThanMemoryHoldsFailsWithoutEndingTheProgram) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own mappings pass any bound on the address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer's own mappings pass any bound on the address space";
#endif
#endif
    constexpr int32_t kClaimed = 2100000000;
    std::string stored = zlibStream("head").substr(0, 2);
    uint32_t state = 3;
    while (stored.size() < (3u << 20)) stored += static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    const std::string path = work() + "/setup";
    writeFile(path, cabinetHeader() +
                        asBytes(fileHeader(kCabinetFileTag, "big.txt", kClaimed, static_cast<int32_t>(stored.size()))) +
                        stored + kEndHeader);
    ASSERT_GT(mappedBytes(), 0u);
    // 0 when the entry fails each way, the number of the step that did not.
    const auto extractBounded = [&] {
        const rlimit bound{mappedBytes() + (uint64_t{512} << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &bound) != 0) return 2;
        Cabinet cabinet;
        if (cabinet.Open(path.c_str(), 0, nullptr, true) != 0) return 3;
        RefBuffer<> bytes;
        int size = 0;
        if (cabinet.ExtractReusing("big.txt", &size, bytes, nullptr) != -1) return 4;
        ExtractionTellingPayload payload(cabinet);
        std::future<void> extracted = payload.extracted.get_future();
        PayloadReadAhead readAhead(payload, {"big.txt"}, 1, size_t{16} << 20);
        // Taken from the worker, not extracted here in its stead.
        if (extracted.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return 5;
        return readAhead.Extract("big.txt", &size, bytes, nullptr) != -1 ? 6 : 0;
    };
    EXPECT_EXIT(std::_Exit(extractBounded()), ::testing::ExitedWithCode(0), "");
}

// A buffer is filled in place only when nothing else holds it and it has the
// room; a copy that shares it keeps its bytes.
// A large entry given in pieces is made on a thread of its own, and a solid
// cabinet is opened on several.
KAVO_SUITE_LABEL(Cabinet, threads);

// A file given in pieces arrives whole and in order, the pieces of a large
// one each smaller than it; its digest is checked once all are given, and a
// sink that stops is given nothing more.
// An open cabinet holds, for each entry, its names and a little more, not a
// copy of its header with room for the longest names: a product of many small
// files installs in little memory.
TEST_F(CabinetFile, AnEntryCostsAboutWhatItNames) {
    constexpr int kEntries = 4000;
    constexpr int64_t kBookkeepingBytes = 256;
    CabinetWriter writer(6, 0);
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = "doc/d17/page" + std::to_string(10000 + i) + ".txt";
        ASSERT_EQ(writer.Add("docd17page" + std::to_string(10000 + i) + ".txt", name, "x"), 0);
    }
    std::vector<uint8_t> cabinet;
    ASSERT_EQ(writer.Write(cabinet), 0);
    const std::string path = work() + "/setup";
    writeFile(path, std::string(cabinet.begin(), cabinet.end()));
    // Both names with their NULs.
    const int64_t names = sizeof "docd17page10000.txt" + sizeof "doc/d17/page10000.txt";

    const testsupport::HeapGrowth growth;
    if (!growth.measurable()) GTEST_SKIP() << "the C library's heaps are not the ones in use";
    Cabinet opened;
    ASSERT_EQ(opened.Open(path.c_str(), 0, nullptr), 0);
    ASSERT_EQ(opened.EntryCount(), kEntries);
    EXPECT_LE(growth.perItem(kEntries), kBookkeepingBytes + names);
    EXPECT_EQ(extracted(opened, "docd17page13999.txt"), "x");
}

TEST(Cabinet, AnEntryIsGivenInPiecesAndCheckedOnceWhole) {
    const Files files = {{"big.bin", patternedBytes(1000000)}, {"empty", ""}, {"small.txt", "a few bytes"}};
    for (const int stripes : {0, 4}) {
        SCOPED_TRACE(stripes ? "solid" : "per-file");
        std::string bytes = written(files, 6, stripes);
        Cabinet cabinet;
        ASSERT_EQ(openBytes(cabinet, bytes), 0);
        for (const auto& [name, contents] : files) {
            std::string given;
            size_t pieces = 0;
            EXPECT_EQ(cabinet.ExtractInPieces(name.c_str(),
                                              [&](const uint8_t* piece, size_t length) {
                                                  given.append(reinterpret_cast<const char*>(piece), length);
                                                  ++pieces;
                                                  return true;
                                              }),
                      0)
                << name;
            EXPECT_EQ(given, contents) << name;
            if (name == "big.bin") {
                EXPECT_GT(pieces, 1u);
            }
        }
        size_t calls = 0;
        EXPECT_EQ(cabinet.ExtractInPieces("big.bin", [&](const uint8_t*, size_t) { return ++calls < 2; }), -2);
        EXPECT_EQ(calls, 2u);
        EXPECT_EQ(cabinet.ExtractInPieces("missing", [](const uint8_t*, size_t) { return true; }), -1);

        ASSERT_TRUE(spoilCabinetDigest(bytes, "big.bin"));
        ASSERT_EQ(openBytes(cabinet, bytes), 0);
        size_t given = 0;
        EXPECT_EQ(cabinet.ExtractInPieces("big.bin",
                                          [&](const uint8_t*, size_t length) {
                                              given += length;
                                              return true;
                                          }),
                  -1);
        EXPECT_EQ(given, files.at("big.bin").size());
    }
}

TEST(Cabinet, ExtractingReusesOnlyABufferOfItsOwnWithRoom) {
    for (const int stripes : {0, 4}) {
        Cabinet cabinet;
        ASSERT_EQ(openBytes(cabinet, written(kFiles, 6, stripes)), 0);
        const auto fill = [&](RefBuffer<>& bytes) {
            int size = 0;
            EXPECT_EQ(cabinet.ExtractReusing("install.xml", &size, bytes, nullptr), 0);
            return std::string(reinterpret_cast<char*>(bytes.data), static_cast<size_t>(size));
        };
        RefBuffer<> own;
        std::memset(own.allocate(4096), 'x', 4096);
        const uint8_t* ownData = own.data;
        EXPECT_EQ(fill(own), kFiles.at("install.xml")) << stripes;
        EXPECT_EQ(own.data, ownData) << stripes;

        RefBuffer<> shared;
        std::memset(shared.allocate(4096), 'x', 4096);
        const RefBuffer<> holder = shared;
        EXPECT_EQ(fill(shared), kFiles.at("install.xml")) << stripes;
        EXPECT_NE(shared.data, holder.data) << stripes;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(holder.data), 4096), std::string(4096, 'x')) << stripes;

        RefBuffer<> small;
        small.allocate(8);
        EXPECT_EQ(fill(small), kFiles.at("install.xml")) << stripes;
    }
}

}  // namespace
}  // namespace cabinet_test
