// The notes store's paths, each next to a peer doing the bare work in the
// same run:
// - the preview page of a 2 MiB documentation file and of two hostile
//   lines (512 KiB of "[" and of unclosed quotes in a "js" block), next to
//   cmark-gfm's HTML of the same text (another dialect: speed only);
// - a snapshot of 1,024 documents with 32 MiB of text and of 50 notes (one
//   2-second poll), next to reading and hashing the same files;
// - a save of a 64 KiB note with its two revisions, next to the shared
//   atomic writer writing the same bytes.
#include <benchmark/benchmark.h>
#include <cmark-gfm.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "VelmarNotes/NoteMarkdown.h"
#include "VelmarNotes/ProjectDocumentsStore.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/FileSystem.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;
using namespace VelmarNotes;

namespace {

// Adds whole numbered sections until the text reaches 2 MiB, so the result ends on a complete
// section and runs over the limit by less than one. The number goes into the heading and the web
// address, so no two sections are identical.
std::string documentation() {
    std::string text;
    int i = 0;
    while (text.size() < 2 * 1024 * 1024) {
        ++i;
        text += "## Section " + std::to_string(i) + "\n\n";
        text += "Some *text* with **bold**, `code`, a [link](other.md#part) and [the web](https://example.com/" +
                std::to_string(i) + ").\n";
        text += "| Name | Value |\n|---|---|\n| a | 1 |\n| **b** | `2` |\n\n";
        text += "- item one\n- [ ] open task\n1. first\n\n";
        // Code blocks come in sections 1 to 20 and then in each 50th (50, 100, 150), so
        // highlighting is exercised while prose, tables and lists stay the bulk of the text.
        if (i % 50 == 0 || i <= 20) text += "```js\nconst x = 0x1F; // note\nlet s = \"a\\\"b\" + $name;\n```\n\n";
        text += "> a quote\n\n";
    }
    return text;
}

// The first call builds all three texts, whichever shape is asked for. Callers fetch their text
// before the timed loop, which keeps that cost out of the measurement. The shape must be 0 to 2,
// and the reference stays valid until the program exits.
const std::string& input(int shape) {
    static const std::string shapes[] = {documentation(), std::string(512 * 1024, '['), [] {
                                             // The fence is never closed, so the code block runs
                                             // to the end of the text. Each pass adds five bytes
                                             // without a line break after the six-byte opening,
                                             // giving one huge line and 524,291 bytes in total.
                                             std::string s = "```js\n";
                                             while (s.size() < 512 * 1024) s += "\"\\\"' ";
                                             return s;
                                         }()};
    return shapes[shape];
}

// Called after the loop, when the iteration count is final. The names must keep the order of the
// texts in input().
void label(benchmark::State& state, int shape) {
    static const char* names[] = {"documentation 2 MiB", "512 KiB of [", "512 KiB of unclosed quotes in js"};
    state.SetLabel(names[shape]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input(shape).size()));
}

void BM_NotePage(benchmark::State& state) {
    const auto& text = input(static_cast<int>(state.range(0)));
    const std::optional<std::string> path = "docs/guide/intro.md";
    for (auto _ : state) benchmark::DoNotOptimize(NoteMarkdown::html(text, path, {}));
    label(state, static_cast<int>(state.range(0)));
}

void BM_CmarkPeer(benchmark::State& state) {
    const auto& text = input(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The caller owns the returned buffer. Freeing it inside the loop stops memory from
        // growing and times the release, as the page benchmark does when its result string is
        // destroyed.
        char* html = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(html);
        std::free(html);
    }
    label(state, static_cast<int>(state.range(0)));
}

// A project in a temporary folder: the notes folder and three docs/
// folders of 256 documents (32 MiB), or 50 notes.
struct Project {
    fs::path root;
    std::vector<fs::path> files;
    explicit Project(bool large) {
        root = makeScratchFolder("velmar-bench-notes");
        const std::vector<std::string> folders =
            large ? std::vector<std::string>{".velmarix/notes", "docs/a", "docs/b", "docs/c"}
                  : std::vector<std::string>{".velmarix/notes"};
        const std::size_t each = large ? 256 : 50;
        // The large body is 8 + 32,752 + 1 = 32,761 bytes, so 4 folders of 256 files come to just
        // under 32 MiB. The small one is 2,057 bytes.
        const std::string body = "# Title\n" + std::string(large ? 32 * 1024 - 16 : 2048, 'x') + "\n";
        for (const auto& folder : folders) {
            fs::create_directories(root / folder);
            for (std::size_t i = 0; i < each; ++i) {
                auto file = root / folder / ("n" + std::to_string(i) + ".md");
                (void)VelmarPlatform::writeFileAtomically(file, body, {.mode = 0644, .synchronize = false});
                files.push_back(file);
            }
        }
    }
    ~Project() { fs::remove_all(root); }
};

void BM_Snapshot(benchmark::State& state) {
    Project project(state.range(0) == 1);
    // Declared after the project, so the store is destroyed before the folder is removed.
    ProjectDocumentsStore store(project.root);
    for (auto _ : state) {
        auto shot = store.snapshot();
        if (!shot) state.SkipWithError("snapshot failed");
        benchmark::DoNotOptimize(shot);
    }
    state.SetLabel(state.range(0) == 1 ? "1,024 documents, 32 MiB" : "50 notes");
}

void BM_ReadAndHashPeer(benchmark::State& state) {
    Project project(state.range(0) == 1);
    // One buffer serves every file. Each file here fits in a single read, and a second read
    // returning 0 ends its loop.
    std::string buffer(64 * 1024, '\0');
    for (auto _ : state) {
        for (const auto& file : project.files) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            std::string bytes;
            for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes.append(buffer.data(), static_cast<std::size_t>(n));
            ::close(fd);
            benchmark::DoNotOptimize(VelmarPlatform::sha256Hex(bytes));
        }
    }
    state.SetLabel(state.range(0) == 1 ? "1,024 documents, 32 MiB" : "50 notes");
}

void BM_Save(benchmark::State& state) {
    Project project(false);
    ProjectDocumentsStore store(project.root);
    auto note = store.read("n0.md");
    std::string bodies[2] = {std::string(64 * 1024, 'a'), std::string(64 * 1024, 'b')};
    int turn = 0;
    for (auto _ : state) {
        // The turn flips before use, so the saves write b, a, b and so on, and each differs from
        // the one before. Each passes the version that the previous save returned, starting from
        // the one read above.
        auto saved = store.save("n0.md", bodies[turn ^= 1], note->version);
        if (!saved) state.SkipWithError("save failed");
        note = std::move(*saved);
    }
    state.SetLabel("64 KiB note with its two revisions");
}

void BM_AtomicWritePeer(benchmark::State& state) {
    Project project(false);
    std::string bodies[2] = {std::string(64 * 1024, 'a'), std::string(64 * 1024, 'b')};
    int turn = 0;
    for (auto _ : state) {
        // The same bodies in the same alternation as BM_Save, written straight to
        // .velmarix/notes/n0.md without a version.
        auto written = VelmarPlatform::writeFileAtomically(project.files[0], bodies[turn ^= 1], {.mode = 0644});
        if (!written) state.SkipWithError("write failed");
    }
    state.SetLabel("64 KiB, the shared atomic writer");
}

// The range includes both ends, so 0, 1 and 2 select the three texts. The peer takes the same
// arguments, which lets results be paired.
BENCHMARK(BM_NotePage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkPeer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
// 1 selects the large project and 0 the 50 notes.
BENCHMARK(BM_Snapshot)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndHashPeer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtomicWritePeer)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
