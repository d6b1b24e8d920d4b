#pragma once

#include <cstdint>

#include "utility/array.h"
#include "utility/char_string.h"

class Installer;
class InstallerUI;

// A test that the engine runs while a dialog is shown (running programs,
// attached USB devices). Dialog records hold it through DlgConditionRef.
class DlgCondition {
public:
    virtual ~DlgCondition() = default;
    // Nonzero when the condition holds.
    virtual int Evaluate(Installer* engine, InstallerUI* ui) = 0;
    // Sends text to the front end as one flushed detail line; nothing when
    // either is null.
    virtual void ReportLine(InstallerUI* ui, const char* text);
};

// Counted holder of a DlgCondition shared by several dialog records: the last
// holder to release deletes the condition. Counts are plain ints: holders
// stay on the main thread.
class DlgConditionRef {
public:
    // Holds condition with a counter of 1, or without a counter when
    // noCounter is set (then releasing never deletes it).
    explicit DlgConditionRef(DlgCondition* condition = nullptr, bool noCounter = false);
    DlgConditionRef(const DlgConditionRef& other);
    DlgConditionRef& operator=(const DlgConditionRef& other);
    ~DlgConditionRef() { release(); }

    // Releases, then holds condition with a new counter of 1.
    void attach(DlgCondition* condition);
    // Drops this holder's share; the last share deletes the condition. Both
    // fields are null afterwards.
    void release();
    // Releases, then shares other's condition.
    void assign(const DlgConditionRef& other);

    DlgCondition* get() const { return condition_; }
    // The number of holders sharing the condition; 0 without a counter.
    int holders() const { return counter_ ? *counter_ : 0; }

private:
    DlgCondition* condition_ = nullptr;
    int* counter_ = nullptr;
};

// Status bits of a RunningAppEntry.
enum RunningAppStatus : uint8_t {
    // Shown as running in the details view at the last report.
    kAppListed = 1,
    // Running at the last evaluation.
    kAppRunning = 2,
};

struct RunningAppEntry {
    // The executable's file name.
    CharString name;
    // The folder it must run from; empty for anywhere.
    CharString directory;
    uint8_t status = 0;
};

// Holds while none of its programs runs. The details view lists the running
// ones and is rewritten only when that set changes.
class RunningAppsCondition : public DlgCondition {
public:
    int Evaluate(Installer* engine, InstallerUI* ui) override;

    void AddEntry(const RunningAppEntry& entry) { entries_.append(entry); }
    void ClearEntries() { entries_.resize(0); }
    const PArray<RunningAppEntry>& GetEntries() const { return entries_; }

private:
    PArray<RunningAppEntry> entries_{100};
};

struct UsbDeviceEntry {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // 1: the device must be attached; 0: it must be detached.
    uint8_t mustBeAttached = 0;
};

// Holds while every listed device is attached or detached as its entry asks.
class AttachedUsbCondition : public DlgCondition {
public:
    int Evaluate(Installer* engine, InstallerUI* ui) override;

    void AddDevice(const UsbDeviceEntry& entry) { entries_.append(entry); }
    const PArray<UsbDeviceEntry>& GetDevices() const { return entries_; }

private:
    PArray<UsbDeviceEntry> entries_{100};
};

// The one running-applications condition of the process, shared by every
// "RunningApps" dialog that was entered; empty until the first one is.
extern DlgConditionRef SharedRunningAppsCondition;
