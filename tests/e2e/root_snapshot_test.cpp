/*
 * Tests the snapshot helpers that other end-to-end tests use to check that a run left the machine
 * unchanged. Each test builds a small tree under root(), takes a snapshot of it and compares what
 * the snapshot, or the difference of two snapshots, reports with literal values. A snapshot keeps
 * three things apart: lasting entries with their kind, mode, size and digest, the contents of the
 * temporary folder, and the number of broadcast lines.
 */
#include "tests/support/root_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/root.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace root_snapshot_test {
namespace {

class RootSnapshotTest : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        // No test here writes a registry file, yet the first expects one to be listed, so that
        // file has to come from this set-up.
        ASSERT_EQ(plat::platformRoot(resolved), 0);
    }
};

TEST_F(RootSnapshotTest, ListsTheStoresAndLeavesOutWhatEveryRunChanges) {
    const std::string product = root() + "/drives/c/Program Files/Product";
    std::filesystem::create_directories(product);
    writeFile(product + "/readme.txt", "hello");
    std::filesystem::create_directories(root() + "/events");
    writeFile(root() + "/events/SomeEvent", "");
    writeFile(root() + "/broadcast.log", "Environment\nEnvironment\n");
    writeFile(plat::tempFolder(root()) + "/left.tmp", "x");

    const RootSnapshot snapshot = takeRootSnapshot(root());
    ASSERT_EQ(snapshot.entries.count("drives/c/Program Files/Product/readme.txt"), 1u);
    const RootSnapshotEntry& readme = snapshot.entries.at("drives/c/Program Files/Product/readme.txt");
    EXPECT_EQ(readme.kind, "file");
    EXPECT_EQ(readme.size, 5u);
    EXPECT_EQ(readme.digest, "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(snapshot.entries.at("drives/c/Program Files/Product").kind, "folder");
    bool registryListed = false;
    for (const auto& [path, entry] : snapshot.entries) {
        // rfind with position 0 can only match at the start, so it returns 0 just for paths that
        // begin with the word.
        EXPECT_NE(path.rfind("events", 0), 0u) << path;
        EXPECT_NE(path, "broadcast.log");
        EXPECT_NE(path.rfind("drives/c/Temp", 0), 0u) << path;
        if (path.rfind("registry/", 0) == 0 && entry.kind == "file") registryListed = true;
    }
    EXPECT_TRUE(registryListed);
    EXPECT_EQ(snapshot.broadcastLines, 2u);
    ASSERT_EQ(snapshot.temporary.count("left.tmp"), 1u);
    EXPECT_EQ(snapshot.temporary.size(), 1u);

    // Nothing is written between the two snapshots, so taking one must not itself change what the
    // next one sees.
    EXPECT_TRUE(diffRootSnapshots(snapshot, takeRootSnapshot(root())).empty());
}

TEST_F(RootSnapshotTest, NamesEachDifference) {
    const std::string product = root() + "/drives/c/Product";
    std::filesystem::create_directories(product + "/gone");
    // Modes are set outright because those of new files and folders depend on the umask, and the
    // expected lines spell them out.
    std::filesystem::permissions(product + "/gone", std::filesystem::perms(0750));
    writeFile(product + "/same-size.txt", "aaaa");
    std::filesystem::permissions(product + "/same-size.txt", std::filesystem::perms(0644));
    writeFile(product + "/kept.txt", "kept");
    std::filesystem::permissions(product + "/kept.txt", std::filesystem::perms(0644));
    const RootSnapshot before = takeRootSnapshot(root());

    // Four bytes replace four bytes under the same mode, so the digest alone reveals this change.
    writeFile(product + "/same-size.txt", "bbbb");
    writeFile(product + "/new.txt", "new!!");
    std::filesystem::permissions(product + "/new.txt", std::filesystem::perms(0640));
    std::filesystem::permissions(product + "/kept.txt", std::filesystem::perms(0600));
    std::filesystem::remove(product + "/gone");
    std::filesystem::create_directories(root() + "/events");
    writeFile(root() + "/events/Signalled", "");
    writeFile(root() + "/broadcast.log", "Environment\nEnvironment\n");
    std::filesystem::create_directories(plat::tempFolder(root()) + "/kavouninst-1");
    std::filesystem::permissions(plat::tempFolder(root()) + "/kavouninst-1", std::filesystem::perms(0700));
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));

    // The order counts in this comparison: the removed and changed paths come first, sorted, and
    // the added one follows, which is why new.txt stands after same-size.txt.
    EXPECT_EQ(diff.entries, (std::vector<std::string>{
                                "drives/c/Product/gone: removed folder 0750",
                                "drives/c/Product/kept.txt: changed from file 0644 of 4 bytes, md5 "
                                "4d8b6084f3d167b76cac66a22a91be02 to file 0600 of 4 bytes, md5 "
                                "4d8b6084f3d167b76cac66a22a91be02",
                                "drives/c/Product/same-size.txt: changed from file 0644 of 4 bytes, md5 "
                                "74b87337454200d4d33f80c4663dc5e5 to file 0644 of 4 bytes, md5 "
                                "65ba841e01d6db7733e90a5b7f9e6f80",
                                "drives/c/Product/new.txt: added file 0640 of 5 bytes, md5 "
                                "deb14f65e57f183e4309b2e9f9ccfa75",
                            }));
    EXPECT_EQ(diff.temporary, std::vector<std::string>{"kavouninst-1: added folder 0700"});
    // The log had not been written at the first snapshot, so its two lines count in full: 2 - 0.
    EXPECT_EQ(diff.broadcastLines, 2);
    EXPECT_FALSE(diff.empty());
}

}  // namespace
}  // namespace root_snapshot_test
