/*
 * Runs the work that belongs to one installer page and settles how the whole run ended.
 * RunDialogStep picks the work by the page's name and moves the engine state and the front end's
 * controls around it. The work steps leave their outcome in status_ and failed_, which the last
 * page's SettleRun and ReportRunSucceeded turn into a verdict. A failure of an installation goes
 * through RevertFailedRun, and verdictTold_ divides its effect: before the verdict the
 * installation can still be taken back, after it the failure is only recorded.
 */
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/config_file_change.h"
#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "engine/text_operations.h"
#include "platform/errors.h"
#include "platform/install_lock.h"
#include "utility/list.h"
#include "utility/text.h"

namespace {

constexpr char kRunningAppsReport[] =
    "The installation can not continue, because the processes listed above are running.";

bool NameIs(const DialogDesc& page, const char* name) { return std::strcmp(page.name, name) == 0; }

// These names and the branches of RunWorkStep belong together: its last branch takes whatever the
// others do not name, so a name added only here would run the removal of previous installations.
bool IsWorkStep(const DialogDesc& page) {
    return NameIs(page, "Uninstall") || NameIs(page, "CopyProgress") || NameIs(page, "RevertInstallation") ||
           NameIs(page, "RevertUninstallation");
}

// A hexadecimal id read the way strtoul reads it with a 32-bit unsigned
// long (a number beyond 32 bits saturates), then cut to 16 bits; 0 when
// absent or unreadable.
uint16_t ParseHexId(const char* text) {
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    // The sign is taken off by hand so that the range check below sees the plain magnitude;
    // strtoull would negate in 64 bits.
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    // Also turns away what strtoull would still skip or accept after the sign: "- 5" and "+-5"
    // give 0.
    if (!std::isxdigit(static_cast<unsigned char>(*text))) return 0;
    errno = 0;
    unsigned long long value = std::strtoull(text, nullptr, 16);
    if (errno == ERANGE || value > 0xFFFFFFFFull) return 0xFFFF;
    // "-1" becomes 0xFFFFFFFF and is cut to 0xFFFF, as a 32-bit strtoul would wrap it.
    if (negative) value = 0x100000000ull - value;
    // Only the low 16 bits stay: "12345" gives 0x2345, and "10000" gives 0, which RunUsbStep takes
    // for a missing id.
    return static_cast<uint16_t>(value);
}

void NormalizeDirectoryFieldsOf(Installer& engine, const DialogDesc& page) {
    for (const FieldDesc& field : page.fields) {
        if (field.type != kFieldDirectory) continue;
        std::string value;
        if (engine.GetVariableText(field.variable, value) == -1) continue;
        // The text is changed in place, so it is handed on as a C string, which ends at its NUL
        // even if the std::string is still longer.
        if (NormalizePath(value.data()) > 0) engine.SetVariable(field.variable, value.c_str());
    }
}

}  // namespace

