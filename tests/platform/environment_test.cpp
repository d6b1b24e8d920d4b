/*
 * Follows one environment variable through being absent, set, set to an empty text and removed,
 * then tries names that are refused. The steps build on each other, so their order matters.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/errors.h"
#include "tests/support/test_files.h"

namespace environment_test {
namespace {

TEST(ProcessEnvironment, VariablesAreSetReadAndRemoved) {
    ScopedEnvironment restore("KAVO_ENVIRONMENT_TEST", nullptr);
    std::string value = "unchanged";
    EXPECT_EQ(plat::getEnvironmentVariable("KAVO_ENVIRONMENT_TEST", value), plat::kErrorEnvVarNotFound);
    // A read that fails must leave the caller's string as it was.
    EXPECT_EQ(value, "unchanged");

    ASSERT_EQ(plat::setEnvironmentVariable("KAVO_ENVIRONMENT_TEST", "a=b c"), 0);
    ASSERT_EQ(plat::getEnvironmentVariable("KAVO_ENVIRONMENT_TEST", value), 0);
    EXPECT_EQ(value, "a=b c");
    // An empty value still counts as set and can be read back, whereas null removes the variable.
    ASSERT_EQ(plat::setEnvironmentVariable("KAVO_ENVIRONMENT_TEST", ""), 0);
    ASSERT_EQ(plat::getEnvironmentVariable("KAVO_ENVIRONMENT_TEST", value), 0);
    EXPECT_EQ(value, "");

    ASSERT_EQ(plat::setEnvironmentVariable("KAVO_ENVIRONMENT_TEST", nullptr), 0);
    EXPECT_EQ(std::getenv("KAVO_ENVIRONMENT_TEST"), nullptr);
    // Removing a variable that is already gone succeeds as well.
    EXPECT_EQ(plat::setEnvironmentVariable("KAVO_ENVIRONMENT_TEST", nullptr), 0);

    // The cast gives the list one element type, as nullptr and the literals have none in common.
    // A=B is refused because the equals sign separates name and value in the environment.
    for (const char* name : {static_cast<const char*>(nullptr), "", "A=B"}) {
        EXPECT_EQ(plat::setEnvironmentVariable(name, "x"), plat::kErrorInvalidParameter) << (name ? name : "null");
    }
    EXPECT_EQ(plat::getEnvironmentVariable(nullptr, value), plat::kErrorInvalidParameter);
}

}  // namespace
}  // namespace environment_test
