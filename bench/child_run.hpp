// Runs a piece of work in a child process and reports its wall time and peak resident set, so a
// benchmark measures memory the way `/usr/bin/time` does for the tools it is compared with.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tavrel::bench {

struct Run {
    double seconds = 0;
    long maxRssKb = 0;
    int status = -1;
};

template <typename Work>
Run inChild(Work work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(work());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The run of median wall time.
inline Run median(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

}  // namespace tavrel::bench
