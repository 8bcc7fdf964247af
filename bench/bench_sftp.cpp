// SFTPClient against a real sshd on 127.0.0.1, next to OpenSSH's own sftp
// (batch mode) doing the same against the same server in the same run:
// downloading 32 MiB, listing a folder of 10,000 entries, and the start up to
// a connected client next to `ssh <destination> true`. Every case includes
// its connection, as the batch client's does. The client keeps one request of
// 32 KiB in flight, so it trails sftp's pipelined reads; the ratio says by
// how much.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "VelmarApplets/SFTPClient.h"
#include "VelmarPlatform/testing/TestSSHServer.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;
using VelmarApplets::SFTPClient;
using VelmarTesting::runProgram;

namespace {

// The one fixture both clients run against: a scratch folder with the sshd's own files under
// server and the files to fetch or list under remote. It is built once and shared, so the paired
// cases read the same bytes and the same directory.
struct Server {
    fs::path root;
    std::unique_ptr<VelmarTesting::TestSSHServer> ssh;
    Server() {
        root = makeScratchFolder("velmar-bench-sftp");
        fs::create_directories(root / "server");
        fs::create_directories(root / "remote/many");
        ssh = std::make_unique<VelmarTesting::TestSSHServer>(root / "server");
        std::string data(32u << 20, '\0');
        // The bytes step by 131 modulo 256: 0, 131, 6, 137 and so on. As 131 is odd, all 256
        // values appear before the pattern repeats.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131);
        // The temporary stream closes at the end of this statement, so the whole file is written
        // before a client can ask for it.
        std::ofstream(root / "remote/large", std::ios::binary) << data;
        // Opening a stream for output is enough to create the entry; the files stay empty because
        // only their names matter to the listing.
        for (int i = 0; i < 10'000; ++i) std::ofstream(root / "remote/many" / ("entry-" + std::to_string(i)));
        // Child processes inherit this environment, so without the variable ssh finds no running
        // agent whose keys it could offer first.
        unsetenv("SSH_AUTH_SOCK");
    }
    ~Server() {
        // Members are destroyed only after this body, so without the explicit reset the server
        // object would outlive the folder it was given.
        ssh.reset();
        // With an error code remove_all reports failure instead of throwing, and an exception
        // leaving a destructor would end the program.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // sftp -b with one batch command.
    int batch(const std::string& command) const {
        // Each call truncates and rewrites the same batch file, and the stream closes before sftp
        // starts. Calls therefore must not overlap. The result is sftp's exit status, which is
        // nonzero when the batch command fails.
        std::ofstream(root / "batch") << command << "\n";
        return runProgram("/usr/bin/sftp", {"-q", "-F", ssh->clientConfig().string(), "-b", (root / "batch").string(),
                                            VelmarTesting::TestSSHServer::alias});
    }
};

Server& server() {
    static Server instance;
    return instance;
}

// Gives a new, unconnected client for each iteration, so no connection carries over from one to
// the next. It uses the same alias as the batch runs, but gets its settings through the server's
// wrapper program where they pass the client configuration with -F.
std::unique_ptr<SFTPClient> wrapped() {
    return std::make_unique<SFTPClient>(
        VelmarApplets::SFTPConnection{VelmarTesting::TestSSHServer::alias, {}, {}, {}}, std::nullopt, "en",
        VelmarApplets::SFTPClientOptions{server().ssh->wrapper().string(), 30, 120});
}

void BM_SFTPClientDownload32MiB(benchmark::State& state) {
    // Taking the server before the loop keeps the fixture's construction out of the measured time.
    auto& s = server();
    for (auto _ : state) {
        // Removing a missing file is no error, so the first pass works too. The batch case removes
        // its copy inside the loop as well, so both pay for it.
        fs::remove(s.root / "local");
        auto client = wrapped();
        if (!client->connect() ||
            !client->download((s.root / "remote/large").string(), (s.root / "local").string(), 32 << 20, {}))
            state.SkipWithError("download failed");
        // Closing belongs to the measured time, as the batch run also lasts until its sftp process
        // has ended.
        client->close();
    }
    // The iteration count is 64 bits wide, so the product is too; in 32 bits it would overflow at
    // 64 iterations of 33,554,432 bytes.
    state.SetBytesProcessed(state.iterations() * (32 << 20));
}

void BM_OpenSSHBatchDownload32MiB(benchmark::State& state) {
    auto& s = server();
    for (auto _ : state) {
        fs::remove(s.root / "local");
        if (s.batch("get " + (s.root / "remote/large").string() + " " + (s.root / "local").string()) != 0)
            state.SkipWithError("sftp failed");
    }
    state.SetBytesProcessed(state.iterations() * (32 << 20));
}

void BM_SFTPClientList10000(benchmark::State& state) {
    auto& s = server();
    for (auto _ : state) {
        auto client = wrapped();
        // The 10'000 equals the number of files the fixture creates, so the two numbers have to
        // change together.
        if (!client->connect() || !client->list((s.root / "remote/many").string(), 10'000))
            state.SkipWithError("listing failed");
        client->close();
    }
}

// The -f flag turns sorting off and -1 prints one name to a line, so sftp's figure holds no time
// for ordering the names.
void BM_OpenSSHBatchList10000(benchmark::State& state) {
    auto& s = server();
    for (auto _ : state)
        if (s.batch("ls -1 -f " + (s.root / "remote/many").string()) != 0) state.SkipWithError("sftp failed");
}

void BM_SFTPClientConnect(benchmark::State& state) {
    for (auto _ : state) {
        auto client = wrapped();
        if (!client->connect()) state.SkipWithError("connect failed");
        client->close();
    }
}

// ssh passes on the exit status of the remote true, which is 0, so any other value means the
// connection or the command failed.
void BM_OpenSSHTrue(benchmark::State& state) {
    auto& s = server();
    for (auto _ : state)
        if (runProgram("/usr/bin/ssh", {"-F", s.ssh->clientConfig().string(), VelmarTesting::TestSSHServer::alias,
                                        "true"}) != 0)
            state.SkipWithError("ssh failed");
}

}  // namespace

BENCHMARK(BM_SFTPClientDownload32MiB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenSSHBatchDownload32MiB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SFTPClientList10000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenSSHBatchList10000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SFTPClientConnect)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenSSHTrue)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
