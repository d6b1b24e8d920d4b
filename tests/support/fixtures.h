#pragma once

#include <filesystem>

namespace testsupport {

// The source tree's tests/fixtures folder, wherever the tests run from.
const std::filesystem::path& fixturesFolder();

}  // namespace testsupport
