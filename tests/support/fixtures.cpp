/*
 * Builds the fixtures path once, from a folder fixed at compile time.
 */
#include "tests/support/fixtures.h"

namespace testsupport {

const std::filesystem::path& fixturesFolder() {
    static const std::filesystem::path folder(KAVO_FIXTURES_DIR);
    return folder;
}

}  // namespace testsupport
