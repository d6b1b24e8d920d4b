/*
 * Adds, removes, finds and puts back firewall exceptions, and converts them to and from log text.
 * Requests that reach the firewall pass through WithFirewall, which creates one FirewallOperations
 * object, runs the change on it and turns exceptions into one of three result codes. Unusable
 * arguments are mostly turned away before that. An exception that existed earlier can be written
 * as log fields, parsed back and handed to PutBackFirewallException, which restores it and reports
 * the outcome.
 */
#include "operations/windows/firewall_exceptions.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/errors.h"
#include "engine/installer_ui.h"
#include "engine/records.h"
#include "operations/windows/firewall_operations.h"
#include "utility/text.h"

namespace {

// Unreachable is kept apart from failed so that callers can word it differently and decide for
// themselves whether it counts as an error.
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

// Collects bits from a list separated by semicolons, ignoring case: "tcp;UDP" sets both. An
// unknown word adds nothing and raises no error, so the result can be 0.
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

// The keyword, the kind and the fields of each kind.
constexpr size_t kPriorApplicationFields = 5;
constexpr size_t kPriorPortFields = 6;
constexpr const char* kPutBackServiceStopped =
    "Firewall: Service is NOT switched on and no exceptions can be put back!";

// Accepts exactly "0" or "1" and leaves enabled alone for other text.
bool ParseExceptionState(std::string_view text, bool& enabled) {
    if (text != "0" && text != "1") return false;
    enabled = text == "1";
    return true;
}

// A decimal number of at most five digits and nothing else.
bool ParseSmallNumber(std::string_view text, int32_t& number) {
    // Five digits end at 99999, so strtol cannot overflow and the value fits 32 bits. The digit
    // test also refuses signs and spaces, which strtol would take.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    number = static_cast<int32_t>(std::strtol(std::string(text).c_str(), nullptr, 10));
    return true;
}

// A protocol number that is neither TCP nor UDP is shown as both.
std::string ShownPort(const plat::FirewallPort& port) {
    const char* protocol = port.protocol == plat::kFirewallProtocolTcp   ? "TCP"
                           : port.protocol == plat::kFirewallProtocolUdp ? "UDP"
                                                                         : "TCP;UDP";
    return std::string(protocol) + " " + std::to_string(port.port);
}

}  // namespace

