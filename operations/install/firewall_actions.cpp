#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/installer_ui.h"
#include "engine/records.h"
#include "engine/text_operations.h"
#include "operations/undo/earlier_records.h"
#include "operations/undo/records_first.h"
#include "operations/windows/firewall_exceptions.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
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

// What ends the line of an exception that could not be made: ": " and the
// system's reason for the last call that failed since mark, else the
// installer's own; nothing for one that was made or found unreachable.
std::string FailureReason(int code, const plat::FailureMark& mark) {
    if (code != 2) return {};
    const std::string reason = mark.reasonSince();
    return ": " + (reason.empty() ? std::string("the firewall refused it") : reason);
}

// Reports one exception's result; true when it failed.
bool ReportException(int code, const std::string& line, InstallerUI* ui, ErrorList* errors) {
    const char* shown = code == 1 ? kServiceStopped : line.c_str();
    if (ui) ui->AddDetailLine(shown, 0);
    if (code != 0 && errors) errors->Add(shown);
    return code == 2;
}

// What the run does for an exception the description asks for.
enum class ExceptionTake {
    // None stands, or the product's earlier installation made it: it is
    // added and recorded for its removal.
    add,
    // Someone else's stands switched on: nothing changes, nothing is recorded.
    keep,
    // Someone else's stands switched off, or the earlier installation
    // switched it on: its earlier state is recorded for the uninstall to put
    // back, then it is switched on under the new name.
    switchOn,
};

ExceptionTake TakeOf(bool stands, bool enabled, bool productsOwn) {
    if (!stands || productsOwn) return ExceptionTake::add;
    return enabled ? ExceptionTake::keep : ExceptionTake::switchOn;
}

// The exceptions that the product's earlier installation recorded as added,
// and those it recorded as it found them before it switched them on, read
// when first asked for.
class EarlierExceptions {
public:
    explicit EarlierExceptions(Wini& engine) : engine_(engine) {}

    // What the earlier installation found of the exception, which stays what
    // this run records; null when it found none.
    const PriorFirewallException* foundApplication(const char* path) {
        records();
        for (const PriorFirewallException& prior : found_)
            if (prior.isApplication && KUtils::compareTextNoCase(prior.application.imageFileName.c_str(), path) == 0)
                return &prior;
        return nullptr;
    }

    const PriorFirewallException* foundPort(const FirewallPortSpec& declared) {
        records();
        for (const PriorFirewallException& prior : found_)
            if (!prior.isApplication && prior.port.port == declared.port &&
                prior.port.protocol == FirewallProtocolNumber(declared.protocols))
                return &prior;
        return nullptr;
    }

    bool madeApplication(const char* path) {
        for (const auto& [kind, text] : records())
            if (kind == "APP" && KUtils::compareTextNoCase(text.c_str(), path) == 0) return true;
        return false;
    }

    bool madePort(const FirewallPortSpec& declared) {
        const int32_t protocol = FirewallProtocolNumber(declared.protocols);
        for (const auto& [kind, text] : records()) {
            int32_t port = 0;
            int protocols = 0;
            if (kind == "PORT" && ParseFirewallPortRemoval(text.c_str(), port, protocols) && port == declared.port &&
                FirewallProtocolNumber(protocols) == protocol)
                return true;
        }
        return false;
    }

private:
    // Each FIREWALL record's kind and text.
    const std::vector<std::pair<std::string, std::string>>& records() {
        if (read_) return records_;
        read_ = true;
        for (const std::string& line : EarlierInstallationRecords(engine_)) {
            PriorFirewallException prior;
            if (MatchLogRecord(line.c_str()) == LogRecordKind::FirewallPrior &&
                ParsePriorFirewallException(line, prior))
                found_.push_back(std::move(prior));
            if (MatchLogRecord(line.c_str()) != LogRecordKind::Firewall) continue;
            const char* kind = line.c_str();
            SkipTabField(kind);
            const char* text = kind;
            SkipTabField(text);
            records_.emplace_back(std::string(kind, std::strcspn(kind, "\t")), text);
        }
        return records_;
    }

    Wini& engine_;
    bool read_ = false;
    std::vector<std::pair<std::string, std::string>> records_;
    std::vector<PriorFirewallException> found_;
};

// Records the earlier state of an exception that is to be switched on; true
// when there is nothing to record or it was recorded.
bool RecordPriorException(ExceptionTake take, const PriorFirewallException& prior, PConsole* actionLog,
                          PConsole* engineLog) {
    if (take != ExceptionTake::switchOn || !actionLog) return true;
    if (WriteLogFields(*actionLog, engineLog, kFirewallPriorKeyword, PriorFirewallExceptionFields(prior))) return true;
    const std::string reason = plat::lastFailureText();
    LogLine(engineLog,
            "ERROR: (Firewall): The earlier state of an exception could not be recorded in the action log; "
            "it was not switched on%s",
            reason.empty() ? "" : (": " + reason).c_str());
    return false;
}

void LogKeptException(PConsole* engineLog, const std::string& what) {
    LogLine(engineLog, "(Firewall): The exception for %s was there, switched on; it is left as it was", what.c_str());
}

}  // namespace