// Returns 1 for PostInstall and for pages flagged kDialogAutoNext, otherwise 0, as it does without
// a front end, when nothing is run. Failures of the work are not in the result but in
// status_.error and the error list.
int Installer::RunDialogStep(int d, int sub, InstallerUI* ui, DialogDesc& page) {
    if (!ui) return 0;
    Log("Setting dialog \"%s\" (%d, %d)", page.name, d, sub);
    // Reset on every entry, so that the answer to an earlier page's condition does not carry over.
    SetVariable(controlVariables_.Get(kRoleDlgCondition), "0");

    bool shown = false;
    // Enables the controls at most once per entry. A branch that sets shown itself also keeps the
    // closing show() from enabling them.
    const auto show = [&] {
        if (shown) return;
        ui->EnableControls(d, sub, 1);
        shown = true;
    };
    const bool busy = (page.flags & kDialogBusy) != 0;
    if (busy) {
        SetState(kStateBusy);
        ui->UpdateNavigation(d, sub);
        show();
    }

    int result = 0;
    if (IsWorkStep(page)) {
        show();
        SetState(kStateInstalling);
        ui->UpdateNavigation(d, sub);
        RunWorkStep(page.name, ui);
        // Set whatever the outcome was; RunWorkStep has put success or failure into status_.error.
        SetState(kStateReady);
        ui->UpdateNavigation(d, sub);
    } else if (NameIs(page, "RegisterApplication")) {
        // Taken before the registration, so that reasonSince tells only of what failed from here
        // on.
        const plat::FailureMark mark;
        // During an uninstall the registration is not even tried: the error is set, but the run is
        // not failed for it.
        status_.error = (uninstallLog_ || !RegisterApplication()) ? 1 : 0;
        // Stays true once an entry was written, even if a later try fails, because RevertFailedRun
        // needs to know that this run wrote one.
        registeredThisRun_ = registeredThisRun_ || status_.error == 0;
        // Without its entry the product could never be uninstalled.
        if (status_.error && !uninstallLog_) {
            std::string reason = mark.reasonSince();
            if (reason.empty()) reason = "its uninstall command or product name cannot be read whole";
            FailInstalledRun(ui, ("ERROR: The uninstall entry could not be written: " + reason).c_str());
        }
        shown = true;
    } else if (NameIs(page, "UnregisterApplication")) {
        // A failed uninstall keeps its entry, from which it is run again.
        if (uninstallLog_ && !UninstallRunFailed()) {
            char name[kLongTextSize];
            status_.error = (GetFullName(name, sizeof name) == 0 && UnregisterApplication(name)) ? 0 : 1;
        }
        shown = true;
    } else if (NameIs(page, "PreUninstall")) {
        show();
        PrepareUninstall(ui, nullptr);
        status_.error = 0;
    } else if (NameIs(page, "PostInstall")) {
        PostInstall(ui);
        status_.error = 0;
        result = 1;
    } else if (NameIs(page, "AttachUSB") || NameIs(page, "DetachUSB")) {
        RunUsbStep(d, sub, ui, page, shown);
    } else if (NameIs(page, "RunningApps")) {
        RunRunningAppsStep(d, sub, ui, page, shown);
    } else if (NameIs(page, "Finish") || NameIs(page, "BadFinish")) {
        // Before the page shows, so that its texts tell a run that failed here.
        SettleRun(ui);
        show();
        // Comes after SettleRun, which may add errors. With any error listed this says nothing and
        // the summary below is printed instead.
        ReportRunSucceeded(ui);
        if (errorList_->GetCount() > 0) {
            char heading[kTextSize];
            KUtils::formatText(heading, sizeof heading,
                               "%s errors summary:", uninstallLog_ ? "Uninstallation" : "Installation");
            errorList_->PrintSummary(ui, heading);
        }
    }

    show();
    // A step that has set another state, such as kStateConditionNotMet, keeps it.
    if (busy && state_ == kStateBusy) {
        SetState(kStateReady);
        ui->UpdateNavigation(d, sub);
    }
    if (page.flags & kDialogAutoNext) result = 1;
    return result;
}

void Installer::RunWorkStep(const char* name, InstallerUI* ui) {
    if (std::strcmp(name, "CopyProgress") == 0) {
        // Done before either run starts, so that the directory variables already hold their
        // normalized form.
        NormalizeDirectoryFields();
        if (uninstallLog_) {
            // Leaves the success text to SettleRun, which shows it only once the lock's file is
            // settled.
            uninstallVerdictAtLastPage_ = true;
            status_.error = Uninstall(ui, nullptr);
            if (status_.error) failed_.uninstallRun = 1;
        } else {
            // Set before the work starts, so that a failure raised from within Install already
            // counts against an installed run in StopInstalledRun.
            installWorkDone_ = true;
            status_.error = Install(ui);
            if (status_.error) failed_.installRun = 1;
        }
    } else if (std::strcmp(name, "RevertInstallation") == 0) {
        status_.error = RevertInstallation(ui);
    } else if (std::strcmp(name, "RevertUninstallation") == 0) {
        status_.error = RevertUninstallation(ui);
    } else {
        // When the call throws, its result is never assigned, so the handler sets the error
        // itself; both ways then meet at the variable below.
        try {
            status_.error = UninstallPreviousInstallations(ui);
        } catch (const GenericError& failure) {
            Log("%s", failure.GetText());
            status_.error = 1;
            ui->AddDetailLine(failure.GetText(), 1);
            errorList_->Add(failure.GetText());
        }
        if (status_.error) SetVariable(controlVariables_.Get(kRoleUninstallError), "1");
    }
}

