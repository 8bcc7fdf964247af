// One Codex background delivery (a proxy process, the WebSocket upgrade,
// initialize, the loaded-thread listing, the queued turn and its receipt)
// against the fake app-server, next to a bare connect-and-close to the same
// socket in the same run. Each reports its median and 95th percentile.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "VelmarRuntime/CodexBackgroundDelivery.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;
using VelmarCore::UUID;

namespace {

// Both benchmarks share one AppServer, built on the first call to server() and torn down at exit,
// so its start-up and its first thread fall outside the timed spans. Each iteration is also
// measured by a steady_clock pair, and report() picks the percentiles from those samples once the
// loop is over. A delivery needs the thread id that the AppServer constructor obtained, while the
// bare connect needs only the socket path.
const std::string program = VELMAR_FAKE_CODEX_PROGRAM;

struct AppServer {
    fs::path folder;
    fs::path socket;
    pid_t pid = -1;
    std::string thread;

    AppServer() {
        folder = makeScratchFolder("velmarix-bench");
        socket = folder / "app.sock";
        // The proxies run in the private runtime folder and the fake writes
        // its log there: the scratch's own, not the user's shared one.
        const fs::path runtime = folder / "run";
        fs::create_directory(runtime);
        // Replacing the mode gives exactly owner-only access, whatever the umask left on the new
        // folder.
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The change of folder applies to the child alone; the benchmark keeps its own working
        // directory.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<std::string> argv = {program, "app-server", "--listen", url()};
        std::vector<char*> args;
        // The pointers borrow from argv's strings, so argv must stay unchanged until posix_spawn
        // has returned.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        char* env[] = {nullptr};
        posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env);
        posix_spawn_file_actions_destroy(&actions);
        // The wait ends as soon as the socket path exists, or after 500 sleeps of 10 ms, about 5
        // seconds.
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // If the proxy does not start or the request fails, thread stays empty, which
        // BM_DeliveryPerEvent checks before its loop.
        auto client = VelmarRuntime::CodexBackgroundProxy::start(program, {}, url());
        if (client)
            if (auto started = (*client)->request("thread/start", {{"cwd", "/"}})) thread = (*started)["thread"]["id"];
    }
    ~AppServer() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string url() const { return "unix://" + socket.string(); }
};

AppServer& server() {
    static AppServer instance;
    return instance;
}

// Sorts the caller's samples in place. With 200 samples the indices are 100 and 190, with 50 they
// are 25 and 47 (50 * 95 / 100 rounded down).
void report(benchmark::State& state, std::vector<double>& seconds) {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    state.counters["p50_ms"] = seconds[seconds.size() / 2] * 1000;
    state.counters["p95_ms"] = seconds[std::min(seconds.size() - 1, seconds.size() * 95 / 100)] * 1000;
}

void BM_BareConnectAndClose(benchmark::State& state) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and at most size - 1 bytes are copied, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, server().socket.c_str(), sizeof address.sun_path - 1);
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) state.SkipWithError("connect");
        ::close(fd);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, seconds);
}

void BM_DeliveryPerEvent(benchmark::State& state) {
    auto& app = server();
    if (app.thread.empty()) {
        state.SkipWithError("the fake app-server started no thread");
        return;
    }
    VelmarRuntime::CodexBackgroundDelivery delivery(app.folder / "control");
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A fresh UUID makes each iteration a new event. The outer result tells a failed call, the
        // inner one a delivery that was not made.
        auto delivered = delivery.enqueue(program, {}, app.thread, UUID::random(), "A task was assigned to you.", app.url());
        if (!delivered || !*delivered) state.SkipWithError("not delivered");
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, seconds);
}

}  // namespace

// The fixed iteration counts set the sample sizes for report(). Wall time is used because much of
// the work happens outside this process's CPU time.
BENCHMARK(BM_BareConnectAndClose)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_DeliveryPerEvent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

BENCHMARK_MAIN();
