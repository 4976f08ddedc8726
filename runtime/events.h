// Event handlers by name.  The application registers its handlers under the
// names that the window definitions bind; the runtime looks the name up each
// time an event is delivered (always on the GUI thread).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/form_def.h"

namespace rt {

class Window;
class Unit;

// Key-state bits of mouse and wheel events (as the MK_ flags).
inline constexpr int kKeyLeftButton = 0x01;
inline constexpr int kKeyRightButton = 0x02;
inline constexpr int kKeyShift = 0x04;
inline constexpr int kKeyControl = 0x08;
inline constexpr int kKeyMiddleButton = 0x10;

struct Event {
    EventKind Kind = EventKind::Created;
    Window* Win = nullptr;    // the window the event came from
    Unit* Sender = nullptr;   // the unit; nullptr for window events and menu items
    int X = 0;                // mouse events: client coordinates of the unit (or window)
    int Y = 0;
    int Keys = 0;             // mouse and wheel events: kKey... bits
    int Step = 0;             // spin step: +1 upper arrow, -1 lower arrow
    int Notches = 0;          // wheel: notches, positive away from the user
    int Row = -1;             // grid edit finished, focus cell changed
    int Column = -1;
};

using Handler = std::function<void(const Event&)>;

// Registers (or replaces) the handler of a name.
void RegisterHandler(const std::string& name, Handler handler);
void UnregisterHandler(const std::string& name);
void ClearHandlers();
bool IsHandlerRegistered(std::string_view name);
// nullptr when no handler has that name.
const Handler* FindHandler(std::string_view name);

// Every handler name that the definition binds (window events, unit events,
// menu items), each once, in the order of the definition.
std::vector<std::string> BoundHandlerNames(const WindowDef& def);
// Those of them that no handler is registered for.
std::vector<std::string> UnboundHandlers(const WindowDef& def);

}  // namespace rt
