// Start-up and end of the program, and fatal run-time errors.
#pragma once

#include <functional>
#include <string>

namespace rt {

// Prepares the process: creates the application object (once), records the
// program directory and makes it the current directory, sets the default
// GUI font, installs the engine's fatal-error handler and the password
// dialog.  Safe to call more than once.
void StartUp(int& argc, char** argv);

// StartUp, then the application's entry routine, then the exit clean-ups;
// answers the entry routine's result as the process exit code.
int RunProgram(int& argc, char** argv, const std::function<int()>& entry);

// A routine that runs once when the program ends, after the message loop.
void RegisterExitCleanUp(std::function<void()> cleanUp);
// Runs the registered clean-ups (each once, latest first).
void RunExitCleanUps();

// The program directory as recorded at start-up, without a trailing separator.
const std::string& ProgramDirectory();

// The text of the fatal-error box for a message.
std::string FatalErrorText(const std::string& message);
// Shows the fatal-error box (titled "错误", error icon) through the dialog service.
void ShowFatalError(const std::string& message);
// Shows the fatal-error box and ends the process with exit code -1.
[[noreturn]] void RuntimeError(const std::string& message);

}  // namespace rt
