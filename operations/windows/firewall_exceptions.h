#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/firewall.h"

class ErrorList;
class InstallerUI;
class PConsole;
struct FirewallPortSpec;

// The engine's firewall operations, each a FirewallOperations object of its
// own for one change. Results: 0 done, 1 the firewall cannot be reached (its
// service is not running), 2 failed, also for a null text. 1 and 2 leave one
// "WARNING: " or "ERROR: " line on engineLog (may be null).
int AddFirewallApplicationException(const char* path, const char* name, PConsole* engineLog);
int RemoveFirewallApplicationException(const char* path, PConsole* engineLog);
// A port outside 1..65535 is refused before the firewall is reached.
int AddFirewallPortException(const FirewallPortSpec& declared, PConsole* engineLog);
// text: a port number alone (both protocols), or a ';'-separated list of
// "TCP" and "UDP" (any case), a blank and the port number.
int RemoveFirewallPortExceptions(const char* text, PConsole* engineLog);

// The exception of path, or of the declared port and protocols, as it
// stands: exists tells whether there is one, found holds it then. Results as
// above; a port that the add refuses (outside 1..65535, no protocol) finds
// none without reaching the firewall, so that only the add reports it.
int FindFirewallApplicationException(const char* path, plat::FirewallApplication& found, bool& exists,
                                     PConsole* engineLog);
int FindFirewallPortException(const FirewallPortSpec& declared, plat::FirewallPort& found, bool& exists,
                              PConsole* engineLog);

// An exception as it stood before the install switched it on, which a
// FWPRIOR record keeps for the uninstall to put back.
struct PriorFirewallException {
    bool isApplication = false;
    plat::FirewallApplication application;
    plat::FirewallPort port;
};
// The fields of its record after the keyword: "APP", the path, the name and
// the state ("1" on, "0" off), or "PORT", the port, the protocol number, the
// name and the state; texts encoded as EncodeLogField does, the state last,
// so that no field is ever empty at the end of the line.
std::vector<std::string> PriorFirewallExceptionFields(const PriorFirewallException& prior);
// What a whole FWPRIOR line records; false when it is malformed.
bool ParsePriorFirewallException(const std::string& line, PriorFirewallException& prior);
// Makes the exception hold its earlier name and state again, with a detail
// line to ui (may be null), and to errors when it failed: false when it
// failed or the firewall could not be reached, which leaves it switched on.
bool PutBackFirewallException(const PriorFirewallException& prior, InstallerUI* ui, ErrorList* errors,
                              PConsole* engineLog);

// A removal text's port and protocol bits, as RemoveFirewallPortExceptions
// reads them: false for a text of another number of fields.
bool ParseFirewallPortRemoval(const char* text, int32_t& port, int& protocols);
// The firewall's protocol number for protocol bits as ProtocolFromFlags
// gives it; 0 for none.
int32_t FirewallProtocolNumber(int protocols);

// The text that RemoveFirewallPortExceptions reads to close the declared port:
// "TCP <port>", "UDP <port>" or "TCP;UDP <port>"; empty without a protocol.
std::string FirewallPortRemovalText(const FirewallPortSpec& declared);

// A decimal number as the run-time's strtol reads it into a 32-bit long:
// leading blanks and a sign taken, reading stops at the first other
// character, values beyond the range are held at its ends.
int32_t ReadLong32(const char* text);
