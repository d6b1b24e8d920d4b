#include "operations/windows/change_report.h"

#include "engine/errors.h"
#include "engine/installer_ui.h"

void ReportChange(InstallerUI* ui, ErrorList* errorList, const ChangePrefixes& prefixes, const std::string& what,
                  bool done, size_t maxLength) {
    if (!ui) return;
    const std::string line = (std::string(done ? prefixes.done : prefixes.failed) + what).substr(0, maxLength);
    if (!done && errorList) errorList->Add(line.c_str());
    ui->AddDetailLine(line.c_str(), 0);
}

std::string JoinPayload(std::initializer_list<std::string_view> fields) {
    std::string joined;
    for (const std::string_view field : fields) {
        if (!joined.empty()) joined += '\t';
        joined += field;
    }
    return joined;
}