// Gives the verdict once; entering a last page again changes nothing. An installation is settled
// only if its work was started and did not fail.
void Installer::SettleRun(InstallerUI* ui) {
    if (verdictTold_) return;
    const bool installs = installWorkDone_ && !uninstallLog_;
    // Must come before verdictTold_ is set: afterwards RevertFailedRun would record this failure
    // without taking the installation back.
    if (installs && !InstallRunFailed() && !DeleteKeptNames())
        FailInstalledRun(ui, "ERROR: The names kept beside the files the installation wrote over could not be deleted");
    verdictTold_ = true;
    // Asked again because the step above may just have failed the run. A failed run leaves here
    // without its files being settled.
    if ((installs && InstallRunFailed()) || (uninstallLog_ && UninstallRunFailed())) return;
    if (plat::settleRunFiles() != 0) {
        const char* reason =
            uninstallLog_
                ? "ERROR: The installation lock's file cannot be written: the next run finishes this uninstall"
                : "ERROR: The installation lock's file cannot be written: the next run undoes this installation";
        if (ui) ui->AddDetailLine(reason, 1);
        Log("%s", reason);
        errorList_->Add(reason);
        // Its records stay in the lock's file; all but the configuration
        // file wait there for the next run.
        if (installs) {
            // Set directly, since the verdict is already told and RevertFailedRun would return
            // before reaching this.
            failed_.installRun = 1;
            SetVariable(controlVariables_.Get(kRoleInstallError), "1");
            // Not taken back now: the page tells what is left.
            SetVariable(controlVariables_.Get(kRoleUninstallError), "1");
            PutBackWrittenConfigFile();
        } else if (uninstallLog_) {
            failed_.uninstallRun = 1;
        }
        return;
    }
    // The copy is needed until the settling has succeeded, as the failure path above puts the
    // configuration file back from it.
    if (!configFileCopy_.empty()) DeleteFileUtf8(configFileCopy_.c_str());
    configFileCopy_.clear();
    if (uninstallLog_ && uninstallVerdictAtLastPage_ && ui) ui->SetStatusText(kUninstallSucceeded);
}

// Tries once: the fields are cleared even after a failure, so a second call from another failure
// path does nothing. Clearing the lines also keeps a later report from telling of a file that was
// put back.
void Installer::PutBackWrittenConfigFile() {
    if (writtenConfigFile_.empty()) return;
    const std::string failure = PutBackConfigFile(writtenConfigFile_, configFileCopy_, configFileDigest_);
    if (!failure.empty()) {
        Log("ERROR: %s", failure.c_str());
        errorList_->Add(("ERROR: " + failure).c_str());
    }
    writtenConfigFile_.clear();
    configFileCopy_.clear();
    configFileDigest_.clear();
    configFileLines_.clear();
}

void Installer::ReportRunSucceeded(InstallerUI* ui) {
    // A step that failed without failing the run (errors ignored, an action
    // of a page) is no success either.
    if (!installWorkDone_ || uninstallLog_ || InstallRunFailed() || errorList_->GetCount() > 0) return;
    ui->SetStatusText(kInstallSucceeded);
    // Only the last line asks for a flush: three lines are sent with 0, 0 and 1.
    for (size_t i = 0; i < configFileLines_.size(); ++i)
        ui->AddDetailLine(configFileLines_[i].c_str(), i + 1 == configFileLines_.size() ? 1 : 0);
    configFileLines_.clear();
}

