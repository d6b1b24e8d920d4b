#pragma once

#include "platform/privileges.h"

// Switches one privilege of a token on or off: 1 on success, 0 when the
// privilege is unknown or the token cannot be changed.
int EnablePrivilege(plat::AccessToken& token, const char* privilegeName);
int DisablePrivilege(plat::AccessToken& token, const char* privilegeName);

// Holds "SeDebugPrivilege" on the calling thread's token while it exists,
// for looking into other users' processes.
class DebugPrivilegeFrame {
public:
    DebugPrivilegeFrame();
    ~DebugPrivilegeFrame();
    DebugPrivilegeFrame(const DebugPrivilegeFrame&) = delete;
    DebugPrivilegeFrame& operator=(const DebugPrivilegeFrame&) = delete;

private:
    plat::AccessToken token_;
    bool opened_ = false;
};
