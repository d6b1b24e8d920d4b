/*
 * Adds, looks up, puts back and removes firewall exceptions for programs and ports, and switches
 * the firewall itself on or off. Construction starts COM and works down from the manager to the
 * local policy and its current profile; the later calls need that chain, so they first check that
 * it was completed. Each exception method then fetches the list it works on, of applications or of
 * open ports, before it searches or changes it. Negative results from the platform layer become
 * exceptions, except where a missing entry is an acceptable answer. Entries are filled in
 * completely before they are added.
 */
#include "operations/windows/firewall_operations.h"

#include "engine/errors.h"
#include "engine/records.h"
#include "platform/firewall.h"
#include "platform/platform.h"

int32_t ProtocolFromFlags(int protocols) {
    // The test for both bits has to come first: with TCP and UDP both set, the next line would
    // match as well and give 6 instead of 256, so UDP would be lost.
    if (protocols == (kProtocolTcp | kProtocolUdp)) return plat::kFirewallProtocolAny;
    if (protocols & kProtocolTcp) return plat::kFirewallProtocolTcp;
    if (protocols & kProtocolUdp) return plat::kFirewallProtocolUdp;
    // No usable bit is an error rather than a default, so a caller that passes 0 gets an exception
    // before a port is looked up, added or removed.
    throw GenericError("Invalid firewall protocol or none specified!");
}

// comResult_ starts as a failure code so that release() has nothing to stop until startApartment()
// has succeeded. The flag is set last, once init() has returned without throwing.
FirewallOperations::FirewallOperations() : firewall_(plat::current().firewall()), comResult_(plat::kHresultFail) {
    init();
    initialized_ = true;
}

// Runs only for an object whose constructor finished; after a failed init() the language calls no
// destructor, which is why init() cleans up after itself.
FirewallOperations::~FirewallOperations() {
    if (initialized_) release();
}

void FirewallOperations::init() {
    try {
        // Kept in the member rather than a local, because release() decides from it whether this
        // object has an apartment to stop.
        comResult_ = firewall_.startApartment();
        // The changed-mode answer means that the thread already runs COM under another threading
        // model. The firewall can still be used then, but this object started nothing; the code
        // stays negative, so release() leaves that apartment alone.
        if (comResult_ < 0 && comResult_ != plat::kHresultChangedMode) {
            throw NonFatalError(
                "COM Interface initialization failed (Firewall service stopped/unaccessible)! Error(%d)", comResult_);
        }
        // The order is fixed: the policy is obtained from the manager and the profile from the
        // policy. Failing to start COM or to create the manager counts as the firewall being out
        // of reach, hence NonFatalError; later failures are GenericError.
        int32_t result = firewall_.createManager();
        if (result < 0) {
            throw NonFatalError("CoCreateInstance failed (Firewall service stopped/unaccessible)! Error(%d)", result);
        }
        result = firewall_.getLocalPolicy();
        if (result < 0) throw GenericError("Getting Local policy failed! Error(%d)", result);
        result = firewall_.getCurrentProfile();
        if (result < 0) throw GenericError("Getting Current profile failed! Error(%d)", result);
    } catch (const GenericError&) {
        // The apartment has to be stopped here, since the destructor will not run when the
        // exception leaves the constructor.
        release();
        throw;
    }
}

void FirewallOperations::release() {
    // Positive results count as started too: COM answers 1 when the thread was already initialized
    // in the same mode, and that call also needs its matching stop.
    if (comResult_ >= 0) {
        firewall_.stopApartment();
        // A second call finds a negative value and does nothing, so the apartment is stopped at
        // most once for each start.
        comResult_ = -1;
    }
}

void FirewallOperations::requireInitialized() const {
    if (!initialized_) throw GenericError("Firewall Operations is not properly initialized!");
}

void FirewallOperations::addApplication(const char* path, const char* name) {
    requireInitialized();
    if (!path || !name) throw GenericError("Invalid input arguments - FirewallOperations::addApplication()");
    // An exception that is already switched on is left exactly as it is, even if its name differs
    // from the one given. One that exists but is switched off does not stop here and is added
    // anew.
    if (appIsEnabled(path)) return;
    int32_t result = firewall_.getAuthorizedApplications();
    if (result < 0) throw GenericError("Getting Authorized Applications failed! Error(%d)", result);
    plat::FirewallApplication application;
    result = firewall_.createApplication(application);
    if (result < 0) throw GenericError("CoCreateInstance failed for adding new application! Error(%d)", result);
    result = firewall_.putApplicationImageFileName(application, path);
    if (result < 0) throw GenericError("Putting process image file name failed! Error(%d)", result);
    result = firewall_.putApplicationName(application, name);
    if (result < 0) throw GenericError("Putting application name failed! Error(%d)", result);
    if (firewall_.addApplication(application) < 0) throw GenericError("Adding the application %s failed!", name);
}

