// Shared ground of the window runtime tests: the application object made by
// the runtime's start-up, a scripted dialog service that turns fatal errors
// into exceptions, and helpers that let queued work run.
#pragma once

#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "runtime/dialogs.h"
#include "runtime/events.h"
#include "runtime/scripted_dialogs.h"
#include "runtime/startup.h"
#include "runtime/window.h"

namespace rttest {

inline rt::ScriptedDialogs& Script() {
    static rt::ScriptedDialogs script;
    return script;
}

// Resets the scripted service and the handler registry.
inline void ResetScript() {
    rt::ScriptedDialogs& s = Script();
    s = rt::ScriptedDialogs();
    rt::SetDialogService(&s);
    rt::ClearHandlers();
}

class RuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "runtime_tests";
        static char* argv[] = {name, nullptr};
        rt::StartUp(argc, argv);
        ResetScript();
    }
};

// Lets posted events and zero timers run.
inline void Pump(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Waits (pumping events) until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Destroys every window left by a test and lets the destruction happen.
inline void DestroyAllWindows() {
    for (rt::Window* w : rt::Windows()) w->Destroy();
    WaitFor([] { return rt::WindowCount() == 0; });
    Pump(2);
}

}  // namespace rttest
