// What the benchmarks share.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

// Removes a folder that ScratchFolder made, with everything in it; answers
// whether it is gone.
inline bool RemoveScratchFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return !error;
}

// Runs the benchmarks that the command line asks for, then removes the
// scratch folder; answers the exit status: 1 when `failed` was set during
// the run or the folder stays, else 0.
inline int RunAndClean(int argc, char** argv, const std::string& folder, const bool& failed) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool cleaned = RemoveScratchFolder(folder);
    return failed || !cleaned ? 1 : 0;
}

}  // namespace benchutil