// False covers two cases: no exception for the path, and one that is present but switched off. Use
// findApplication() where the difference matters.
bool FirewallOperations::appIsEnabled(const char* path) {
    requireInitialized();
    if (!path) throw GenericError("Invalid input arguments - FirewallOperations::appIsEnabled()");
    int32_t result = firewall_.getAuthorizedApplications();
    if (result < 0) throw GenericError("Getting Authorized Applications failed! Error(%d)", result);
    plat::FirewallApplication application;
    // Any failed lookup counts as not enabled here, so addApplication() goes on to add;
    // findApplication() accepts only the not-found code as absence.
    if (firewall_.findApplication(path, application) < 0) return false;
    bool enabled = false;
    result = firewall_.getApplicationEnabled(application, enabled);
    if (result < 0) throw GenericError("Getting Application Enabled call failed! Error(%d)", result);
    return enabled;
}

bool FirewallOperations::findApplication(const char* path, plat::FirewallApplication& found) {
    requireInitialized();
    if (!path) throw GenericError("Invalid input arguments - FirewallOperations::findApplication()");
    int32_t result = firewall_.getAuthorizedApplications();
    if (result < 0) throw GenericError("Getting Authorized Applications failed! Error(%d)", result);
    // Only an answer that there is none is taken as none: an exception that
    // stands must never be recorded as added.
    result = firewall_.findApplication(path, found);
    if (result == plat::kFirewallNotFound) return false;
    if (result < 0) throw GenericError("Looking up the application %s failed! Error(%d)", path, result);
    return true;
}

void FirewallOperations::putBackApplication(const plat::FirewallApplication& earlier) {
    requireInitialized();
    int32_t result = firewall_.getAuthorizedApplications();
    if (result < 0) throw GenericError("Getting Authorized Applications failed! Error(%d)", result);
    plat::FirewallApplication application;
    result = firewall_.createApplication(application);
    if (result < 0) throw GenericError("CoCreateInstance failed for putting back an application! Error(%d)", result);
    result = firewall_.putApplicationImageFileName(application, earlier.imageFileName);
    if (result < 0) throw GenericError("Putting process image file name failed! Error(%d)", result);
    result = firewall_.putApplicationName(application, earlier.name);
    if (result < 0) throw GenericError("Putting application name failed! Error(%d)", result);
    // The state is set on the entry itself and must be in place before the add, or an exception
    // that was off would not be put back as off.
    application.enabled = earlier.enabled;
    // Adding replaces the exception of that path.
    if (firewall_.addApplication(application) < 0)
        throw GenericError("Putting back the application %s failed!", earlier.imageFileName.c_str());
}

void FirewallOperations::removeApplication(const char* path) {
    requireInitialized();
    if (!path) throw GenericError("Invalid input arguments - FirewallOperations::removeApplication()");
    if (firewall_.getAuthorizedApplications() < 0) throw GenericError("Getting Authorized Applications failed!");
    // One gone already has nothing left to remove, as an uninstall run
    // again after a failure finds it.
    const int32_t result = firewall_.removeApplication(path);
    if (result < 0 && result != plat::kFirewallNotFound) throw GenericError("Removing application %s", path);
}

// Both protocol bits make one rule with protocol 256, not a TCP rule and a UDP rule. The port's
// range is not checked here, so callers must do that first.
void FirewallOperations::addPort(long port, int protocols, const char* name) {
    requireInitialized();
    if (!name) throw GenericError("Invalid input arguments - FirewallOperations::addPort()");
    // This also rejects a call without a protocol, because the lookup converts the bits and throws
    // before a new entry is created.
    if (isPortEnabled(port, protocols)) return;
    int32_t result = firewall_.getGloballyOpenPorts();
    if (result < 0) throw GenericError("Getting globally open ports failed! Error(%d)", result);
    plat::FirewallPort entry;
    result = firewall_.createPort(entry);
    if (result < 0) throw GenericError("CoCreateInstance failed for creating new port! Error(%d)", result);
    result = firewall_.putPortNumber(entry, static_cast<int32_t>(port));
    if (result < 0) throw GenericError("Putting port failed for port %d! Error(%d)", static_cast<int>(port), result);
    result = firewall_.putPortProtocol(entry, ProtocolFromFlags(protocols));
    if (result < 0) throw GenericError("Putting protocol failed for port %ld! Error(%d)", port, result);
    result = firewall_.putPortName(entry, name);
    if (result < 0) throw GenericError("Putting name to port rule failed! Error(%d)", result);
    result = firewall_.addPort(entry);
    if (result < 0) throw GenericError("Adding the port %d failed! Error(%d)", static_cast<int>(port), result);
}

