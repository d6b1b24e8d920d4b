#pragma once

#include <cstdint>
#include <string>

class PConsole;
struct FirewallPortSpec;

// The engine's firewall operations, each a FirewallOperations object of its
// own for one change. Results: 0 done, 1 the firewall cannot be reached (its
// service is not running), 2 failed, also for a null text. 1 and 2 leave one
// "WARNING: " or "ERROR: " line on engineLog (may be null).
int AddFirewallApplicationException(const char* path, const char* name, PConsole* engineLog);
int RemoveFirewallApplicationException(const char* path, PConsole* engineLog);
// A port outside 1..65535 is refused before the firewall is reached.
int AddFirewallPortException(const FirewallPortSpec& spec, PConsole* engineLog);
// text: a port number alone (both protocols), or a ';'-separated list of
// "TCP" and "UDP" (any case), a blank and the port number.
int RemoveFirewallPortExceptions(const char* text, PConsole* engineLog);

// The text that RemoveFirewallPortExceptions reads to close what spec opens:
// "TCP <port>", "UDP <port>" or "TCP;UDP <port>"; empty without a protocol.
std::string FirewallPortRemovalText(const FirewallPortSpec& spec);

// A decimal number as the run-time's strtol reads it into a 32-bit long:
// leading blanks and a sign taken, reading stops at the first other
// character, values beyond the range are held at its ends.
int32_t ReadLong32(const char* text);
