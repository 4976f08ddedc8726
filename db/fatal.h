// Fatal run-time errors end the program: the handler shows the message and
// ends the process with exit code -1.  Until the window runtime installs its
// own handler, the message goes to standard error.
#pragma once

#include <functional>
#include <string>

using DbFatalHandler = std::function<void(const std::string& message)>;

// Installs a handler; answers the one installed before.  A handler that
// returns (tests may throw instead) still ends the process.
DbFatalHandler DbSetFatalHandler(DbFatalHandler handler);
[[noreturn]] void DbFatalError(const std::string& message);
