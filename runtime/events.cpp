/*
 * Keeps one process-wide map from handler names to callbacks and checks window definitions against
 * it. UnboundHandlers collects the names a definition binds, then puts each through FindHandler,
 * the same lookup that answers with the callback itself. The map has no lock.
 */
#include "runtime/events.h"

#include <algorithm>
#include <map>

namespace rt {

namespace {

// The transparent comparison std::less<> lets find() take a string_view without building a string.
std::map<std::string, Handler, std::less<>>& Registry() {
    static std::map<std::string, Handler, std::less<>> handlers;
    return handlers;
}

void AddName(std::vector<std::string>& names, const std::string& name) {
    if (name.empty()) return;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// Goes down into submenus; a separator's own handler name is skipped.
void AddMenuNames(std::vector<std::string>& names, const std::vector<MenuItemDef>& items) {
    for (const MenuItemDef& item : items) {
        if (!item.Separator) AddName(names, item.Handler);
        AddMenuNames(names, item.Items);
    }
}

}  // namespace

void RegisterHandler(const std::string& name, Handler handler) {
    Registry()[name] = std::move(handler);
}

void UnregisterHandler(const std::string& name) {
    Registry().erase(name);
}

void ClearHandlers() {
    Registry().clear();
}

bool IsHandlerRegistered(std::string_view name) {
    return FindHandler(name) != nullptr;
}

// An empty callback counts as unregistered. The pointer holds until the name is erased;
// registering the name again changes the callback behind it.
const Handler* FindHandler(std::string_view name) {
    auto& handlers = Registry();
    auto it = handlers.find(name);
    if (it == handlers.end() || !it->second) return nullptr;
    return &it->second;
}

std::vector<std::string> BoundHandlerNames(const WindowDef& def) {
    std::vector<std::string> names;
    for (const Binding& b : def.Events) AddName(names, b.Handler);
    for (const UnitDef& unit : def.Units)
        for (const Binding& b : unit.Events) AddName(names, b.Handler);
    AddMenuNames(names, def.Menu);
    return names;
}

std::vector<std::string> UnboundHandlers(const WindowDef& def) {
    std::vector<std::string> missing;
    for (const std::string& name : BoundHandlerNames(def))
        if (!IsHandlerRegistered(name)) missing.push_back(name);
    return missing;
}

}  // namespace rt
