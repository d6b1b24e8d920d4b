// standin firewall: the firewall store of the platform root.

#include <iostream>
#include <string>
#include <vector>

#include "platform/firewall.h"
#include "platform/platform.h"
#include "tools/standin/command.h"

namespace standin {

namespace {

// The callers pass every nonzero result here. The code is printed as a signed decimal, so an
// HRESULT with its top bit set comes out negative: 0x80004005 is shown as -2147467259.
int firewallFailure(int32_t result) {
    if (result == plat::kFirewallNotFound) return fail("No such rule.");
    if (result == plat::kHresultInvalidArgument) return fail("The parameter is incorrect.");
    return fail("The firewall store failed with HRESULT " + std::to_string(result) + ".");
}

// A port number 1..65535 written in decimal digits only.
bool parsePort(const std::string& text, int32_t& port) {
    // At most five digits keeps std::stoi within its range, so it cannot throw. "70000" gets past
    // this line and is refused by the range check below, after port has been written; "00080" is
    // accepted as 80.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

// Leaves protocol as it was when the word is none of the three.
bool parseProtocol(const std::string& text, int32_t& protocol) {
    if (isWord(text, "TCP")) {
        protocol = plat::kFirewallProtocolTcp;
    } else if (isWord(text, "UDP")) {
        protocol = plat::kFirewallProtocolUdp;
    } else if (isWord(text, "ANY")) {
        protocol = plat::kFirewallProtocolAny;
    } else {
        return false;
    }
    return true;
}

int listRules(const std::vector<std::string>& words) {
    if (!words.empty()) return syntaxError("firewall", "list");
    std::string text;
    // Any nonzero result counts as a failure. On success the text of the store is printed as it
    // is, with no line end added.
    if (const int32_t result = plat::readFirewallStore(text)) return firewallFailure(result);
    std::cout << text;
    return kSucceeded;
}

int service(const std::vector<std::string>& words) {
    // Only the two words are let through, so the call below can take "not running" to mean
    // "stopped".
    if (words.size() != 1 || !(isWord(words[0], "running") || isWord(words[0], "stopped"))) {
        return syntaxError("firewall", "service");
    }
    if (const int32_t result = plat::setFirewallServiceRunning(isWord(words[0], "running"))) {
        return firewallFailure(result);
    }
    return kSucceeded;
}

int addRule(const std::vector<std::string>& words) {
    plat::Firewall& firewall = plat::current().firewall();
    if (words.size() == 3 && isWord(words[0], "app")) {
        plat::FirewallApplication application;
        int32_t result = firewall.createApplication(application);
        // Each step runs only if the ones before it gave 0, so the first failure is the one
        // reported. addApplication comes last, when the path and the name are both in the record.
        if (result == 0) result = firewall.putApplicationImageFileName(application, words[1]);
        if (result == 0) result = firewall.putApplicationName(application, words[2]);
        if (result == 0) result = firewall.addApplication(application);
        return result == 0 ? kSucceeded : firewallFailure(result);
    }
    plat::FirewallPort entry;
    // The order of the conditions matters: the size is checked before a word is read, and the
    // parsers fill entry as a side effect. A bad port or protocol therefore ends in the syntax
    // error at the bottom, before the firewall is called.
    if (words.size() == 4 && isWord(words[0], "port") && parsePort(words[1], entry.port) &&
        parseProtocol(words[2], entry.protocol)) {
        int32_t result = firewall.putPortName(entry, words[3]);
        if (result == 0) result = firewall.addPort(entry);
        return result == 0 ? kSucceeded : firewallFailure(result);
    }
    return syntaxError("firewall", "add");
}

int removeRule(const std::vector<std::string>& words) {
    plat::Firewall& firewall = plat::current().firewall();
    int32_t result = 0;
    int32_t port = 0;
    int32_t protocol = 0;
    // An application is found by its path alone, a port by its number together with its protocol;
    // the names given to "add" play no part here.
    if (words.size() == 2 && isWord(words[0], "app")) {
        result = firewall.removeApplication(words[1]);
    } else if (words.size() == 3 && isWord(words[0], "port") && parsePort(words[1], port) &&
               parseProtocol(words[2], protocol)) {
        result = firewall.removePort(port, protocol);
    } else {
        return syntaxError("firewall", "delete");
    }
    return result == 0 ? kSucceeded : firewallFailure(result);
}

}  // namespace

// Hands on the words after the command; each handler checks their number and gives the syntax
// error for its own command.
int firewallCommand(const std::vector<std::string>& words) {
    if (words.empty()) return syntaxError("firewall", "");
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (isWord(words[0], "list")) return listRules(rest);
    if (isWord(words[0], "service")) return service(rest);
    if (isWord(words[0], "add")) return addRule(rest);
    if (isWord(words[0], "delete")) return removeRule(rest);
    return fail("Unknown command \"firewall " + words[0] + "\".");
}

}  // namespace standin
