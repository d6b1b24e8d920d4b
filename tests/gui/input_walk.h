#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wx/evtloop.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include "tests/gui/window_harness.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace guitest {

// A walk through the window of a run by real input: its steps are taken in
// order on a timer, each once its condition holds. A step's condition is the
// visible effect of the step before (the next page, a field's new value), and
// the walk's end is the window closing after the last step. A walk that
// waits longer than its step limit for either has stalled: the test fails,
// naming the step, with a picture of the display, and the window is closed
// so that the run ends.
class InputWalk : public wxTimer {
public:
    // The step limit: far beyond what any step waits for, the install of a
    // run included, on a busy machine under the sanitizers.
    static constexpr long kStepLimitMs = 30000;
    static constexpr int kTickMs = 10;

    struct Step {
        std::string name;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    // name: the walk's, in the picture's file name.
    explicit InputWalk(std::string name) : name_(std::move(name)) {}

    void Add(const std::string& name, std::function<bool()> ready, std::function<void()> act) {
        steps_.push_back({name, std::move(ready), std::move(act)});
    }
    // How long a step's condition must hold before it acts, so that the
    // display has drawn the page for a screenshot.
    void SetSettleTime(long milliseconds) { settleMs_ = milliseconds; }
    // Whether steps may act while the engine keeps the window alive from
    // within its work (a nested event loop yielding).
    void SetActsWhileYielding(bool acts) { actsWhileYielding_ = acts; }
    void SetStepLimit(long milliseconds) { stepLimitMs_ = milliseconds; }

    void Begin() {
        waited_.Start();
        Start(kTickMs);
    }
    bool Done() const { return next_ >= steps_.size(); }
    size_t StepsTaken() const { return next_; }

    void Notify() override {
        const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        if (!actsWhileYielding_ && loop && loop->IsYielding()) return;
        if (Done()) return WatchTheEnd();
        Step& step = steps_[next_];
        if (!step.ready()) {
            settling_ = false;
            if (waited_.Time() > stepLimitMs_) Stall("the walk got stuck before the step \"" + step.name + "\"");
            return;
        }
        if (!settling_) {
            settling_ = true;
            readyFor_.Start();
        }
        if (readyFor_.Time() < settleMs_) return;
        settling_ = false;
        ++next_;
        waited_.Start();
        step.act();
    }

private:
    static MainFrame* Window() { return ActiveWxGUI ? ActiveWxGUI->GetMainFrame() : nullptr; }

    void WatchTheEnd() {
        MainFrame* window = Window();
        if (!window || window->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(window)) return Stop();
        if (waited_.Time() > stepLimitMs_)
            Stall("the window stayed open after the last step, \"" + steps_.back().name + "\"");
    }

    void Stall(const std::string& what) {
        Stop();
        ADD_FAILURE() << what << " for " << stepLimitMs_ / 1000.0
                      << " s; the display then: " << SaveDisplayForReport("stalled-" + name_);
        if (MainFrame* window = Window()) window->Destroy();
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->ScheduleExit();
    }

    std::string name_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    wxStopWatch waited_;
    long stepLimitMs_ = kStepLimitMs;
    long settleMs_ = 0;
    bool settling_ = false;
    wxStopWatch readyFor_;
    bool actsWhileYielding_ = true;
};

}  // namespace guitest
