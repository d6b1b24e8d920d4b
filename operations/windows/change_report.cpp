/*
 * Builds the texts by which changes are reported and recorded. ReportChange composes one line,
 * such as "FAILED to remove X: reason", and sends it to the error list and the front end
 * independently, so either may be null.
 */
#include "operations/windows/change_report.h"

#include "engine/errors.h"
#include "engine/installer_ui.h"
#include "platform/errors.h"

void ReportChange(InstallerUI* ui, ErrorList* errorList, const ChangePrefixes& prefixes, const std::string& what,
                  bool done, const std::string& why) {
    std::string line = std::string(done ? prefixes.done : prefixes.failed) + what;
    if (!done && !why.empty()) line += ": " + why;
    if (!done && errorList) errorList->Add(line.c_str());
    if (ui) ui->AddDetailLine(line.c_str(), 0);
}

std::string ChangeFailure(const char* refusal, const plat::FailureMark& mark, const char* otherwise) {
    if (refusal) return refusal;
    // Empty when no system call failed since mark, which leaves the caller's fallback.
    std::string reason = mark.reasonSince();
    return reason.empty() ? otherwise : reason;
}

std::string JoinPayload(std::initializer_list<std::string_view> fields) {
    std::string joined;
    for (const std::string_view field : fields) {
        if (!joined.empty()) joined += '\t';
        joined += field;
    }
    return joined;
}
