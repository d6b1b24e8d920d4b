#pragma once

#include <string>
#include <vector>

// The privileges facility: switching the privileges of a thread's access
// token on and off. Linux has no such tokens: what a process may do follows
// from its user and capabilities, so a token here only records which of the
// privileges the system knows are enabled, and nothing else changes.

namespace plat {

constexpr int kErrorNoSuchPrivilege = 1313;

// An access token, with the names of its enabled privileges.
struct AccessToken {
    std::vector<std::string> enabled;
};

class Privileges {
public:
    virtual ~Privileges() = default;
    // The calling thread's token, with no privilege enabled. 0 or a Win32
    // error.
    virtual int openThreadToken(AccessToken& token) = 0;
    // Enables or disables a privilege ("SeDebugPrivilege"), named as Windows
    // names it, case aside. 0, or 1313 for a name the system does not know.
    virtual int adjustPrivilege(AccessToken& token, const char* name, bool enable) = 0;
};

Privileges& linuxPrivileges();

}  // namespace plat
