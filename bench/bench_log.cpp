// How fast the activity log takes entries and gets them onto the disk.
//
//   bench_log                        Google Benchmark: the cost of one log() call
//   bench_log --throughput [N]       N entries (default 1,000,000): log() latency percentiles,
//                                    and entries per second until flush() returns
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "logs/file_log_repository.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process id in the name keeps runs in parallel apart, and clearing leftovers means the byte
// total in throughput() counts this run's files alone. Only the path is returned; the folder is
// not created here.
fs::path freshFolder() {
    auto folder = fs::temp_directory_path() / ("tavrel-bench-log-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    return folder;
}

void BM_Log(benchmark::State &state) {
    const auto folder = freshFolder();
    tavrel::logs::FileLogRepository repo(folder);
    repo.init();
    for (auto _ : state) {
        repo.log(tavrel::core::LogLevel::info, "signing", "Document signed: contract.pdf", "type=pades level=B");
    }
    // Flushing after the loop keeps this wait out of the time reported per log() call.
    repo.flush();
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(folder);
}
BENCHMARK(BM_Log);

int throughput(long count) {
    const auto folder = freshFolder();
    // Sized up front so that no reallocation happens between the timed calls.
    std::vector<double> latencies(static_cast<std::size_t>(count));
    {
        // The inner block destroys the repository before its folder is removed below.
        tavrel::logs::FileLogRepository repo(folder);
        repo.init();
        const auto start = Clock::now();
        for (long i = 0; i < count; ++i) {
            const auto t0 = Clock::now();
            repo.log(tavrel::core::LogLevel::info, "signing", "Document signed: contract.pdf", "type=pades level=B");
            latencies[static_cast<std::size_t>(i)] =
                std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        }
        const auto enqueued = Clock::now();
        repo.flush();
        const auto written = Clock::now();
        // Sorted only after the last clock reading, so the cost stays out of the figures; pct and
        // latencies.back() both need ascending order.
        std::sort(latencies.begin(), latencies.end());
        // The index is cut down to a whole number: for 1,000,000 entries, p = 0.99 gives 989999.01
        // and so element 989999.
        auto pct = [&](double p) { return latencies[static_cast<std::size_t>(p * static_cast<double>(count - 1))]; };
        const double enqueueSeconds = std::chrono::duration<double>(enqueued - start).count();
        // Counted from the first log() call, so it includes the enqueue time as well as the flush.
        const double writeSeconds = std::chrono::duration<double>(written - start).count();
        std::uintmax_t bytes = 0;
        for (const auto &f : fs::directory_iterator(folder)) bytes += fs::file_size(f.path());
        std::printf("entries            %ld\n", count);
        std::printf("enqueued per second %.0f\n", static_cast<double>(count) / enqueueSeconds);
        std::printf("written per second  %.0f (flush returned after %.3f s, %ju bytes on disk)\n",
                    static_cast<double>(count) / writeSeconds, writeSeconds, bytes);
        std::printf("log() latency us    p50 %.3f  p99 %.3f  p99.9 %.3f  max %.1f\n", pct(0.5), pct(0.99), pct(0.999),
                    latencies.back());
    }
    fs::remove_all(folder);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Checked before benchmark::Initialize, so this mode runs without Google Benchmark seeing its
    // arguments.
    if (argc >= 2 && std::strcmp(argv[1], "--throughput") == 0) {
        return throughput(argc >= 3 ? std::atol(argv[2]) : 1'000'000);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
