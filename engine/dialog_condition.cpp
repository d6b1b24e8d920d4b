#include "engine/dialog_condition.h"

#include <new>

#include "engine/installer_ui.h"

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
    if (counter_ == other.counter_ && condition_ == other.condition_) return;
    release();
    condition_ = other.condition_;
    counter_ = other.counter_;
    if (counter_) ++*counter_;
}
