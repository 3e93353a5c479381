// How long a browser waits for the first answer of the native-messaging host: from starting the
// process to reading its reply to one PING frame, for `tavrel` (with a configured module path, as
// a person's machine has it) against a minimal C host that reads one frame and answers it. Both
// run alternately in the same run; the medians and their ratio are printed (goal: at most 3x).
//
//   bench_nmh_start TAVREL MINIMAL_HOST [RUNS [HOST_ONLY]]
//
// HOST_ONLY (bench_nmh_host_only) is the same host loop without the window's libraries; its line
// shows how much of the difference is the loading of those libraries.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

bool readExact(int fd, char *buffer, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const auto got = ::read(fd, buffer + done, n - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Seconds from the start of the process to the whole reply; negative when it did not answer.
double pingOnce(const std::string &program, const std::vector<std::string> &environment) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::string origin = "chrome-extension://npefiifbofahbopggenngmjfflkmbded/";
    std::vector<char *> argv{const_cast<char *>(program.c_str()), origin.data(), nullptr};
    std::vector<std::string> env(environment);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string request = R"({"type":"PING","requestId":"1"})";
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>(request.size() >> (8 * i));
    frame += request;

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    double seconds = -1;
    if (rc == 0 && ::write(in[1], frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())) {
        char header[4];
        if (readExact(out[0], header, 4)) {
            const std::uint32_t length = static_cast<unsigned char>(header[0]) |
                                         static_cast<unsigned char>(header[1]) << 8 |
                                         static_cast<unsigned char>(header[2]) << 16 |
                                         static_cast<std::uint32_t>(static_cast<unsigned char>(header[3])) << 24;
            std::string reply(length, '\0');
            if (length < 4096 && readExact(out[0], reply.data(), length) && reply.find("pong") != std::string::npos) {
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        }
    }
    ::close(in[1]);  // the browser closes input: the host ends
    ::close(out[0]);
    if (rc == 0) ::waitpid(pid, nullptr, 0);
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_nmh_start TAVREL MINIMAL_HOST [RUNS]\n");
        return 2;
    }
    const std::string tavrel = argv[1], minimal = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 50;
    const std::string hostOnly = argc > 4 ? argv[4] : "";

    // A support folder of its own with a module path set: the host then answers requests. PING
    // does not load the module, so any path serves.
    const auto folder = std::filesystem::temp_directory_path() / ("tavrel-bench-nmh-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "com.tavrel" / "tavrel");
    std::ofstream(folder / "com.tavrel" / "tavrel" / "settings.json")
        << R"({"settings_pkcs11_path": "/usr/lib/softhsm/libsofthsm2.so"})";
    std::vector<std::string> environment;
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("APPDATA=", 0) != 0) environment.emplace_back(*e);
    }
    environment.push_back("APPDATA=" + folder.string());

    std::vector<double> ours, floor, light;
    for (int i = 0; i < runs; ++i) {
        const double a = pingOnce(tavrel, environment);
        const double b = pingOnce(minimal, environment);
        const double c = hostOnly.empty() ? 0 : pingOnce(hostOnly, environment);
        if (a < 0 || b < 0 || c < 0) {
            std::fprintf(stderr, "bench_nmh_start: a host did not answer the PING\n");
            std::filesystem::remove_all(folder);
            return 1;
        }
        ours.push_back(a);
        floor.push_back(b);
        light.push_back(c);
    }
    std::filesystem::remove_all(folder);
    const double t = median(ours), m = median(floor);
    std::printf("native-messaging start to PING reply, median of %d runs\n", runs);
    std::printf("  tavrel        %8.2f ms\n", t * 1000);
    std::printf("  minimal C     %8.2f ms\n", m * 1000);
    std::printf("  ratio         %8.2fx  (goal <= 3x)\n", t / m);
    if (!hostOnly.empty()) {
        const double l = median(light);
        std::printf("  host only     %8.2f ms  (%.2fx)\n", l * 1000, l / m);
    }
    return 0;
}