// Reads leading digits and gives 0 for null or for text that is no number. Where long has 64 bits
// the clamp keeps a large value from wrapping: "5000000000" becomes 2147483647.
int32_t ReadLong32(const char* text) {
    if (!text) return 0;
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(
        std::clamp<long>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A null argument gives the failed code without a log line, as WithFirewall is not reached.
int AddFirewallApplicationException(const char* path, const char* name, PConsole* engineLog) {
    if (!path || !name) return kFailed;
    return WithFirewall("App", engineLog, [&](FirewallOperations& firewall) { firewall.addApplication(path, name); });
}

int RemoveFirewallApplicationException(const char* path, PConsole* engineLog) {
    if (!path) return kFailed;
    return WithFirewall("App", engineLog, [&](FirewallOperations& firewall) { firewall.removeApplication(path); });
}

int AddFirewallPortException(const FirewallPortSpec& declared, PConsole* engineLog) {
    // strtol's 0 for a text that is no number, and numbers no port can have,
    // must never reach the firewall.
    if (declared.port < 1 || declared.port > 65535) {
        LogLine(engineLog, "ERROR: (Firewall Port) Port %ld is outside 1..65535!", static_cast<long>(declared.port));
        return kFailed;
    }
    // Drops bits other than the two known protocols.
    const int protocols = declared.protocols & (kProtocolTcp | kProtocolUdp);
    return WithFirewall("Port", engineLog, [&](FirewallOperations& firewall) {
        firewall.addPort(declared.port, protocols, declared.name);
    });
}

// A text that does not parse is thrown as GenericError inside the change, so WithFirewall logs it
// and returns the failed code like any other failure.
int RemoveFirewallPortExceptions(const char* text, PConsole* engineLog) {
    if (!text) return kFailed;
    return WithFirewall("Port", engineLog, [&](FirewallOperations& firewall) {
        int32_t port = 0;
        int protocols = 0;
        if (!ParseFirewallPortRemoval(text, port, protocols))
            throw GenericError("Invalid port removal string %s", text);
        firewall.removePort(port, protocols);
    });
}

// Takes "80", which means both protocols, or "TCP 80" and "TCP;UDP 80", where the protocols come
// first and the port moves to the second field. With any other count of fields it returns false
// and leaves the outputs alone.
bool ParseFirewallPortRemoval(const char* text, int32_t& port, int& protocols) {
    KUtils::TextList fields(4);
    const int count = text ? KUtils::split(text, ' ', fields) : 0;
    if (count == 1) {
        port = ReadLong32(fields[0].c_str());
        protocols = kProtocolTcp | kProtocolUdp;
    } else if (count == 2) {
        port = ReadLong32(fields[1].c_str());
        protocols = ProtocolBitsFromList(fields[0].c_str());
    } else {
        return false;
    }
    return true;
}

// Gives 0 when neither known bit is set, without asking ProtocolFromFlags.
int32_t FirewallProtocolNumber(int protocols) {
    return (protocols & (kProtocolTcp | kProtocolUdp)) == 0 ? 0 : ProtocolFromFlags(protocols);
}

int FindFirewallApplicationException(const char* path, plat::FirewallApplication& found, bool& exists,
                                     PConsole* engineLog) {
    // Cleared first, so a failed search also reads as not found; the code tells the two apart.
    exists = false;
    if (!path) return kFailed;
    return WithFirewall("App", engineLog,
                        [&](FirewallOperations& firewall) { exists = firewall.findApplication(path, found); });
}

int FindFirewallPortException(const FirewallPortSpec& declared, plat::FirewallPort& found, bool& exists,
                              PConsole* engineLog) {
    exists = false;
    const int protocols = declared.protocols & (kProtocolTcp | kProtocolUdp);
    // No exception can match such a port or an empty protocol set, so the answer is a successful
    // "not found" without touching the firewall.
    if (declared.port < 1 || declared.port > 65535 || protocols == 0) return kDone;
    return WithFirewall("Port", engineLog, [&](FirewallOperations& firewall) {
        exists = firewall.findPort(declared.port, protocols, found);
    });
}

// Returns the fields without the leading keyword that ParsePriorFirewallException expects, so
// whoever writes the record must put it in front. The order here must match the indexes used
// there.
std::vector<std::string> PriorFirewallExceptionFields(const PriorFirewallException& prior) {
    if (prior.isApplication) {
        const plat::FirewallApplication& application = prior.application;
        return {"APP", EncodeLogField(application.imageFileName), EncodeLogField(application.name),
                application.enabled ? "1" : "0"};
    }
    const plat::FirewallPort& port = prior.port;
    return {"PORT", std::to_string(port.port), std::to_string(port.protocol), EncodeLogField(port.name),
            port.enabled ? "1" : "0"};
}

// The count must fit the kind: 5 fields for APP and 6 for PORT, keyword included. An application
// needs a path, but its name may be empty.
bool ParsePriorFirewallException(const std::string& line, PriorFirewallException& prior) {
    const std::vector<std::string_view> fields = SplitLogFields(line);
    if (fields.size() < 2 || fields[0] != kFirewallPriorKeyword) return false;
    // Filled in place of prior, so a record refused halfway leaves the caller's value unchanged.
    PriorFirewallException parsed;
    if (fields[1] == "APP" && fields.size() == kPriorApplicationFields) {
        parsed.isApplication = true;
        plat::FirewallApplication& application = parsed.application;
        if (!DecodeLogField(fields[2], application.imageFileName) || application.imageFileName.empty() ||
            !DecodeLogField(fields[3], application.name) || !ParseExceptionState(fields[4], application.enabled))
            return false;
    } else if (fields[1] == "PORT" && fields.size() == kPriorPortFields) {
        plat::FirewallPort& port = parsed.port;
        if (!ParseSmallNumber(fields[2], port.port) || !ParseSmallNumber(fields[3], port.protocol) ||
            !DecodeLogField(fields[4], port.name) || !ParseExceptionState(fields[5], port.enabled))
            return false;
    } else {
        return false;
    }
    prior = std::move(parsed);
    return true;
}

// Returns true only when the exception was put back. Unlike Wini::RemoveFirewallRule, it counts a
// stopped service as a failure.
bool PutBackFirewallException(const PriorFirewallException& prior, InstallerUI* ui, ErrorList* errors,
                              PConsole* engineLog) {
    const bool application = prior.isApplication;
    const int code = WithFirewall(application ? "App" : "Port", engineLog, [&](FirewallOperations& firewall) {
        if (application) {
            firewall.putBackApplication(prior.application);
        } else {
            firewall.putBackPort(prior.port);
        }
    });
    const std::string change = application ? " application in firewall: " + prior.application.imageFileName
                                           : " port in firewall: " + ShownPort(prior.port);
    // The line for a stopped service names no exception; the error list entry below does.
    const std::string line =
        code == kUnreachable ? kPutBackServiceStopped : (code == kDone ? "Put back" : "FAILED to put back") + change;
    if (ui) ui->AddDetailLine(line.c_str(), 0);
    if (code == kDone) return true;
    // Left switched on, it lets in what its owner had shut out.
    const std::string failure =
        "FAILED to put back" + change + (code == kUnreachable ? " (the firewall service is not running)" : "");
    if (errors) errors->Add(failure.c_str());
    return false;
}

// Writes the text that ParseFirewallPortRemoval reads, always naming the protocols: port 80 with
// the TCP bit gives "TCP 80". Without a known protocol bit the result is empty.
std::string FirewallPortRemovalText(const FirewallPortSpec& declared) {
    const char* protocols = nullptr;
    switch (declared.protocols & (kProtocolTcp | kProtocolUdp)) {
        case kProtocolTcp:
            protocols = "TCP";
            break;
        case kProtocolUdp:
            protocols = "UDP";
            break;
        case kProtocolTcp | kProtocolUdp:
            protocols = "TCP;UDP";
            break;
        default:
            return {};
    }
    return std::string(protocols) + " " + std::to_string(declared.port);
}