bool FirewallOperations::isPortEnabled(long port, int protocols) {
    requireInitialized();
    int32_t result = firewall_.getGloballyOpenPorts();
    if (result < 0) throw GenericError("Getting Globally opened ports failed! Error(%d)", result);
    plat::FirewallPort entry;
    if (firewall_.findPort(static_cast<int32_t>(port), ProtocolFromFlags(protocols), entry) < 0) return false;
    bool enabled = false;
    result = firewall_.getPortEnabled(entry, enabled);
    if (result < 0) throw GenericError("Retrieving enabled status for port failed! Error(%d)", result);
    return enabled;
}

// Fills found whether the rule is on or off, so a caller can keep its name and state before
// addPort() replaces it and hand them to putBackPort() later.
bool FirewallOperations::findPort(long port, int protocols, plat::FirewallPort& found) {
    requireInitialized();
    int32_t result = firewall_.getGloballyOpenPorts();
    if (result < 0) throw GenericError("Getting Globally opened ports failed! Error(%d)", result);
    result = firewall_.findPort(static_cast<int32_t>(port), ProtocolFromFlags(protocols), found);
    if (result == plat::kFirewallNotFound) return false;
    if (result < 0) throw GenericError("Looking up the port %ld failed! Error(%d)", port, result);
    return true;
}

void FirewallOperations::putBackPort(const plat::FirewallPort& earlier) {
    requireInitialized();
    int32_t result = firewall_.getGloballyOpenPorts();
    if (result < 0) throw GenericError("Getting globally open ports failed! Error(%d)", result);
    plat::FirewallPort entry;
    result = firewall_.createPort(entry);
    if (result < 0) throw GenericError("CoCreateInstance failed for putting back a port! Error(%d)", result);
    result = firewall_.putPortNumber(entry, earlier.port);
    if (result < 0) throw GenericError("Putting port failed for port %d! Error(%d)", earlier.port, result);
    // The earlier entry already holds the firewall's own number, such as 6 for TCP, so it must not
    // go through ProtocolFromFlags(), which expects bits.
    result = firewall_.putPortProtocol(entry, earlier.protocol);
    if (result < 0) throw GenericError("Putting protocol failed for port %d! Error(%d)", earlier.port, result);
    result = firewall_.putPortName(entry, earlier.name);
    if (result < 0) throw GenericError("Putting name to port rule failed! Error(%d)", result);
    entry.enabled = earlier.enabled;
    // Adding replaces the rule of that port and protocol.
    result = firewall_.addPort(entry);
    if (result < 0) throw GenericError("Putting back the port %d failed! Error(%d)", earlier.port, result);
}

void FirewallOperations::removePort(long port, int protocols) {
    requireInitialized();
    int32_t result = firewall_.getGloballyOpenPorts();
    if (result < 0) throw GenericError("Getting globally open ports failed! Error(%d)", result);
    result = firewall_.removePort(static_cast<int32_t>(port), ProtocolFromFlags(protocols));
    // A rule that is already gone counts as removed, so repeating a removal succeeds.
    if (result < 0 && result != plat::kFirewallNotFound)
        throw GenericError("Removing port %ld! Error (%d)", port, result);
}

bool FirewallOperations::isEnabled() {
    requireInitialized();
    bool enabled = false;
    const int32_t result = firewall_.getFirewallEnabled(enabled);
    if (result < 0) throw GenericError("Firewall Enabled query failed! Error(%d)", result);
    return enabled;
}

int FirewallOperations::enable(bool on) {
    // isEnabled() also makes the initialization check, and it throws if the state cannot be read,
    // so the switch is never set without knowing the state before.
    if (isEnabled() == on) return 1;
    const int32_t result = firewall_.putFirewallEnabled(on);
    if (result < 0) throw GenericError("Firewall Enable call failed! Error(%d)", result);
    return 0;
}