// Unlike StopInstalledRun, this also shows the reason as a detail line and does not check that an
// installation is under way; the caller must know it.
void Installer::FailInstalledRun(InstallerUI* ui, const char* reason) {
    if (ui) ui->AddDetailLine(reason, 1);
    RevertFailedRun(ui, reason);
}

void Installer::StopInstalledRun(InstallerUI* ui, const char* reason) {
    if (installWorkDone_ && !uninstallLog_) RevertFailedRun(ui, reason);
}

// firstError is the error count from before the actions ran, so the entries from there on are
// theirs. With firstError 2 and five errors, entries 2, 3 and 4 are copied.
void Installer::FailPageActions(InstallerUI* ui, const char* actions, int firstError) {
    if (!verdictTold_) {
        // A registry change that failed has failed the run itself.
        if (!InstallRunFailed())
            StopInstalledRun(ui,
                             ("ERROR: The actions <" + std::string(actions) + "> of the installation failed").c_str());
        return;
    }
    const int before = static_cast<int>(failuresAfterVerdict_.size());
    for (int i = firstError; i < errorList_->GetCount(); ++i) failuresAfterVerdict_.push_back(errorList_->At(i));
    // The actions failed without listing an error, so a general text stands in to keep the failure
    // from going untold.
    if (static_cast<int>(failuresAfterVerdict_.size()) == before)
        failuresAfterVerdict_.push_back("ERROR: The actions <" + std::string(actions) + "> failed");
}

void Installer::RevertFailedRun(InstallerUI* ui, const char* reason) {
    Log("%s", reason);
    errorList_->Add(reason);
    // Told its verdict, the run is over: what fails after it is no part of
    // it, and takes nothing back.
    if (verdictTold_) return;
    failed_.installRun = 1;
    // It would only repeat the failure.
    PutBackWrittenConfigFile();
    // Reverted already, or to be left as it is.
    if (failed_.install || (ui && ui->IgnoresErrors())) return;
    // Set before the revert, so that a failure reported while reverting does not start another
    // one.
    failed_.install = 1;
    SetVariable(controlVariables_.Get(kRoleInstallError), "1");
    RevertInstallation(ui);
    // An entry of the same name that this run did not write is an earlier
    // installation's.
    if (!registeredThisRun_) return;
    const EntryOfLog entry = FindEntryOfLog();
    if (entry != EntryOfLog::own && entry != EntryOfLog::unreadable) return;
    char fullName[kLongTextSize] = {};
    if (GetFullName(fullName, sizeof fullName) != 0) return;
    // Only an entry known to be this run's own is removed. An unreadable one is left in place and
    // reported below.
    if (entry == EntryOfLog::own && UnregisterApplication(fullName)) return;
    const std::string message = std::string("FAILED to remove the uninstall entry of ") + fullName;
    Log("ERROR: %s", message.c_str());
    errorList_->Add(message.c_str());
}

// Only a result of 0 rejects the node: a condition with a syntax error evaluates to -1 and so
// counts as holding.
bool Installer::NodeConditionHolds(int node) {
    const char* condition = description_.getAttribute(node, "Condition");
    return !condition || EvaluateCondition(condition) != 0;
}

// Both the entry's own condition and that of its file set must hold. An index outside the list,
// such as -1, means that no set is asked, and an entry without a destination is not chosen.
bool Installer::FileEntryChosen(const FileEntry& entry) {
    if (!entry.dest[0] || (entry.condition[0] && !EvaluateCondition(entry.condition))) return false;
    const bool setListed = entry.fileSet >= 0 && entry.fileSet < fileSets_.getCount();
    return !setListed || !fileSets_[entry.fileSet].condition[0] ||
           EvaluateCondition(fileSets_[entry.fileSet].condition);
}

