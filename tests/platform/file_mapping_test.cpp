/*
 * Checks memory mappings of files: which views of a mapping are allowed, what happens when the
 * file shrinks under it, and which files can be mapped. The tests go from an open file to a
 * mapping to a view, the order the interface asks for, and compare the code each step returns,
 * with 0 for success.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"

namespace file_mapping_test {
namespace {

class FileMappingTest : public TempPlatformRoot {
protected:
    // Maps the whole file at path, opened with the given access.
    std::unique_ptr<plat::FileMapping> mapped(const std::string& path, unsigned access, bool writable) {
        // The file handle goes away when this method returns while the mapping lives on, so
        // callers rely on the mapping holding the file for itself. A failed open is recorded and
        // gives null, which callers must check before use.
        std::unique_ptr<plat::File> file;
        EXPECT_EQ(plat::current().files().open(path.c_str(), access, plat::Disposition::openExisting, file), 0);
        std::unique_ptr<plat::FileMapping> mapping;
        if (file) {
            EXPECT_EQ(file->createMapping(writable, mapping), 0);
        }
        return mapping;
    }
};

TEST_F(FileMappingTest, ViewsMustStartOnTheGranularityAndStayInsideTheFile) {
    const std::string path = work() + "/data";
    writeFile(path, std::string(200000, 'x'));
    auto mapping = mapped(path, plat::kAccessRead, false);
    ASSERT_NE(mapping, nullptr);
    std::unique_ptr<plat::MappedView> view;
    // Offsets must be multiples of 65536: 70000 is not, 131072 is twice it. From there 200000 -
    // 131072 = 68928 bytes reach exactly the end, and one more is refused. 262144 is aligned but
    // lies past the end.
    const struct {
        int64_t offset;
        int64_t count;
        bool writable;
        int result;
    } rows[] = {
        {65536, 1000, false, 0},
        {0, 0, false, 0},  // to the end of the mapping
        {70000, 10, false, plat::kErrorMappedAlignment},
        {131072, 200000 - 131072, false, 0},
        {131072, 200000 - 131072 + 1, false, plat::kErrorAccessDenied},
        {262144, 1, false, plat::kErrorAccessDenied},
        {0, 10, true, plat::kErrorAccessDenied},  // the mapping is not writable
        {-65536, 10, false, plat::kErrorInvalidParameter},
    };
    for (const auto& row : rows) {
        // Emptied first, so that a refused call must leave the pointer null and cannot show the
        // view of an earlier row.
        view.reset();
        EXPECT_EQ(mapping->mapView(row.offset, row.count, row.writable, view), row.result)
            << row.offset << " " << row.count;
        EXPECT_EQ(view != nullptr, row.result == 0);
    }
}

TEST_F(FileMappingTest, AFileShortenedAfterMappingIsNotMappedPastItsEnd) {
    const std::string path = work() + "/data";
    writeFile(path, std::string(100000, 'x'));
    auto mapping = mapped(path, plat::kAccessRead | plat::kAccessWrite, true);
    ASSERT_NE(mapping, nullptr);
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    // Touching bytes past the new end would end the process.
    std::unique_ptr<plat::MappedView> view;
    EXPECT_EQ(mapping->mapView(0, 100000, true, view), plat::kErrorAccessDenied);
    // The same mapping still gives a view that fits the 1000 bytes left.
    EXPECT_EQ(mapping->mapView(0, 1000, true, view), 0);
    view->data()[0] = 'y';
    EXPECT_EQ(view->flush(), 0);
    EXPECT_EQ(view->unmap(), 0);
    EXPECT_EQ(readFile(path), "y" + std::string(999, 'x'));
}

TEST_F(FileMappingTest, MappingsNeedTheRightAccessAndSomeBytes) {
    const std::string path = work() + "/data";
    writeFile(path, "abc");
    writeFile(work() + "/empty", "");
    std::unique_ptr<plat::File> file;
    ASSERT_EQ(plat::current().files().open(path.c_str(), plat::kAccessRead, plat::Disposition::openExisting, file), 0);
    std::unique_ptr<plat::FileMapping> mapping;
    EXPECT_EQ(file->createMapping(true, mapping), plat::kErrorAccessDenied);
    EXPECT_EQ(file->createMapping(false, mapping), 0);
    // The mapping holds the file for itself.
    EXPECT_EQ(file->close(), 0);
    std::unique_ptr<plat::MappedView> view;
    ASSERT_EQ(mapping->mapView(0, 3, false, view), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view->data()), 3), "abc");

    std::unique_ptr<plat::File> empty;
    ASSERT_EQ(plat::current().files().open((work() + "/empty").c_str(), plat::kAccessRead,
                                           plat::Disposition::openExisting, empty),
              0);
    std::unique_ptr<plat::FileMapping> none;
    // A file without bytes has nothing to map, so the refusal comes already here and not at the
    // view.
    EXPECT_EQ(empty->createMapping(false, none), plat::kErrorFileInvalid);
    EXPECT_EQ(none, nullptr);

    // The fault counts from here on, so the mmap of the view above does not use it up.
    plat::ScopedFault fault(plat::Facility::files, 1, ENOMEM, "mmap");
    std::unique_ptr<plat::MappedView> refused;
    EXPECT_EQ(mapping->mapView(0, 3, false, refused), plat::kErrorNotEnoughMemory);
    EXPECT_TRUE(fault.fired());
}

}  // namespace
}  // namespace file_mapping_test
