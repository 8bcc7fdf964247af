// Applet package paths against their peers in the same run: an installation's
// archive work (validate, extract, fingerprint) of a 60 MiB package of 2,000
// files next to `unzip -q` of the same archive; a scan of 50 official
// packages with fingerprints next to `sha256sum` over the same files; and
// registry writes next to the shared atomic writer writing the same bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "VelmarApplets/AppletArchive.h"
#include "VelmarApplets/AppletPaths.h"
#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/ManualExecutor.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;
using namespace VelmarApplets;

namespace {

// Runs a program to its end and returns its exit code, or -1 if a signal ended it; 127 means the
// folder change or the exec failed. The program needs its full path, because execve doesn't search
// PATH, and it gets an empty environment.
int run(const fs::path& folder, std::vector<std::string> argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // _exit skips the static destructors and buffered output copied from the parent; a plain
        // exit would run them in the child too, the scratch folder's included.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        // The peers' output is not part of the measurement.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        // These pointers refer to the strings in argv, which must not change before the exec; the
        // list has to end with a null pointer.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        char* env[] = {nullptr};
        ::execve(args[0], args.data(), env);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One folder for the whole process, made on first use. The benchmarks keep their files apart in it
// by name.
const fs::path& scratch() {
    static const ScratchFolder folder("velmar-applet-bench");
    return folder.path();
}

void writeFile(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the data can be read by another
    // process once the function returns.
    std::ofstream(path, std::ios::binary) << data;
}

// Bytes that deflate only partly, as package assets do.
std::string content(std::mt19937& random, std::size_t size) {
    std::string out(size, '\0');
    // Bytes 0, 3, 6 and so on are 'a' and the two between them are random, so about a third of the
    // data is easy to compress. The callers' fixed seeds give the same files on each run.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 3 == 0 ? 'a' : random() & 0xFF);
    return out;
}

const std::string& packageArchive() {
    static const std::string bytes = [] {
        const fs::path source = scratch() / "source";
        std::mt19937 random(7);
        writeFile(source / "applet.json", R"({"id":"com.example.bench","name":"Bench","version":"1"})");
        writeFile(source / "index.html", "<html></html>");
        // With the two files above this makes 2,000. 1,998 times 31,457 bytes is 62,851,086, just
        // under 60 MiB, spread over 20 folders: file 25 goes to assets/5.
        for (int i = 0; i < 1998; ++i)
            writeFile(source / ("assets/" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".bin"),
                      content(random, 31'457));
        const fs::path archive = scratch() / "package.zip";
        // Run inside the source folder with ".", so the names in the archive are relative to the
        // package and applet.json sits at its top.
        run(source, {"/usr/bin/zip", "-q", "-r", "-X", archive.string(), "."});
        std::ifstream in(archive, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

void InstallArchive(benchmark::State& state) {
    // Fetched before the loop, so creating and zipping the 2,000 files is not timed.
    const std::string& bytes = packageArchive();
    int round = 0;
    for (auto _ : state) {
        // A new name each round, so every extraction starts without an existing folder.
        const fs::path destination = scratch() / ("staging-" + std::to_string(round++));
        auto ok = AppletArchive::extract(bytes, destination);
        if (!ok) state.SkipWithError(ok.error().message.c_str());
        auto fingerprint = AppletPaths::fingerprint(destination);
        benchmark::DoNotOptimize(fingerprint);
        state.PauseTiming();
        fs::remove_all(destination);
        state.ResumeTiming();
    }
    // Counts the compressed archive, not the unpacked files, so the rate is archive bytes per
    // second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(InstallArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void UnzipPeer(benchmark::State& state) {
    // Called for its side effect: package.zip must be on disk even when a filter selects only this
    // benchmark.
    packageArchive();
    int round = 0;
    for (auto _ : state) {
        const fs::path destination = scratch() / ("unzip-" + std::to_string(round++));
        fs::create_directories(destination);
        run(destination, {"/usr/bin/unzip", "-q", (scratch() / "package.zip").string(), "-d", destination.string()});
        state.PauseTiming();
        fs::remove_all(destination);
        state.ResumeTiming();
    }
}
// The peer's work happens in a child process, whose CPU time is not counted for this one, so
// wall-clock time is the basis for comparing the two.
BENCHMARK(UnzipPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

struct ScanSetup {
    fs::path root;
    std::vector<std::string> files;
};

const ScanSetup& officialPackages() {
    static const ScanSetup setup = [] {
        ScanSetup s;
        s.root = scratch() / "scan-root";
        std::mt19937 random(11);
        AppletRegistry registry;
        for (int p = 0; p < 50; ++p) {
            const std::string id = "com.example.p" + std::to_string(p);
            const fs::path folder = s.root / "packages" / id;
            std::string manifest = R"({"id":")";
            manifest += id;
            manifest += R"(","name":"P","version":"1"})";
            writeFile(folder / "applet.json", manifest);
            writeFile(folder / "index.html", "<html></html>");
            for (int f = 0; f < 40; ++f) {
                std::string name = "f";
                name += std::to_string(f);
                name += ".js";
                writeFile(folder / name, content(random, 20'000));
            }
            // Gathers this package's 42 files, 2,100 over all 50 packages. The registry lies
            // outside the package folders, so it is not among the files hashed by the peer.
            for (const auto& e : fs::recursive_directory_iterator(folder))
                if (e.is_regular_file()) s.files.push_back(e.path().string());
            AppletRecord record;
            record.id = VelmarCore::UUID::random();
            record.manifestID = id;
            record.relativeDirectory = "packages/" + id;
            record.source = AppletSource::official;
            // Computed after the package's last file is written, since a later change would no
            // longer match the record. value() throws if the fingerprint fails.
            record.fingerprint = AppletPaths::fingerprint(folder).value();
            registry.records.push_back(record);
        }
        writeFile(s.root / "registry.json", registry.encoded());
        fs::permissions(s.root / "registry.json", fs::perms(0600));
        return s;
    }();
    return setup;
}

void ScanOfficialPackages(benchmark::State& state) {
    const auto& setup = officialPackages();
    VelmarPlatform::ManualExecutor executor;
    AppletServiceOptions options;
    options.root = setup.root;
    options.executor = &executor;
    options.watchPackages = false;
    auto service = AppletService::make(options);
    // Confirms that all 50 packages were taken in; with fewer, the scan would cover less than the
    // files sha256sum reads.
    if (service->installations().size() != 50) state.SkipWithError("packages not published");
    for (auto _ : state) service->refresh();
}
BENCHMARK(ScanOfficialPackages)->Unit(benchmark::kMillisecond)->UseRealTime();

void Sha256sumPeer(benchmark::State& state) {
    const auto& setup = officialPackages();
    // All paths go into a single command, so each iteration pays for one process start, not 2,100.
    std::vector<std::string> argv{"/usr/bin/sha256sum"};
    argv.insert(argv.end(), setup.files.begin(), setup.files.end());
    for (auto _ : state) run(setup.root, argv);
}
BENCHMARK(Sha256sumPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void RegistryWrites(benchmark::State& state) {
    const auto& setup = officialPackages();
    VelmarPlatform::ManualExecutor executor;
    AppletServiceOptions options;
    options.root = setup.root;
    options.executor = &executor;
    options.watchPackages = false;
    auto service = AppletService::make(options);
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(service->persist());
}
BENCHMARK(RegistryWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void AtomicWriterPeer(benchmark::State& state) {
    const auto& setup = officialPackages();
    const fs::path folder = scratch() / "writer";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0700));
    // With create = false the folder has to exist already, so it is made above and limited to its
    // owner.
    VelmarPlatform::Folder target(folder, {.isPrivate = true, .create = false});
    std::ifstream in(setup.root / "registry.json", std::ios::binary);
    // Reads the registry file as it stands now, so the peer writes content of the same size as the
    // service's.
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    for (auto _ : state) {
        // Opened once for each 1,000 writes, so the cost of opening is spread thin over them.
        auto open = target.open();
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(open->write("registry.json", bytes));
    }
}
BENCHMARK(AtomicWriterPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
