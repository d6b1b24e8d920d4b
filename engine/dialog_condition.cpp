/*
 * Tests for running programs and attached USB devices, and counts the holders that share one
 * condition object. Copying or assigning a holder goes through assign, which gives up the old
 * share before taking the new one. Both tests return 1 when the condition holds and 0 when it
 * fails.
 */
#include "engine/dialog_condition.h"

#include <new>

#include "engine/installer.h"
#include "engine/installer_ui.h"

DlgConditionRef SharedRunningAppsCondition(nullptr, true);

void DlgCondition::ReportLine(InstallerUI* ui, const char* text) {
    if (!ui || !text) return;
    ui->AddDetailLine(text, 1);
}

DlgConditionRef::DlgConditionRef(DlgCondition* condition, bool noCounter) : condition_(condition) {
    if (!noCounter) counter_ = new (std::nothrow) int(1);
}

DlgConditionRef::DlgConditionRef(const DlgConditionRef& other) { assign(other); }

DlgConditionRef& DlgConditionRef::operator=(const DlgConditionRef& other) {
    if (this != &other) assign(other);
    return *this;
}

void DlgConditionRef::attach(DlgCondition* condition) {
    release();
    condition_ = condition;
    counter_ = new (std::nothrow) int(1);
}

void DlgConditionRef::release() {
    if (counter_ && --*counter_ <= 0) {
        delete condition_;
        delete counter_;
    }
    condition_ = nullptr;
    counter_ = nullptr;
}

void DlgConditionRef::assign(const DlgConditionRef& other) {
    // Equal fields mean nothing has to change. Going on with the holder itself and a count of 1
    // would delete the condition before taking it again.
    if (counter_ == other.counter_ && condition_ == other.condition_) return;
    release();
    condition_ = other.condition_;
    counter_ = other.counter_;
    if (counter_) ++*counter_;
}

int RunningAppsCondition::Evaluate(Installer* engine, InstallerUI* ui) {
    if (!engine || !ui) return 1;
    int result = 1;
    bool changed = false;
    for (RunningAppEntry& entry : entries_) {
        const char* directory = entry.directory.isEmpty() ? nullptr : entry.directory.c_str();
        const bool running = engine->isAppRunning(entry.name.c_str(), directory) != 0;
        if (running) {
            entry.status |= kAppRunning;
            result = 0;
        } else {
            entry.status &= static_cast<uint8_t>(~kAppRunning);
        }
        // The listed bit still tells what the last report showed, so a program that started or
        // ended since then makes the two differ.
        if (((entry.status & kAppListed) != 0) != running) changed = true;
    }
    if (!changed) return result;

    ui->ClearDetails();
    for (RunningAppEntry& entry : entries_) {
        entry.status &= static_cast<uint8_t>(~kAppListed);
        if (!(entry.status & kAppRunning)) continue;
        ui->AddDetailLine(entry.name.c_str(), 0);
        entry.status |= kAppListed;
    }
    ui->AddDetailLine(nullptr, 1);
    return result;
}

int AttachedUsbCondition::Evaluate(Installer* engine, InstallerUI*) {
    if (!engine) return 1;
    for (const UsbDeviceEntry& entry : entries_) {
        // With mustBeAttached 0 and a count of 2, present is true against false, so the condition
        // fails. An empty list holds.
        const bool present = engine->CountUsbDevices(entry.vendorId, entry.productId) != 0;
        if (present != (entry.mustBeAttached != 0)) return 0;
    }
    return 1;
}
