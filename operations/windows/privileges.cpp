/*
 * Switches token privileges through the platform's privilege service, turning its 0 for success
 * into 1. DebugPrivilegeFrame applies this to one privilege for the length of a scope.
 */
#include "operations/windows/privileges.h"

#include "platform/platform.h"

namespace {

constexpr char kDebugPrivilege[] = "SeDebugPrivilege";

int AdjustPrivilege(plat::AccessToken& token, const char* privilegeName, bool enable) {
    return plat::current().privileges().adjustPrivilege(token, privilegeName, enable) == 0 ? 1 : 0;
}

}  // namespace

int EnablePrivilege(plat::AccessToken& token, const char* privilegeName) {
    return AdjustPrivilege(token, privilegeName, true);
}

int DisablePrivilege(plat::AccessToken& token, const char* privilegeName) {
    return AdjustPrivilege(token, privilegeName, false);
}

DebugPrivilegeFrame::DebugPrivilegeFrame() {
    opened_ = plat::current().privileges().openThreadToken(token_) == 0;
    // Without the privilege the search still sees what it may.
    if (opened_) EnablePrivilege(token_, kDebugPrivilege);
}

// Acts on the token the constructor opened; when that failed, there is nothing to switch off.
DebugPrivilegeFrame::~DebugPrivilegeFrame() {
    if (opened_) DisablePrivilege(token_, kDebugPrivilege);
}
