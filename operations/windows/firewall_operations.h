#pragma once

#include <cstdint>

namespace plat {
class Firewall;
struct FirewallApplication;
struct FirewallPort;
}  // namespace plat

// The installer's connection to the firewall's current profile. An object
// starts a COM apartment and fetches the profile when made, serves one
// change and stops the apartment again when it ends. Failures are thrown:
// NonFatalError when the firewall cannot be reached (its service is not
// running), GenericError for everything else.
class FirewallOperations {
public:
    FirewallOperations();
    ~FirewallOperations();
    FirewallOperations(const FirewallOperations&) = delete;
    FirewallOperations& operator=(const FirewallOperations&) = delete;

    void addApplication(const char* path, const char* name);
    bool appIsEnabled(const char* path);
    // The exception of path as it stands: false when there is none.
    bool findApplication(const char* path, plat::FirewallApplication& found);
    void removeApplication(const char* path);
    // protocols: the bits kProtocolTcp and kProtocolUdp.
    void addPort(long port, int protocols, const char* name);
    bool isPortEnabled(long port, int protocols);
    // The exception of port and protocols as it stands: false when there is
    // none.
    bool findPort(long port, int protocols, plat::FirewallPort& found);
    void removePort(long port, int protocols);
    // Makes the exception of earlier's key hold earlier's name and state
    // again, whether or not it stands now.
    void putBackApplication(const plat::FirewallApplication& earlier);
    void putBackPort(const plat::FirewallPort& earlier);
    bool isEnabled();
    // 1 when the firewall already was in that state, 0 after switching it.
    int enable(bool on);

private:
    void init();
    void release();
    void requireInitialized() const;

    plat::Firewall& firewall_;
    bool initialized_ = false;
    int32_t comResult_;
};

// The firewall's protocol number for protocol bits: both 256 (any), else TCP
// 6, else UDP 17; throws GenericError for none.
int32_t ProtocolFromFlags(int protocols);
