#pragma once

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
