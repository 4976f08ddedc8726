// What the benchmarks share.
#pragma once

#include <cstdlib>
#include <string>

namespace benchutil {

// A folder of its own for this run's files, made under /tmp on the first
// call as "vardelo-<name>-XXXXXX" and answered by every later one; /tmp
// itself when it cannot be made.
inline std::string ScratchFolder(const std::string& name) {
    static const std::string folder = [&] {
        std::string tmpl = "/tmp/vardelo-" + name + "-XXXXXX";
        const char* made = mkdtemp(tmpl.data());
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

}  // namespace benchutil
