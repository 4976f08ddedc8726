/*
 * Keeps one process-wide handler, passes it the fatal message, then prints the message and ends
 * the process.
 */
#include "db/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "platform/system.h"

namespace {

DbFatalHandler& Handler() {
    static DbFatalHandler handler;
    return handler;
}

}  // namespace

DbFatalHandler DbSetFatalHandler(DbFatalHandler handler) {
    DbFatalHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

void DbFatalError(const std::string& message) {
    if (Handler()) Handler()(message);
    std::string text = plat::GbkToUtf8Lossy(message);
    std::fprintf(stderr, "%s\n", text.c_str());
    // _Exit runs no atexit handlers or static destructors, so the text is flushed first.
    std::fflush(stderr);
    std::_Exit(-1);
}
