/*
 * Adds the firewall exceptions that the description's first Firewall element lists, either ports
 * or applications. Each child goes through the same steps: its condition is checked, the exception
 * is added, the outcome is shown and collected as an error if need be, and a successful one is
 * recorded in the action log for the uninstall. A failure sets the result to -1 but does not stop
 * the remaining children.
 */
#include <string>

#include "engine/engine_log.h"
#include "engine/installer_ui.h"
#include "engine/text_operations.h"
#include "operations/action_log.h"
#include "operations/windows/firewall_exceptions.h"
#include "operations/windows/wini.h"
#include "utility/text.h"

namespace {

// What a target of the description may expand to: 1559 bytes and a NUL.
constexpr int kFirewallTargetSize = 1560;

constexpr const char* kServiceStopped = "Firewall: Service is NOT switched on and no exceptions can be added!";

// The protocol bits of a Port's Protocol attribute; both without one.
int PortProtocols(const char* list, PConsole* engineLog) {
    if (!list) return kProtocolTcp | kProtocolUdp;
    int protocols = 0;
    KUtils::TextList tokens(4);
    // "TCP;UDP" gives both bits. The comparison is by case, so "tcp" logs the warning and adds
    // nothing, and a list without a known token returns 0, unlike a missing attribute.
    KUtils::split(list, ';', tokens);
    for (int i = 0; i < tokens.getCount(); ++i) {
        const char* token = tokens[i].c_str();
        if (token && std::string(token) == "TCP") {
            protocols |= kProtocolTcp;
        } else if (token && std::string(token) == "UDP") {
            protocols |= kProtocolUdp;
        } else {
            LogLine(engineLog, "WARNING: (Firewall): Unrecognized attribute token for protocol specification");
        }
    }
    return protocols;
}

// Reports one exception's result; true when it failed.
bool ReportException(int code, const std::string& line, InstallerUI* ui, ErrorList* errors) {
    // Code 1, the service being off, replaces the line and is listed as an error, yet does not
    // fail the installation; only code 2 does.
    const char* shown = code == 1 ? kServiceStopped : line.c_str();
    if (ui) ui->AddDetailLine(shown, 0);
    if (code != 0 && errors) errors->Add(shown);
    return code == 2;
}

}  // namespace

int Wini::FirewallActions(PConsole* actionLog, InstallerUI* ui) {
    const int element = description_.findNext("Firewall", -1);
    if (element < 0) return 0;
    int result = 0;
    PList<int> children(16);
    description_.getChildren(element, &children);
    for (int i = 0; i < children.getCount(); ++i) {
        const int node = *children.getItem(i);
        const char* tag = description_.getNode(node)->getName();
        const char* text = description_.getNode(node)->getText();
        if (!text || !NodeConditionHolds(node)) continue;
        if (std::string(tag) == "Port") {
            const char* port = description_.getAttribute(node, "Port");
            if (!port) continue;
            FirewallPortSpec spec;
            spec.port = ReadLong32(port);
            KUtils::copyText(spec.name, text, sizeof spec.name);
            spec.protocols = static_cast<uint8_t>(PortProtocols(description_.getAttribute(node, "Protocol"), GetLog()));
            const int code = AddFirewallPort(spec);
            char line[128];
            KUtils::formatText(line, sizeof line, "Firewall: %s port %ld", code == 0 ? "Added" : "FAILED to add",
                               static_cast<long>(spec.port));
            if (ReportException(code, line, ui, GetErrorList())) result = -1;
            // Nothing was opened, so no record may tell the uninstall to remove it.
            if (code != 0) continue;
            // The uninstall reads the record as a removal text, so it names
            // what was opened rather than the rule's free-text name.
            const std::string removal = FirewallPortRemovalText(spec);
            if (removal != text) {
                Log("WARNING: (Firewall): Port rule \"%s\" is recorded as \"%s\" for its removal", text,
                    removal.c_str());
            }
            if (actionLog && !WriteLogRecord(*actionLog, GetLog(), {"FIREWALL", "PORT", removal})) result = -1;
        } else if (std::string(tag) == "Application") {
            const char* target = description_.getAttribute(node, "Target");
            if (!target) continue;
            // One byte more than a target holds shows whether it was cut.
            char path[kFirewallTargetSize + 1];
            // The buffer has 1561 bytes, so a result of 1561 shows that the text went past the
            // 1559 bytes and NUL allowed. The NUL set next shortens it to 1559 bytes, which the
            // error then shows.
            const bool cut = ExpandVariables(target, path, sizeof path) > kFirewallTargetSize;
            path[kFirewallTargetSize - 1] = '\0';
            NormalizePath(path);
            // Preset to the failure code, so that a cut target is reported like a failed addition
            // without the firewall being asked.
            int code = 2;
            if (cut) {
                Log("ERROR: (Firewall App) A target is longer than %d bytes: %s", kFirewallTargetSize - 1, path);
            } else {
                code = AddFirewallApplication(path, text);
            }
            const std::string line = std::string("Firewall: ") + (code == 0 ? "Added" : "FAILED to add") +
                                     " exception for application: " + path;
            if (ReportException(code, line, ui, GetErrorList())) result = -1;
            // The path is recorded as it was given to the firewall, expanded and normalized,
            // rather than as the description's raw target.
            if (code == 0 && actionLog && !WriteLogRecord(*actionLog, GetLog(), {"FIREWALL", "APP", path}))
                result = -1;
        }
    }
    if (ui) ui->AddDetailLine(nullptr, 1);
    return result;
}