void Installer::RunUsbStep(int d, int sub, InstallerUI* ui, DialogDesc& page, bool& shown) {
    // The device list is built on the first entry and kept with the page, so the nodes' conditions
    // are not evaluated again on later entries.
    if (!page.dlgCondition.get()) {
        auto* condition = new AttachedUsbCondition();
        const uint8_t mustBeAttached = std::strncmp(page.name, "AttachUSB", kNameSize) == 0 ? 1 : 0;
        PList<int> children(16);
        if (page.node >= 0) description_.getChildren(page.node, &children);
        for (int i = 0; i < children.getCount(); ++i) {
            const int node = *children.getItem(i);
            if (!NodeConditionHolds(node)) continue;
            if (KUtils::compareTextNoCase(description_.getNode(node)->getName(), "TestUsb") != 0) continue;
            UsbDeviceEntry entry;
            entry.vendorId = ParseHexId(description_.getAttribute(node, "VID"));
            entry.productId = ParseHexId(description_.getAttribute(node, "PID"));
            entry.mustBeAttached = mustBeAttached;
            if (entry.vendorId && entry.productId) condition->AddDevice(entry);
        }
        page.dlgCondition.attach(condition);
    }
    if (!page.dlgCondition.get()->Evaluate(this, ui)) {
        Log("Found an attached USB device to the computer");
        if (!shown) ui->EnableControls(d, sub, 1);
        SetState(kStateConditionNotMet);
        ui->UpdateNavigation(d, sub);
    }
    // Set in both outcomes: when the condition is met, the controls are not enabled by this step
    // nor by the caller's closing show().
    shown = true;
}

void Installer::RunRunningAppsStep(int d, int sub, InstallerUI* ui, DialogDesc& page, bool& shown) {
    if (!SharedRunningAppsCondition.get()) SharedRunningAppsCondition.attach(new RunningAppsCondition());
    auto* condition = static_cast<RunningAppsCondition*>(SharedRunningAppsCondition.get());
    // The condition object is shared between pages, so its entries are rebuilt on each entry, with
    // conditions and directories evaluated afresh.
    condition->ClearEntries();

    PList<int> children(16);
    if (page.node >= 0) description_.getChildren(page.node, &children);
    // Children run in document order, and all terminations and actions are over before the
    // condition is evaluated, so an application they ended is no longer found.
    for (int i = 0; i < children.getCount(); ++i) {
        const int node = *children.getItem(i);
        if (!NodeConditionHolds(node)) continue;
        const char* tag = description_.getNode(node)->getName();
        const char* text = description_.getNode(node)->getText();
        if (KUtils::compareTextNoCase(tag, "TerminateApp") == 0) {
            const int service = KUtils::compareTextNoCase(description_.getAttribute(node, "Service"), "true") == 0;
            TerminateApp(text, service);
        } else if (KUtils::compareTextNoCase(tag, "TerminateSequence") == 0) {
            if (text && *text) RunActions(ui, text);
        } else if (KUtils::compareTextNoCase(tag, "TestApp") == 0) {
            RunningAppEntry entry;
            entry.name = text ? text : "";
            if (const char* directory = description_.getAttribute(node, "Directory")) {
                char expanded[kPathSize];
                ExpandVariables(directory, expanded, sizeof expanded);
                entry.directory = expanded;
            }
            condition->AddEntry(entry);
        }
    }

    if (!condition->Evaluate(this, ui)) {
        if (!ui->IsGraphical()) condition->ReportLine(ui, kRunningAppsReport);
        Log("Running applications found");
        if (!shown) ui->EnableControls(d, sub, 1);
        SetState(kStateConditionNotMet);
        ui->UpdateNavigation(d, sub);
    }
    shown = true;
    // Hands the page the shared condition, so that later evaluations of the page use the entries
    // gathered here.
    page.dlgCondition.assign(SharedRunningAppsCondition);
}

void Installer::NormalizeDirectoryFields() {
    for (const DialogDesc& dialog : dialogs_) {
        NormalizeDirectoryFieldsOf(*this, dialog);
        for (const DialogDesc& subDialog : dialog.subDialogs) NormalizeDirectoryFieldsOf(*this, subDialog);
    }
}
