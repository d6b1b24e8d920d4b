#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "operations/payload/cabinet.h"
#include "operations/payload/payload_offset.h"
#include "operations/payload/solid_compression.h"
#include "platform/root.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "utility/checksum.h"

namespace fs = std::filesystem;

namespace damaged_setup_program_test {
namespace {

// "v2sum: " and the 16 digest bytes.
constexpr size_t kSetupTrailerSize = 7 + 16;

void putInt32(std::string& bytes, size_t at, int32_t value) { std::memcpy(&bytes[at], &value, sizeof value); }

int32_t int32At(const std::string& bytes, size_t at) {
    int32_t value = 0;
    std::memcpy(&value, &bytes[at], sizeof value);
    return value;
}

// Where the header of the payload entry with that name lies in a per-file
// cabinet that starts at cabinetStart; npos when there is none.
size_t payloadEntryAt(const std::string& bytes, size_t cabinetStart, const std::string& name) {
    for (size_t at = cabinetStart + sizeof(CabinetHeader); at + sizeof(CabinetFileHeader) <= bytes.size();) {
        CabinetFileHeader header;
        std::memcpy(&header, &bytes[at], sizeof header);
        if (header.tag != kCabinetFileTag || header.storedSize < 0) break;
        if (name == std::string(header.payloadName, strnlen(header.payloadName, sizeof header.payloadName))) return at;
        at += sizeof header + static_cast<size_t>(header.storedSize);
    }
    return std::string::npos;
}

// Where a stripe's entry lies in the table of a solid cabinet that starts at
// cabinetStart.
size_t stripeAt(size_t cabinetStart, size_t index = 0) {
    return cabinetStart + sizeof(CabinetHeader) + sizeof(SolidHDHeader) + index * sizeof(SolidHDStripe);
}

// A change to a setup's bytes, given where its payload cabinet starts; the
// checksum trailer is already cut off.
using SetupDamage = std::function<void(std::string& bytes, size_t payload)>;

// The demo product packed into a setup per file and into a solid one once
// for every test, and as a bare cabinet whose description lost its end.
class DamagedSetup : public TempPlatformRoot {
protected:
    static void SetUpTestSuite() {
        suiteFolder_ = stageProductFolder(DEMO_PRODUCT, "kavo-damaged-XXXXXX");
        ASSERT_FALSE(suiteFolder_.empty());
        const std::string product = suiteFolder_ + "/product";
        for (const bool solid : {false, true}) {
            std::vector<std::string> arguments = {PACKAGER_PATH,  "--level", "1",          "--exe",
                                                  INSTALLER_PATH, "--out",   setup(solid), product};
            if (solid) arguments.insert(arguments.begin() + 1, "--solid");
            const ProgramRun packed = runProgram(arguments, suiteFolder_);
            ASSERT_EQ(packed.exitCode, 0) << packed.err;
        }
        const std::string cut = suiteFolder_ + "/cut";
        fs::copy(product, cut, fs::copy_options::recursive);
        const std::string description = readFile(cut + "/install.xml");
        writeFile(cut + "/install.xml", description.substr(0, description.find("<Dialogs>")));
        const ProgramRun packed = runProgram(
            {PACKAGER_PATH, "--exclude", "installer.exe", "--bin-out", cutDescriptionCabinet(), cut}, suiteFolder_);
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    static void TearDownTestSuite() { fs::remove_all(suiteFolder_); }

    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
    }

    static std::string setup(bool solid) { return suiteFolder_ + (solid ? "/solid-setup" : "/setup"); }
    static std::string cutDescriptionCabinet() { return suiteFolder_ + "/cut.cab"; }
    static size_t payloadStart() { return fs::file_size(INSTALLER_PATH); }

    // The offset field of the packed program.
    static size_t offsetField() { return readFile(INSTALLER_PATH).find(PayloadOffsetMarker()); }

