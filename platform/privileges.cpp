/*
 * Keeps a token's enabled privileges as a list of names and asks nothing of the kernel. A
 * requested name is first matched against the table of known ones, and the table's spelling is
 * what enters the token, so the later exact search finds it whatever case the caller used.
 */
#include "platform/privileges.h"

#include <strings.h>

#include <algorithm>

#include "platform/errors.h"

namespace plat {

namespace {

// The privileges the system asks for.
constexpr const char* kKnownPrivileges[] = {"SeDebugPrivilege"};

const char* knownName(const char* name) {
    if (name == nullptr) return nullptr;
    for (const char* known : kKnownPrivileges) {
        if (::strcasecmp(known, name) == 0) return known;
    }
    return nullptr;
}

class LinuxPrivileges final : public Privileges {
public:
    int openThreadToken(AccessToken& token) override {
        token.enabled.clear();
        return kErrorSuccess;
    }

    int adjustPrivilege(AccessToken& token, const char* name, bool enable) override {
        const char* known = knownName(name);
        if (known == nullptr) return kErrorNoSuchPrivilege;
        std::vector<std::string>& enabled = token.enabled;
        const auto found = std::find(enabled.begin(), enabled.end(), known);
        // Enabling twice leaves one entry, and disabling a privilege that is not enabled still
        // succeeds.
        if (enable && found == enabled.end()) enabled.push_back(known);
        if (!enable && found != enabled.end()) enabled.erase(found);
        return kErrorSuccess;
    }
};

}  // namespace

Privileges& linuxPrivileges() {
    // Sharing one object is enough: the state lives in the caller's token.
    static LinuxPrivileges privileges;
    return privileges;
}

}  // namespace plat
