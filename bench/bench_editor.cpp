// The editor's disk and text paths, each beside a peer measured in the same
// run: the index against find and git ls-files, opening and saving against a
// plain read and an fsync'd rename, a keystroke against a memmove, a polling
// pass against reading with SHA-256, the model's in-place keystroke beside a
// one-frame budget, the file search against a substring
// scan, and a recovery write against the shared writer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "VelmarCore/TextRules.h"
#include "VelmarEditor/EditorFiles.h"
#include "VelmarEditor/EditorRecovery.h"
#include "VelmarEditor/EditorTextWorker.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/Folder.h"
#include "Velmarix/Editor/ProjectEditorModel.h"

#include "ScratchFolder.h"

// Fixtures live under one scratch folder for the whole process. tree() and pollTree() reuse a tree
// that already exists, so a benchmark and its peer measure the same files, while bigFile()
// rewrites its file on every call. Large texts come from text16(), which fills up to
// EditorFiles::maximumBytes. Setup happens before each timed loop, and the loop then calls an
// editor class or its peer: a command started by run(), plain system calls or a library routine.
// The two search benchmarks also collect a sample per keystroke for percentiles. run() hands
// `environ` to its children.
extern char** environ;

namespace fs = std::filesystem;
using namespace VelmarEditor;

namespace {

const fs::path& scratch() {
    // Created on first use and kept until the process exits, so every benchmark shares it.
    static const ScratchFolder folder("velmar-bench-editor");
    return folder.path();
}

// Replaces any earlier content. The parent folder must exist, since ofstream does not create it.
void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a command to its end and returns its exit code, or -1 if it could not be started or did not
// exit normally. argv is a copy because posix_spawnp wants writable char pointers, and these point
// into its strings.
int run(std::vector<std::string> argv, const fs::path& cwd) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Discards the child's standard output, so that no terminal or pipe slows down the command
    // being timed.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Changes the folder in the child only; this process keeps its own.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `files` files in `folders` folders.
fs::path tree(std::size_t files, std::size_t folders, bool git) {
    // The name carries the file count and the git flag but not the folder count, so calls with the
    // same first and third arguments must agree on `folders` or they get the earlier tree.
    const fs::path root = scratch() / ("tree-" + std::to_string(files) + (git ? "-git" : ""));
    if (fs::exists(root)) return root;
    // Groups 50 subfolders under each dir: of 5,000, sub4999 lands in dir99. All folders exist
    // before the first file is written.
    for (std::size_t d = 0; d < folders; ++d) fs::create_directories(root / ("dir" + std::to_string(d / 50)) / ("sub" + std::to_string(d)));
    for (std::size_t f = 0; f < files; ++f) {
        // Deals the files out in turn, so 100,000 files over 5,000 folders give 20 each; file5003
        // goes to dir0/sub3.
        const std::size_t d = f % folders;
        writeFile(root / ("dir" + std::to_string(d / 50)) / ("sub" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt"), "");
    }
    if (git) {
        // Staging is enough: git ls-files lists the index, so no commit is needed.
        run({"git", "init", "-q"}, root);
        run({"git", "add", "-A"}, root);
    }
    return root;
}

void Index100k(benchmark::State& state) {
    EditorFiles files(tree(100'000, 5'000, true));
    for (auto _ : state) benchmark::DoNotOptimize(files.index());
}
BENCHMARK(Index100k)->Unit(benchmark::kMillisecond);

void Find100k(benchmark::State& state) {
    const fs::path root = tree(100'000, 5'000, true);
    // The doubled backslash passes \n on as two characters, which find itself turns into a
    // newline. It prints the type and the path relative to the root for each entry.
    for (auto _ : state) run({"find", ".", "-printf", "%y %P\\n"}, root);
}
BENCHMARK(Find100k)->Unit(benchmark::kMillisecond);

void GitLsFiles100k(benchmark::State& state) {
    const fs::path root = tree(100'000, 5'000, true);
    for (auto _ : state) run({"git", "ls-files"}, root);
}
BENCHMARK(GitLsFiles100k)->Unit(benchmark::kMillisecond);

void Index19k(benchmark::State& state) {
    // 18,000 files in 900 subfolders under 18 dirs make 18,918 entries, hence the 19k in the name.
    EditorFiles files(tree(18'000, 900, false));
    for (auto _ : state) benchmark::DoNotOptimize(files.index());
}
BENCHMARK(Index19k)->Unit(benchmark::kMillisecond);

void Find19k(benchmark::State& state) {
    const fs::path root = tree(18'000, 900, false);
    for (auto _ : state) run({"find", ".", "-printf", "%y %P\\n"}, root);
}
BENCHMARK(Find19k)->Unit(benchmark::kMillisecond);

// Lines of 63 characters and a newline, added while another 64 bytes still fit, so the text never
// exceeds the limit. At 16 MiB that is 262,144 lines.
std::string text16(char c = 'a') {
    std::string s;
    s.reserve(EditorFiles::maximumBytes);
    while (s.size() + 64 <= EditorFiles::maximumBytes) s.append(63, c).push_back('\n');
    return s;
}

fs::path bigFile(const char* name) {
    const fs::path root = scratch() / name;
    fs::create_directories(root);
    writeFile(root / "big.txt", text16());
    return root;
}

void Open16MiB(benchmark::State& state) {
    EditorFiles files(bigFile("open"));
    for (auto _ : state) benchmark::DoNotOptimize(files.read("big.txt"));
}
BENCHMARK(Open16MiB)->Unit(benchmark::kMillisecond);

void PlainRead16MiB(benchmark::State& state) {
    const fs::path root = bigFile("plainread");
    // The spare byte leaves room after a file of the maximum size, so the loop ends on a read that
    // finds the end of the file.
    std::string buffer(EditorFiles::maximumBytes + 1, '\0');
    for (auto _ : state) {
        const int in = ::open((root / "big.txt").c_str(), O_RDONLY);
        std::size_t got = 0;
        // read() may return less than asked for, so the pieces are added up until it returns 0 or
        // an error.
        for (ssize_t n; (n = ::read(in, buffer.data() + got, buffer.size() - got)) > 0;) got += static_cast<std::size_t>(n);
        ::close(in);
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(PlainRead16MiB)->Unit(benchmark::kMillisecond);

void Save16MiB(benchmark::State& state) {
    const fs::path root = bigFile("save");
    EditorFiles files(root);
    auto file = files.read("big.txt");
    for (auto _ : state) {
        // Every iteration saves the same text with the revision from the one read before the loop.
        auto saved = files.save("big.txt", file->text, file->revision, false, false);
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(Save16MiB)->Unit(benchmark::kMillisecond);

void WriteFsyncRename16MiB(benchmark::State& state) {
    const fs::path root = bigFile("plainwrite");
    const std::string bytes = text16();
    for (auto _ : state) {
        // The temporary file is in the target's folder, so the rename stays within one file system
        // and replaces big.txt in one step. Its data is synced before the rename, so the new name
        // does not come to refer to unwritten content.
        const int out = ::open((root / "new.tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(out, bytes.data(), bytes.size()) < 0) state.SkipWithError("write");
        ::fsync(out);
        ::close(out);
        fs::rename(root / "new.tmp", root / "big.txt");
        // The rename is a change to the folder, which needs its own fsync to survive a crash.
        const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(folder);
        ::close(folder);
    }
}
BENCHMARK(WriteFsyncRename16MiB)->Unit(benchmark::kMillisecond);

void Keystroke16MiB(benchmark::State& state) {
    const std::string text = text16();
    EditorTextWorker worker;
    // An empty range, so this is a pure insertion near the middle. `text` is const, and each
    // iteration starts from the same input.
    const std::vector<EditorChange> batch{{8'000'000, 8'000'000, "x"}};
    for (auto _ : state) benchmark::DoNotOptimize(worker.apply(batch, text));
}
BENCHMARK(Keystroke16MiB)->Unit(benchmark::kMillisecond);

// The model's path: the page's change applied to the text where it lies,
// typing and erasing in turn so the text keeps its size; at the middle and
// at the end of the text (the offsets are walked to from the start).
void KeystrokeInPlace16MiB(benchmark::State& state) {
    std::string text = text16();
    // At the end means just before the final newline.
    const std::int64_t at = state.range(0) ? static_cast<std::int64_t>(utf16Length(text)) - 1 : 8'000'000;
    EditorTextWorker worker;
    // `type` inserts at `at`; `erase` removes the one unit from `at` to `at + 1`, which is that
    // same x.
    const std::vector<EditorChange> type{{at, at, "x"}}, erase{{at, at + 1, ""}};
    bool typing = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(worker.applyInPlace(typing ? type : erase, text));
        // The two must alternate, beginning with `type`: an erase without its insertion would take
        // a character of the text itself.
        typing = !typing;
    }
    // One frame at 60 Hz, about 16.7 ms, reported beside the result for comparison.
    state.counters["budget_ms"] = 1000.0 / 60;
}
BENCHMARK(KeystrokeInPlace16MiB)->ArgName("atEnd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void Memmove16MiB(benchmark::State& state) {
    std::string buffer = text16();
    // The extra byte gives the tail room to move up by one. Everything from offset 8,000,000
    // shifts and ends exactly at the buffer's end.
    buffer.push_back(' ');
    for (auto _ : state) {
        std::memmove(buffer.data() + 8'000'001, buffer.data() + 8'000'000, buffer.size() - 8'000'001);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(Memmove16MiB)->Unit(benchmark::kMillisecond);

fs::path pollTree() {
    const fs::path root = scratch() / "poll";
    if (fs::exists(root)) return root;
    fs::create_directories(root);
    std::string mib(1 << 20, 'p');
    for (int i = 0; i < 24; ++i) writeFile(root / ("f" + std::to_string(i)), mib);
    return root;
}

void PollingPass24x1MiB(benchmark::State& state) {
    // One EditorFiles serves all iterations, so anything it keeps between reads counts in its
    // favour, as it would in repeated polling.
    EditorFiles files(pollTree());
    for (auto _ : state)
        for (int i = 0; i < 24; ++i) benchmark::DoNotOptimize(files.read("f" + std::to_string(i)));
}
BENCHMARK(PollingPass24x1MiB)->Unit(benchmark::kMillisecond);

void ReadWithSHA24x1MiB(benchmark::State& state) {
    const fs::path root = pollTree();
    for (auto _ : state)
        for (int i = 0; i < 24; ++i) {
            std::ifstream in(root / ("f" + std::to_string(i)), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            benchmark::DoNotOptimize(VelmarPlatform::sha256Hex(bytes));
        }
}
BENCHMARK(ReadWithSHA24x1MiB)->Unit(benchmark::kMillisecond);

// The search as the model runs it, one query per keystroke of "sub12/file".
void FileSearch20k(benchmark::State& state) {
    auto model = std::make_shared<Velmarix::ProjectEditorModel>();
    const fs::path root = tree(19'000, 1'000, false);
    model->open(VelmarCore::VelmarProject("bench", "B", "112233", root.string(), "claude"), std::nullopt, false);
    const std::string query = "sub12/file";
    std::vector<double> times;
    for (auto _ : state) {
        // Ten prefixes, from "s" to the full query, give ten samples per iteration.
        for (std::size_t n = 1; n <= query.size(); ++n) {
            const auto start = std::chrono::steady_clock::now();
            model->setQuery(query.substr(0, n));
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::sort(times.begin(), times.end());
    // Integer arithmetic keeps both indices inside the vector: with 10 samples p50 is index 5 and
    // p99 index 9.
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[times.size() * 99 / 100];
    state.counters["entries"] = static_cast<double>(model->current()->entries.size());
}
BENCHMARK(FileSearch20k)->Unit(benchmark::kMillisecond);

void SubstringScan20k(benchmark::State& state) {
    const fs::path root = tree(19'000, 1'000, false);
    EditorFiles files(root);
    std::vector<std::string> folded;
    const auto index = files.index();
    if (!index) return state.SkipWithError("the index failed");
    // Paths are folded once before the timing. The query is already lower case and is used as it
    // stands.
    for (const auto& e : index->entries) folded.push_back(VelmarCore::foldForSearch(e.path));
    const std::string query = "sub12/file";
    std::vector<double> times;
    for (auto _ : state) {
        for (std::size_t n = 1; n <= query.size(); ++n) {
            const auto start = std::chrono::steady_clock::now();
            const std::string q = query.substr(0, n);
            std::size_t hits = 0;
            // Counts every match without stopping early, so each prefix scans the whole list.
            for (const auto& f : folded) hits += f.find(q) != std::string::npos;
            benchmark::DoNotOptimize(hits);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[times.size() * 99 / 100];
}
BENCHMARK(SubstringScan20k)->Unit(benchmark::kMillisecond);

EditorSavedProject dirtyRecord() {
    EditorSavedDocument d;
    d.path = "big.txt";
    // Text and base text differ in every letter and each is close to the limit, so the record
    // carries about twice 16 MiB.
    d.text = text16('b');
    d.baseText = text16('a');
    d.revision = std::string(64, '0');
    return EditorSavedProject{"big.txt", {d}, {}};
}

void RecoveryWrite16MiB(benchmark::State& state) {
    EditorRecovery recovery(scratch() / "recovery");
    const auto record = dirtyRecord();
    // Hands over the record itself and always uses the same key.
    for (auto _ : state) benchmark::DoNotOptimize(recovery.save(record, "key"));
}
BENCHMARK(RecoveryWrite16MiB)->Unit(benchmark::kMillisecond);

void SharedWriter16MiB(benchmark::State& state) {
    // Encoded before the loop, so only the writing is timed, on the same content as in
    // RecoveryWrite16MiB.
    const std::string bytes = VelmarCore::encodeJSON(dirtyRecord().toJSON());
    VelmarPlatform::Folder folder(scratch() / "writer");
    for (auto _ : state) benchmark::DoNotOptimize(folder.write("record.json", bytes));
}
BENCHMARK(SharedWriter16MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