    // A copy of the setup with the damage done and a trailer of its own, so
    // that its checksum holds and it is the payload that is refused. Each
    // copy has a name of its own: rewriting the copy just run was seen to
    // fail now and then as a busy program file.
    std::string damagedSetup(bool solid, const SetupDamage& damage) {
        std::string bytes = readFile(setup(solid));
        bytes.resize(bytes.size() - kSetupTrailerSize);
        damage(bytes, payloadStart());
        const std::string path = work() + "/setup-" + std::to_string(++damagedSetups_);
        writeFile(path, bytes);
        EXPECT_EQ(KUtils::appendChecksum(path.c_str()), 0);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // The damaged payload of the setup alone, as a bare cabinet.
    std::string damagedCabinet(bool solid, const SetupDamage& damage) {
        std::string bytes = readFile(setup(solid));
        bytes.resize(bytes.size() - kSetupTrailerSize);
        damage(bytes, payloadStart());
        const std::string path = work() + "/damaged.cab";
        writeFile(path, bytes.substr(payloadStart()));
        return path;
    }

    int damagedSetups_ = 0;
    static std::string suiteFolder_;
};

std::string DamagedSetup::suiteFolder_;

TEST_F(DamagedSetup, EachIsRefusedWithItsCauseAndChangesNothing) {
    const auto flip = [](size_t from, const std::string& entry = "") -> SetupDamage {
        return [from, entry](std::string& bytes, size_t payload) {
            const size_t at = entry.empty() ? payload : payloadEntryAt(bytes, payload, entry);
            bytes[at + from] = static_cast<char>(bytes[at + from] ^ 0x5A);
        };
    };
    const auto storedMiddle = [](const std::string& entry) -> SetupDamage {
        return [entry](std::string& bytes, size_t payload) {
            const size_t at = payloadEntryAt(bytes, payload, entry);
            const size_t middle = at + sizeof(CabinetFileHeader) + static_cast<size_t>(int32At(bytes, at + 8)) / 2;
            bytes[middle] = static_cast<char>(bytes[middle] ^ 0x5A);
        };
    };
    const SetupDamage sizePastTheEnd = [](std::string& bytes, size_t payload) {
        putInt32(bytes, payloadEntryAt(bytes, payload, "readme.txt") + offsetof(CabinetFileHeader, storedSize),
                 0x7FFFFF00);
    };
    const SetupDamage cutInAnEntry = [](std::string& bytes, size_t payload) {
        bytes.resize(payloadEntryAt(bytes, payload, "licence.md") + 100);
    };
    const auto offsetMovedBy = [](int32_t shift) -> SetupDamage {
        return [shift](std::string& bytes, size_t payload) {
            putInt32(bytes, offsetField(), static_cast<int32_t>(payload) + shift);
        };
    };
    const SetupDamage stripeOutsideTheBlob = [](std::string& bytes, size_t payload) {
        putInt32(bytes, stripeAt(payload) + offsetof(SolidHDStripe, compressedOffset), 0x7FFFFF00);
    };
    const auto stripeSpoiled = [](size_t stripe) -> SetupDamage {
        return [stripe](std::string& bytes, size_t payload) {
            const size_t blob = payload + sizeof(CabinetHeader);
            const size_t stream =
                blob + static_cast<size_t>(
                           int32At(bytes, stripeAt(payload, stripe) + offsetof(SolidHDStripe, compressedOffset)));
            bytes[stream + 100] = static_cast<char>(bytes[stream + 100] ^ 0x5A);
        };
    };
    const SetupDamage stripeStreamSpoiled = stripeSpoiled(0);
    const char* const failedToInitialize = "The installer failed to initialize with the supplied binary file!\n";
    const std::string wrongTag =
        "The payload is damaged: an entry has an unknown tag or a wrong size, or the entry list has no end "
        "(code -8).\n";

    const struct {
        const char* label;
        bool solid;
        SetupDamage damage;
        std::string output;
        bool bareCabinet = false;
        // Whether the output is only the cause, or holds it among the run's lines.
        bool causeAlone = true;
    } cases[] = {
        {"first magic word", false, flip(0), "The payload is damaged: its first magic word is wrong (code -5).\n"},
        {"third magic word", false, flip(8), "The payload is damaged: its third magic word is wrong (code -7).\n"},
        {"an entry's tag", false, flip(0, "readme.txt"), wrongTag},
        {"an entry's stored size", false, sizePastTheEnd, wrongTag},
        {"cut short inside an entry", false, cutInAnEntry, wrongTag},
        {"offset field past the end", false, offsetMovedBy(100000000),
         "The payload is damaged: its offset lies outside the file (code -3).\n"},
        {"offset field a byte off", false, offsetMovedBy(1),
         "The payload is damaged: its first magic word is wrong (code -5).\n"},
        {"a stripe outside the solid block", true, stripeOutsideTheBlob,
         "The payload is damaged: its solid block cannot be inflated (code -27).\n"},
        // The setup's checksum vouched for the payload, so its stripes are
        // checked as their entries are read: the first holds install.xml.
        {"a stripe's stream", true, stripeStreamSpoiled,
         "The payload is damaged: its entry install.xml cannot be extracted.\n"},
        // The last of the list's four, before its index: the run fails at its
        // first file and goes back.
        {"a later stripe's stream", true, stripeSpoiled(3), "damaged payload: ", false, false},
        {"a bare solid cabinet's stripe", true, stripeStreamSpoiled,
         failedToInitialize + std::string("The payload is damaged: its solid block cannot be inflated (code -29).\n"),
         true},
        {"install.xml's stored bytes", false, storedMiddle("install.xml"),
         "The payload is damaged: its entry install.xml cannot be extracted.\n"},
        {"a bare cabinet's magic word", false, flip(0),
         failedToInitialize + std::string("The payload is damaged: its first magic word is wrong (code -5).\n"), true},
        {"a file's stored bytes", false, storedMiddle("readme.txt"),
         "FAILED to Create C:\\Program Files\\Kavo Demo\\readme.txt: damaged payload: readme.txt\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> words = {setup(false), "-auto", "-gui=0"};
        if (c.bareCabinet) {
            words.push_back("-bin=" + damagedCabinet(c.solid, c.damage));
        } else {
            words[0] = damagedSetup(c.solid, c.damage);
        }
        const RootSnapshot before = takeRootSnapshot(root());
        const ProgramRun refused = runProgram(words, work());
        EXPECT_EQ(refused.exitCode, 1);
        if (c.causeAlone) {
            EXPECT_EQ(refused.out, c.output);
        } else {
            EXPECT_NE(refused.out.find(c.output), std::string::npos) << refused.out;
        }
        const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
        EXPECT_TRUE(diff.empty()) << ::testing::PrintToString(diff.entries) << ::testing::PrintToString(diff.temporary);
        EXPECT_FALSE(fs::exists(fs::path(words[0]).parent_path() / "config.xml"));
    }
}

TEST_F(DamagedSetup, ADescriptionWithoutItsPagesIsRefusedWithItsCause) {
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun refused = runProgram({setup(false), "-bin=" + cutDescriptionCabinet(), "-auto", "-gui=0"}, work());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "The installation description has no Dialogs.\n");
    EXPECT_TRUE(diffRootSnapshots(before, takeRootSnapshot(root())).empty());
}

}  // namespace
}  // namespace damaged_setup_program_test
