#pragma once

#include <cstdint>
#include <string>

// The firewall facility: the current profile of the firewall with its switch,
// its authorised applications and its globally open ports, and the COM
// apartment through which the firewall is reached. One call per call the
// firewall's COM interfaces make; each returns an HRESULT.
//
// An entry object (made by createApplication or createPort) is held by the
// caller and belongs to no list until it is added. Applications are keyed by
// their image path without regard to ASCII case; ports by the port and the
// protocol number (6, 17 or 256, each a rule of its own). A new entry is
// enabled; adding an entry whose key exists replaces it. Looking up or
// removing a missing entry gives kFirewallNotFound.

namespace plat {

constexpr int32_t kHresultOk = 0;
constexpr int32_t kHresultFalse = 1;
constexpr int32_t kHresultFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kHresultInvalidArgument = static_cast<int32_t>(0x80070057);
constexpr int32_t kHresultChangedMode = static_cast<int32_t>(0x80010106);
constexpr int32_t kFirewallNotFound = static_cast<int32_t>(0x80070002);
// The manager cannot be created while the firewall service is stopped.
constexpr int32_t kFirewallServiceDown = static_cast<int32_t>(0x800706BA);

constexpr int32_t kFirewallProtocolTcp = 6;
constexpr int32_t kFirewallProtocolUdp = 17;
constexpr int32_t kFirewallProtocolAny = 256;

struct FirewallApplication {
    std::string imageFileName;
    std::string name;
    bool enabled = true;
};

struct FirewallPort {
    int32_t port = 0;
    int32_t protocol = kFirewallProtocolTcp;
    std::string name;
    bool enabled = true;
};

class Firewall {
public:
    virtual ~Firewall() = default;

    // The single-threaded apartment of the calling thread: kHresultOk for
    // the first start, kHresultFalse for a nested one. Every start that
    // succeeded is ended by one stop.
    virtual int32_t startApartment() = 0;
    virtual void stopApartment() = 0;

    // The firewall manager, its local policy and the policy's current
    // profile: the session's start. kFirewallServiceDown while the service is
    // stopped; a firewall that cannot read its rules fails getLocalPolicy.
    virtual int32_t createManager() = 0;
    virtual int32_t getLocalPolicy() = 0;
    virtual int32_t getCurrentProfile() = 0;

    // The profile's switch.
    virtual int32_t getFirewallEnabled(bool& enabled) = 0;
    virtual int32_t putFirewallEnabled(bool enabled) = 0;

    virtual int32_t getAuthorizedApplications() = 0;
    virtual int32_t findApplication(const std::string& path, FirewallApplication& application) = 0;
    virtual int32_t getApplicationEnabled(const FirewallApplication& application, bool& enabled) = 0;
    virtual int32_t createApplication(FirewallApplication& application) = 0;
    // A text holding a TAB, CR or LF gives kHresultInvalidArgument: the store
    // keeps one entry a line.
    virtual int32_t putApplicationImageFileName(FirewallApplication& application, const std::string& path) = 0;
    virtual int32_t putApplicationName(FirewallApplication& application, const std::string& name) = 0;
    virtual int32_t addApplication(const FirewallApplication& application) = 0;
    virtual int32_t removeApplication(const std::string& path) = 0;

    virtual int32_t getGloballyOpenPorts() = 0;
    virtual int32_t findPort(int32_t port, int32_t protocol, FirewallPort& entry) = 0;
    virtual int32_t getPortEnabled(const FirewallPort& entry, bool& enabled) = 0;
    virtual int32_t createPort(FirewallPort& entry) = 0;
    // Outside 1..65535: kHresultInvalidArgument.
    virtual int32_t putPortNumber(FirewallPort& entry, int32_t port) = 0;
    // Another number than 6, 17 or 256: kHresultInvalidArgument.
    virtual int32_t putPortProtocol(FirewallPort& entry, int32_t protocol) = 0;
    virtual int32_t putPortName(FirewallPort& entry, const std::string& name) = 0;
    virtual int32_t addPort(const FirewallPort& entry) = 0;
    virtual int32_t removePort(int32_t port, int32_t protocol) = 0;
};

// The Linux store: <root>/firewall/rules.txt, changed under the lock
// <root>/firewall/rules.lock and replaced whole. Its lines, each ending in
// LF: "service=running|stopped", "enabled=0|1", then one line per rule,
// "app\t<enabled>\t<path>\t<name>" in the folded order of the paths and
// "port\t<enabled>\t<port>\t<protocol>\t<name>" in the order of port and
// protocol. Without the file the service runs, the firewall is on and no rule
// exists. A store that cannot be read or written gives the HRESULT of its
// Win32 error.
Firewall& linuxFirewall();

// For the standin tool: switches the service of the root's store.
int32_t setFirewallServiceRunning(bool running);
// The store's text as it is now (the text of an empty store without a file).
int32_t readFirewallStore(std::string& text);

}  // namespace plat
