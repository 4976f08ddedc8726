// Helpers shared by the tests: a scratch folder per test and a child process
// that holds a file open or locked until told to let go.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace testutil {

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/vardelo-test-XXXXXX";
        char* made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        m_path = made ? made : "/tmp";
    }
    ~ScratchDir() {
        std::string cmd = "rm -rf '" + m_path + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs `body` in a forked child.  The child calls ready() once it holds what
// it must hold, then waits until the parent calls release().
class Child {
public:
    explicit Child(const std::function<void(const std::function<void()>& ready)>& body) {
        // A child that ended early must not take the test down with SIGPIPE
        // when it is released.
        signal(SIGPIPE, SIG_IGN);
        int toParent[2], toChild[2];
        if (pipe(toParent) != 0 || pipe(toChild) != 0) std::abort();
        m_pid = fork();
        if (m_pid == 0) {
            close(toParent[0]);
            close(toChild[1]);
            auto ready = [&] {
                char c = 'r';
                if (write(toParent[1], &c, 1) != 1) _exit(3);
                char d;
                if (read(toChild[0], &d, 1) != 1) _exit(0);
            };
            body(ready);
            _exit(0);
        }
        close(toParent[1]);
        close(toChild[0]);
        m_fromChild = toParent[0];
        m_toChild = toChild[1];
        char c;
        m_ready = read(m_fromChild, &c, 1) == 1;
    }
    ~Child() { release(); }
    bool ready() const { return m_ready; }
    void release() {
        if (m_pid <= 0) return;
        char c = 'x';
        if (write(m_toChild, &c, 1) != 1) {
        }
        close(m_toChild);
        close(m_fromChild);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_pid = -1;
    }
    // The child's exit code once released (0 when its body ran to the end),
    // -1 when it did not exit normally or has not been released yet.
    int exitCode() const { return m_exitCode; }

private:
    pid_t m_pid = -1;
    int m_fromChild = -1;
    int m_toChild = -1;
    bool m_ready = false;
    int m_exitCode = -1;
};

// Runs work(0) in this process and work(1) .. work(count - 1) in as many
// forked children at once; answers their results in that order: work's
// answer, or -1 for a child that did not exit normally.
inline std::vector<int> RunInProcesses(int count, const std::function<int(int)>& work) {
    std::vector<pid_t> children;
    for (int who = 1; who < count; ++who) {
        const pid_t pid = fork();
        if (pid == 0) _exit(work(who));
        children.push_back(pid);
    }
    std::vector<int> results{work(0)};
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        results.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return results;
}

// `n` bytes of a fixed pseudo-random pattern that depends on `seed`.
inline std::vector<uint8_t> Pattern(int32_t n, uint32_t seed) {
    std::vector<uint8_t> b(size_t(n > 0 ? n : 0));
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = uint8_t(x >> 16);
    }
    return b;
}

// Runs `body` with the rights of a user who may only read `path`: the file
// loses its write permissions, and a process running as root (which may
// write any file) takes the identity of the unprivileged user "nobody" for
// the length of the body, so that every open made in it gets a descriptor
// that can only read.  The folder is made searchable for that user.
// Afterwards the file has its permissions back, so that other opens may
// write it again; descriptors opened in the body stay read-only.  Answers
// false when the rights cannot be changed.
inline bool AsReaderOnly(const std::string& path, const std::function<void()>& body) {
    const std::string folder = path.substr(0, path.find_last_of('/'));
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    if (chmod(path.c_str(), 0444) != 0 || chmod(folder.c_str(), 0755) != 0) return false;
    const uid_t uid = geteuid();
    if (uid == 0 && seteuid(65534) != 0) return false;
    body();
    if (uid == 0 && seteuid(0) != 0) std::abort();
    return chmod(path.c_str(), st.st_mode & 07777) == 0;
}

}  // namespace testutil
