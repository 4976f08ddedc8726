#include "runtime/startup.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QApplication>

#include "db/fatal.h"
#include "platform/system.h"
#include "runtime/dialogs.h"
#include "runtime/look.h"
#include "runtime/password_ui.h"

namespace rt {

namespace {

std::string& ProgramDir() {
    static std::string dir;
    return dir;
}

std::vector<std::function<void()>>& CleanUps() {
    static std::vector<std::function<void()>> routines;
    return routines;
}

// Made by StartUp when no application object exists yet.  Only RunProgram
// deletes it, while main still runs: Qt's own state must outlive it.
QApplication*& OwnApplication() {
    static QApplication* app = nullptr;
    return app;
}

}  // namespace

void StartUp(int& argc, char** argv) {
    if (!QApplication::instance()) OwnApplication() = new QApplication(argc, argv);
    // Windows end only by being destroyed; the message loop ends with the last.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(DefaultFont());

    ProgramDir() = plat::GetProgramDirectory();
    plat::SetCurrentDirectory(ProgramDir());

    DbSetFatalHandler([](const std::string& message) { ShowFatalError(message); });
    DbSetPasswordUi(&PasswordUi());
}

int RunProgram(int& argc, char** argv, const std::function<int()>& entry) {
    StartUp(argc, argv);
    const int result = entry ? entry() : 0;
    // Windows destroyed last are deleted before anything else goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    RunExitCleanUps();
    delete OwnApplication();
    OwnApplication() = nullptr;
    return result;
}

void RegisterExitCleanUp(std::function<void()> cleanUp) {
    if (cleanUp) CleanUps().push_back(std::move(cleanUp));
}

void RunExitCleanUps() {
    auto& routines = CleanUps();
    while (!routines.empty()) {
        std::function<void()> routine = std::move(routines.back());
        routines.pop_back();
        routine();
    }
}

const std::string& ProgramDirectory() {
    return ProgramDir();
}

std::string FatalErrorText(const std::string& message) {
    return std::string("运行时出错!") + "\r\n\r\n" + "错误信息：" + message + "\r\n";
}

void ShowFatalError(const std::string& message) {
    Dialogs().ErrorBox(FatalErrorText(message), "错误");
}

void RuntimeError(const std::string& message) {
    ShowFatalError(message);
    const std::string text = plat::GbkToUtf8Lossy(message);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(nullptr);
    std::_Exit(-1);
}

}  // namespace rt
