/*
 * Wraps the Linux firewall so that a test can make one chosen call fail and see how the calling
 * code copes. Nearly every override goes through failsOr, which asks fails whether this is the
 * call to refuse and otherwise forwards to the real firewall. A test sets the failure with
 * failCall, runs the code, then checks fired and openApartments. FailingFirewallPlatform carries
 * the wrapper into code that takes a plat::Platform.
 */
#pragma once

#include <string>

#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/platform.h"

// The Linux firewall store with one call that fails: the nth call (from 1)
// of the name given answers the HRESULT given. It also counts the apartments
// started and stopped, which must balance.
class FailingFirewall : public plat::Firewall {
public:
    // Holds one failure at a time: a new call replaces the last one and starts counting afresh,
    // but leaves openApartments_ as it is. The name must match the method's exactly, and result
    // must differ from kHresultOk, since fails uses that value for "let it pass".
    void failCall(const std::string& call, int32_t result, int nth = 1) {
        failingCall_ = call;
        result_ = result;
        nth_ = nth;
        calls_ = 0;
        fired_ = false;
    }
    // Worth checking in each test: it stays false when the code never reached the nth call or the
    // name was misspelled.
    bool fired() const { return fired_; }
    // 0 when starts and stops balance, negative when there were more stops.
    int openApartments() const { return openApartments_; }

    int32_t startApartment() override {
        // A refused start returns before the count goes up, so code that still stops the apartment
        // afterwards shows as -1.
        if (const int32_t result = fails("startApartment")) return result;
        ++openApartments_;
        return real().startApartment();
    }
    // Returns nothing, so it has no failure to give and cannot be chosen in failCall.
    void stopApartment() override {
        --openApartments_;
        real().stopApartment();
    }
    int32_t createManager() override {
        return failsOr("createManager", [&] { return real().createManager(); });
    }
    int32_t getLocalPolicy() override {
        return failsOr("getLocalPolicy", [&] { return real().getLocalPolicy(); });
    }
    int32_t getCurrentProfile() override {
        return failsOr("getCurrentProfile", [&] { return real().getCurrentProfile(); });
    }
    int32_t getFirewallEnabled(bool& enabled) override {
        // On a chosen failure the real call is not made, so enabled keeps the value the caller
        // gave it. The same holds for the other output parameters below.
        return failsOr("getFirewallEnabled", [&] { return real().getFirewallEnabled(enabled); });
    }
    int32_t putFirewallEnabled(bool enabled) override {
        return failsOr("putFirewallEnabled", [&] { return real().putFirewallEnabled(enabled); });
    }
    int32_t getAuthorizedApplications() override {
        return failsOr("getAuthorizedApplications", [&] { return real().getAuthorizedApplications(); });
    }
    int32_t findApplication(const std::string& path, plat::FirewallApplication& application) override {
        return failsOr("findApplication", [&] { return real().findApplication(path, application); });
    }
    int32_t getApplicationEnabled(const plat::FirewallApplication& application, bool& enabled) override {
        return failsOr("getApplicationEnabled", [&] { return real().getApplicationEnabled(application, enabled); });
    }
    int32_t createApplication(plat::FirewallApplication& application) override {
        return failsOr("createApplication", [&] { return real().createApplication(application); });
    }
    int32_t putApplicationImageFileName(plat::FirewallApplication& application, const std::string& path) override {
        return failsOr("putApplicationImageFileName",
                       [&] { return real().putApplicationImageFileName(application, path); });
    }
    int32_t putApplicationName(plat::FirewallApplication& application, const std::string& name) override {
        return failsOr("putApplicationName", [&] { return real().putApplicationName(application, name); });
    }
    int32_t addApplication(const plat::FirewallApplication& application) override {
        // A refused add or remove never reaches the store, which stays as it was before the call.
        return failsOr("addApplication", [&] { return real().addApplication(application); });
    }
    int32_t removeApplication(const std::string& path) override {
        return failsOr("removeApplication", [&] { return real().removeApplication(path); });
    }
    int32_t getGloballyOpenPorts() override {
        return failsOr("getGloballyOpenPorts", [&] { return real().getGloballyOpenPorts(); });
    }
    int32_t findPort(int32_t port, int32_t protocol, plat::FirewallPort& entry) override {
        return failsOr("findPort", [&] { return real().findPort(port, protocol, entry); });
    }
    int32_t getPortEnabled(const plat::FirewallPort& entry, bool& enabled) override {
        return failsOr("getPortEnabled", [&] { return real().getPortEnabled(entry, enabled); });
    }
    int32_t createPort(plat::FirewallPort& entry) override {
        return failsOr("createPort", [&] { return real().createPort(entry); });
    }
    int32_t putPortNumber(plat::FirewallPort& entry, int32_t port) override {
        return failsOr("putPortNumber", [&] { return real().putPortNumber(entry, port); });
    }
    int32_t putPortProtocol(plat::FirewallPort& entry, int32_t protocol) override {
        return failsOr("putPortProtocol", [&] { return real().putPortProtocol(entry, protocol); });
    }
    int32_t putPortName(plat::FirewallPort& entry, const std::string& name) override {
        return failsOr("putPortName", [&] { return real().putPortName(entry, name); });
    }
    int32_t addPort(const plat::FirewallPort& entry) override {
        return failsOr("addPort", [&] { return real().addPort(entry); });
    }
    int32_t removePort(int32_t port, int32_t protocol) override {
        return failsOr("removePort", [&] { return real().removePort(port, protocol); });
    }

private:
    // Calls that pass act on the Linux firewall itself; this class keeps no rules of its own.
    static plat::Firewall& real() { return plat::linuxFirewall(); }

    int32_t fails(const char* call) {
        // The order matters: calls_ goes up only when the name matches, so other calls do not use
        // up the count. With nth 2, the first matching call passes, the second fails and the third
        // passes again, as the count equals nth just once.
        if (call != failingCall_ || ++calls_ != nth_) return plat::kHresultOk;
        fired_ = true;
        return result_;
    }
    template <typename Call>
    int32_t failsOr(const char* call, Call&& pass) {
        // Any nonzero result counts as a failure and skips pass. Otherwise pass runs at once,
        // before the caller returns, so the lambdas can capture their arguments by reference.
        if (const int32_t result = fails(call)) return result;
        return pass();
    }

    std::string failingCall_;
    int32_t result_ = plat::kHresultOk;
    int nth_ = 1;
    int calls_ = 0;
    bool fired_ = false;
    // Kept across failCall, so it covers the object's whole life.
    int openApartments_ = 0;
};

// The Linux platform with a FailingFirewall.
class FailingFirewallPlatform : public plat::Platform {
public:
    // Files are the Linux platform's own, so only firewall calls can be made to fail here.
    plat::Files& files() override { return plat::linuxPlatform().files(); }
    plat::Firewall& firewall() override { return firewall_; }
    // The same object that firewall() returns, but with its own type, so that a test can reach
    // failCall and the counters.
    FailingFirewall& failing() { return firewall_; }

private:
    FailingFirewall firewall_;
};
