#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/fake_installer.h"
#include "tests/support/heap_in_use.h"

namespace description_memory_test {
namespace {

// A description's file entries, read and held as an install holds them
// through its run, cost what they name and a few hundred bytes more each,
// however many there are: a product of many small files installs in little
// memory.
TEST(DescriptionMemory, AFileCostsAboutWhatItNames) {
    constexpr int kFiles = 4000;
    constexpr int64_t kBookkeepingBytes = 480;
    const struct {
        const char* label;
        std::string folder;
        std::string name;
    } cases[] = {
        {"short names", "[INSTALLDIR]\\doc\\d17", "doc/d17/page"},
        {"long folder", "[INSTALLDIR]\\" + std::string(1500, 'f'), "doc/d17/page"},
        {"long name", "[INSTALLDIR]\\doc", "doc/" + std::string(240, 'n')},
    };
    for (const auto& c : cases) {
        std::string xml = "<OrvikGroupInstallation><FileSet Name='All'>";
        for (int i = 0; i < kFiles; ++i)
            xml += "<FN Dest='" + c.folder + "'>" + c.name + std::to_string(10000 + i) + ".txt</FN>";
        xml += "</FileSet></OrvikGroupInstallation>";
        // The description holds the folder and the path, the entry the
        // folder, the path as its alias and the file name; each with its NUL.
        const auto path = static_cast<int64_t>(c.name.size() + 10);
        const auto texts = static_cast<int64_t>(2 * (c.folder.size() + 1) + 3 * path);

        const testsupport::HeapGrowth growth;
        if (!growth.measurable()) GTEST_SKIP() << "the C library's heaps are not the ones in use";
        FakeInstaller engine;
        engine.description().parse(xml.c_str());
        ASSERT_EQ(engine.ReadFileSets(), 0);
        ASSERT_EQ(engine.fileEntries().getCount(), kFiles);
        EXPECT_LE(growth.perItem(kFiles), kBookkeepingBytes + texts) << c.label;
    }
}

}  // namespace
}  // namespace description_memory_test
