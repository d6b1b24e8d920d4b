#include "operations/windows/firewall_exceptions.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>

#include "engine/engine_log.h"
#include "engine/errors.h"
#include "engine/records.h"
#include "operations/windows/firewall_operations.h"
#include "utility/text.h"

namespace {

constexpr int kDone = 0;
constexpr int kUnreachable = 1;
constexpr int kFailed = 2;

// The shared pattern: one object for one change, its failures turned into a
// result and one log line tagged with what (App or Port).
int WithFirewall(const char* what, PConsole* engineLog, const std::function<void(FirewallOperations&)>& change) {
    try {
        FirewallOperations firewall;
        change(firewall);
        return kDone;
    } catch (const NonFatalError& error) {
        LogLine(engineLog, "WARNING: (Firewall %s) %s", what, error.GetText());
        return kUnreachable;
    } catch (const GenericError& error) {
        LogLine(engineLog, "ERROR: (Firewall %s) %s", what, error.GetText());
        return kFailed;
    }
}

int ProtocolBitsFromList(const char* list) {
    int protocols = 0;
    KUtils::TextList tokens(4);
    KUtils::split(list, ';', tokens);
    for (int i = 0; i < tokens.getCount(); ++i) {
        const char* token = tokens[i].c_str();
        if (!token) continue;
        if (KUtils::compareTextNoCase(token, "TCP") == 0) protocols |= kProtocolTcp;
        if (KUtils::compareTextNoCase(token, "UDP") == 0) protocols |= kProtocolUdp;
    }
    return protocols;
}

}  // namespace

int32_t ReadLong32(const char* text) {
    if (!text) return 0;
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

int AddFirewallApplicationException(const char* path, const char* name, PConsole* engineLog) {
    if (!path || !name) return kFailed;
    return WithFirewall("App", engineLog, [&](FirewallOperations& firewall) { firewall.addApplication(path, name); });
}

int RemoveFirewallApplicationException(const char* path, PConsole* engineLog) {
    if (!path) return kFailed;
    return WithFirewall("App", engineLog, [&](FirewallOperations& firewall) { firewall.removeApplication(path); });
}

int AddFirewallPortException(const FirewallPortSpec& spec, PConsole* engineLog) {
    // strtol's 0 for a text that is no number, and numbers no port can have,
    // must never reach the firewall.
    if (spec.port < 1 || spec.port > 65535) {
        LogLine(engineLog, "ERROR: (Firewall Port) Port %ld is outside 1..65535!", static_cast<long>(spec.port));
        return kFailed;
    }
    const int protocols = spec.protocols & (kProtocolTcp | kProtocolUdp);
    return WithFirewall("Port", engineLog,
                        [&](FirewallOperations& firewall) { firewall.addPort(spec.port, protocols, spec.name); });
}

int RemoveFirewallPortExceptions(const char* text, PConsole* engineLog) {
    if (!text) return kFailed;
    return WithFirewall("Port", engineLog, [&](FirewallOperations& firewall) {
        KUtils::TextList fields(4);
        const int count = KUtils::split(text, ' ', fields);
        if (count == 1) {
            firewall.removePort(ReadLong32(fields[0].c_str()), kProtocolTcp | kProtocolUdp);
        } else if (count == 2) {
            firewall.removePort(ReadLong32(fields[1].c_str()), ProtocolBitsFromList(fields[0].c_str()));
        } else {
            throw GenericError("Invalid port removal string %s", text);
        }
    });
}

std::string FirewallPortRemovalText(const FirewallPortSpec& spec) {
    const char* protocols = nullptr;
    switch (spec.protocols & (kProtocolTcp | kProtocolUdp)) {
    case kProtocolTcp: protocols = "TCP"; break;
    case kProtocolUdp: protocols = "UDP"; break;
    case kProtocolTcp | kProtocolUdp: protocols = "TCP;UDP"; break;
    default: return {};
    }
    return std::string(protocols) + " " + std::to_string(spec.port);
}
