/*
 * Checks how a root key's name is turned into a registry key: four names are known in any letter
 * case, and a known name must give the same key as plat::rootKey.
 */
#include <gtest/gtest.h>

#include "operations/windows/registry_changes.h"
#include "platform/registry.h"

namespace registry_changes_test {
namespace {

TEST(RegistryRootKey, NamesTheFourRootsWithoutRegardToCaseAndNothingElse) {
    using plat::RegistryRoot;
    // The name must match as a whole, so HKEY_USERS with a subkey behind it is unknown. For
    // unknown names the root column is a filler that is not compared.
    const struct {
        const char* name;
        bool known;
        RegistryRoot root;
    } cases[] = {
        {"HKEY_CLASSES_ROOT", true, RegistryRoot::classesRoot},
        {"hkey_current_user", true, RegistryRoot::currentUser},
        {"HKEY_Local_Machine", true, RegistryRoot::localMachine},
        {"HKEY_USERS", true, RegistryRoot::users},
        {"HKEY_CURRENT_CONFIG", false, RegistryRoot::localMachine},
        {"HKEY_USERS\\S-1-5", false, RegistryRoot::localMachine},
        {"", false, RegistryRoot::localMachine},
        {nullptr, false, RegistryRoot::localMachine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        plat::RegistryKey key;
        // A marker that shows whether a failed lookup leaves the caller's key alone.
        key.path = "untouched";
        ASSERT_EQ(RegistryRootKey(c.name, key), c.known);
        if (!c.known) {
            EXPECT_EQ(key.path, "untouched");
            continue;
        }
        const plat::RegistryKey expected = plat::rootKey(c.root);
        EXPECT_EQ(key.root, expected.root);
        EXPECT_EQ(key.path, expected.path);
        EXPECT_EQ(key.access, expected.access);
    }
}

}  // namespace
}  // namespace registry_changes_test
