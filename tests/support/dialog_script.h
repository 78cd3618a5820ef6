// Scripted steps run inside a modal dialog's loop (DialogBoxParamA): each step runs
// once the dialog is up and the message queue has been empty for a few turns, that
// is once every click, key and posted notification of the step before has played
// out. A dialog that never settles, or that is still open when the script has ended,
// is a test failure and is closed, so that a broken dialog cannot hang the tests.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

#include <windows.h>

class DialogScript {
 public:
  using Step = std::function<void(HWND dialog)>;

  // `window` answers the dialog's window while it is shown, else null.
  DialogScript(std::function<HWND()> window, std::vector<Step> steps)
      : window_(std::move(window)), steps_(std::move(steps)) {
    Arm();
  }

  size_t StepsRun() const { return next_; }

 private:
  // Timers are bound to context_, so none outlives the script.
  void Arm() {
    QTimer::singleShot(0, &context_, [this] { Poll(); });
  }
  void Poll() {
    HWND window = window_();
    MSG pending;
    const bool busy = window == nullptr || PeekMessageA(&pending, nullptr, 0, 0, PM_NOREMOVE);
    if (busy || ++idlePolls_ < 3) {
      if (busy) idlePolls_ = 0;
      if (++polls_ > 20000) {
        ADD_FAILURE() << "the dialog never settled after step " << next_;
        if (window != nullptr) EndDialog(window, -2);
        return;
      }
      Arm();
      return;
    }
    idlePolls_ = 0;
    polls_ = 0;
    if (next_ < steps_.size()) {
      steps_[next_++](window);
      Arm();
    } else if (++closingPolls_ > 200) {
      ADD_FAILURE() << "the script ended with the dialog still open";
      EndDialog(window, -3);
    } else {
      Arm();
    }
  }

  QObject context_;
  std::function<HWND()> window_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  int polls_ = 0;
  int idlePolls_ = 0;
  int closingPolls_ = 0;
};
