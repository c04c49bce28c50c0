#pragma once
// Helpers the benchmark programs share: sizes from the environment, timing, child programs, a
// scratch folder, and an engine slot like the application's (one process, FIFO lock, a new
// process after a failed request).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/engine_slot.hpp"

extern char** environ;

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

inline std::size_t env_size(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    return (end && *end == '\0' && n > 0) ? static_cast<std::size_t>(n) : fallback;
}

inline double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct ChildRun {
    int status = -1;
    long maxrss_kb = 0;
};

// Runs a program with its output discarded (no shell, so paths need no quoting) and reports its
// exit status and the child's own peak memory.
inline ChildRun run_child(const Args& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ChildRun out;
    if (rc != 0) return out;
    int status = 0;
    struct rusage ru {};
    while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.maxrss_kb = ru.ru_maxrss;
    return out;
}

inline int run_program(const Args& argv) {
    return run_child(argv).status;
}

// The application's engine slot: one process, FIFO lock, a new process after a failed request.
struct Engine : quarlo::commands::EngineSlot {
    Engine() : EngineSlot(QUARLO_EXIFTOOL) {}
};

struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& name) {
        std::string t = (fs::temp_directory_path() / ("quarlo-bench-" + name + "-XXXXXX")).string();
        if (!::mkdtemp(t.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = t;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace bench