int Wini::FirewallActions(PConsole* actionLog, InstallerUI* ui) {
    const int element = description_.findNext("Firewall", -1);
    if (element < 0) return 0;
    int result = 0;
    EarlierExceptions earlier(*this);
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
            FirewallPortSpec declared;
            declared.port = ReadLong32(port);
            KUtils::copyText(declared.name, text, sizeof declared.name);
            declared.protocols =
                static_cast<uint8_t>(PortProtocols(description_.getAttribute(node, "Protocol"), GetLog()));
            PriorFirewallException prior;
            bool stands = false;
            const plat::FailureMark mark;
            int code = FindFirewallPortException(declared, prior.port, stands, GetLog());
            ExceptionTake take = TakeOf(stands, prior.port.enabled, stands && earlier.madePort(declared));
            if (const PriorFirewallException* found = stands ? earlier.foundPort(declared) : nullptr) {
                prior = *found;
                take = ExceptionTake::switchOn;
            }
            if (code == 0 && !RecordPriorException(take, prior, actionLog, GetLog())) code = 2;
            // The uninstall reads the record as a removal text, so it names
            // what was opened rather than the rule's free-text name. It is
            // written before the port is opened.
            const std::string removal = FirewallPortRemovalText(declared);
            RecordsFirst records(actionLog, GetLog());
            if (code == 0 && take == ExceptionTake::add && actionLog &&
                !records.write({{"FIREWALL", {"PORT", removal}}}))
                code = 2;
            if (code == 0 && take != ExceptionTake::keep) code = AddFirewallPort(declared);
            if (code != 0) records.withdraw();
            if (code == 0 && !records.keep()) result = -1;
            if (code == 0 && take == ExceptionTake::keep)
                LogKeptException(GetLog(), "port " + std::to_string(declared.port));
            char line[128];
            if (code == 0 && take == ExceptionTake::keep) {
                KUtils::formatText(line, sizeof line, "Firewall: port %ld is already open",
                                   static_cast<long>(declared.port));
            } else {
                KUtils::formatText(line, sizeof line, "Firewall: %s port %ld", code == 0 ? "Added" : "FAILED to add",
                                   static_cast<long>(declared.port));
            }
            std::string why = FailureReason(code, mark);
            if (code == 2 && (declared.protocols & (kProtocolTcp | kProtocolUdp)) == 0)
                why = ": it names no protocol the firewall knows (TCP, UDP)";
            if (code == 2 && (declared.port < 1 || declared.port > 65535)) why = ": it is no port number (1 to 65535)";
            if (ReportException(code, line + why, ui, GetErrorList())) result = -1;
            if (code != 0 || take != ExceptionTake::add) continue;
            if (removal != text) {
                Log("WARNING: (Firewall): Port rule \"%s\" is recorded as \"%s\" for its removal", text,
                    removal.c_str());
            }
        } else if (std::string(tag) == "Application") {
            const char* target = description_.getAttribute(node, "Target");
            if (!target) continue;
            // One byte more than a target holds shows whether it was cut.
            char path[kFirewallTargetSize + 1];
            const bool cut = ExpandVariables(target, path, sizeof path) > kFirewallTargetSize;
            path[kFirewallTargetSize - 1] = '\0';
            NormalizePath(path);
            int code = 2;
            ExceptionTake take = ExceptionTake::add;
            const plat::FailureMark mark;
            if (cut) {
                Log("ERROR: (Firewall App) A target is longer than %d bytes: %s", kFirewallTargetSize - 1, path);
            } else {
                PriorFirewallException prior;
                prior.isApplication = true;
                bool stands = false;
                code = FindFirewallApplicationException(path, prior.application, stands, GetLog());
                take = TakeOf(stands, prior.application.enabled, stands && earlier.madeApplication(path));
                if (const PriorFirewallException* found = stands ? earlier.foundApplication(path) : nullptr) {
                    prior = *found;
                    take = ExceptionTake::switchOn;
                }
                if (code == 0 && !RecordPriorException(take, prior, actionLog, GetLog())) code = 2;
                RecordsFirst records(actionLog, GetLog());
                if (code == 0 && take == ExceptionTake::add && actionLog &&
                    !records.write({{"FIREWALL", {"APP", path}}}))
                    code = 2;
                if (code == 0 && take != ExceptionTake::keep) code = AddFirewallApplication(path, text);
                if (code != 0) records.withdraw();
                if (code == 0 && !records.keep()) result = -1;
                if (code == 0 && take == ExceptionTake::keep)
                    LogKeptException(GetLog(), std::string("application ") + path);
            }
            const std::string line =
                code == 0 && take == ExceptionTake::keep
                    ? std::string("Firewall: application ") + path + " is already allowed"
                    : std::string("Firewall: ") + (code == 0 ? "Added" : "FAILED to add") +
                          " exception for application: " + path +
                          (cut ? ": it is longer than the firewall takes" : FailureReason(code, mark));
            if (ReportException(code, line, ui, GetErrorList())) result = -1;
        }
    }
    if (ui) ui->AddDetailLine(nullptr, 1);
    return result;
}
