// Feeds 64 MiB of each workload through a Tessaly terminal (parser,
// dispatch and screen buffer, no view) and through libvterm with its screen
// layer on the same bytes, and prints MB/s for both and the ratio.
//
//   bench_tessaly_feed [--size COLSxROWS] [--only TEXT] [--tessaly-only] [--mib N] [--cpu-time]
//                      [--runs N]
//
// --only runs the workloads whose name contains TEXT; --tessaly-only skips
// libvterm and --mib makes the workloads smaller (for profiling).
// --cpu-time measures the feeding thread's CPU time instead of wall time,
// which a machine loaded by other work disturbs less. --runs feeds each
// workload N times to both engines, alternating, and keeps each one's best
// run: other load only ever slows a run down.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "Tessaly/Terminal.h"

namespace {

size_t workloadBytes = size_t{64} << 20;
constexpr size_t chunkBytes = 64 * 1024;  // what one read of a pseudo-terminal gives
int cols = 80;
int rows = 24;
constexpr int scrollbackLines = 10000;

class NullHost : public Tessaly::TerminalDelegate {
public:
    void send(Tessaly::Terminal&, std::span<const uint8_t>) override {}
};

// Repeats a generated block until the workload has its size.
std::string fill(const std::string& block) {
    std::string out;
    out.reserve(workloadBytes + block.size());
    while (out.size() < workloadBytes) out += block;
    out.resize(workloadBytes);
    return out;
}

std::string asciiLines() {
    std::mt19937 rng(1);
    std::string block;
    for (int line = 0; line < 2000; ++line) {
        const int n = 20 + static_cast<int>(rng() % 90);
        for (int i = 0; i < n; ++i) block += static_cast<char>(' ' + rng() % 95);
        block += "\r\n";
    }
    return fill(block);
}

// What a shell session or a build log mostly is: short lines, many empty.
std::string shortAsciiLines() {
    std::mt19937 rng(6);
    std::string block;
    for (int line = 0; line < 4000; ++line) {
        const int n = static_cast<int>(rng() % 41);
        for (int i = 0; i < n; ++i) block += static_cast<char>(' ' + rng() % 95);
        block += "\r\n";
    }
    return fill(block);
}

// Runs of one character, 1 to two screen widths long, written out and as
// the character followed by a repeat (REP) of the rest: the same screens.
std::string repeatRuns(bool asRepeats) {
    std::mt19937 rng(7);
    std::string block;
    for (int line = 0; line < 2000; ++line) {
        const char c = static_cast<char>('!' + rng() % 94);
        const int n = 1 + static_cast<int>(rng() % (cols * 2));
        if (asRepeats) {
            block += c;
            if (n > 1) block += "\x1b[" + std::to_string(n - 1) + "b";
        } else {
            block += std::string(static_cast<size_t>(n), c);
        }
        block += "\r\n";
    }
    return block;
}

std::string sgrHeavy() {
    std::mt19937 rng(2);
    std::string block;
    static const char* words[] = {"error", "warning", "src/main.cpp", "42", "note", "->", "ok", "build"};
    for (int line = 0; line < 2000; ++line) {
        for (int w = 0; w < 8; ++w) {
            switch (rng() % 4) {
            case 0: block += "\x1b[1;" + std::to_string(31 + rng() % 7) + "m"; break;
            case 1: block += "\x1b[38;5;" + std::to_string(rng() % 256) + "m"; break;
            case 2:
                block += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" +
                         std::to_string(rng() % 256) + "m";
                break;
            default: block += "\x1b[4;48;5;" + std::to_string(rng() % 256) + "m"; break;
            }
            block += words[rng() % 8];
            block += "\x1b[0m ";
        }
        block += "\r\n";
    }
    return fill(block);
}

std::string unicodeText() {
    std::mt19937 rng(3);
    static const char* pieces[] = {
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",                 // CJK
        "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97",                 // CJK
        "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4",                 // Hangul
        "\xf0\x9f\x98\x80",                                      // emoji
        "\xe2\x9d\xa4\xef\xb8\x8f",                              // emoji presentation
        "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",                      // skin tone
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb",          // ZWJ sequence
        "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",                      // flag
        "e\xcc\x81t\xc3\xa9 na\xc3\xafve",                       // combining and precomposed
        "a\xcc\x8a\xcc\x81",                                     // stacked marks
        "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",      // Cyrillic
        "plain ",
    };
    std::string block;
    for (int line = 0; line < 2000; ++line) {
        for (int i = 0; i < 10; ++i) {
            block += pieces[rng() % 12];
            block += ' ';
        }
        block += "\r\n";
    }
    return fill(block);
}

std::string fullScreenRedraws() {
    std::mt19937 rng(4);
    std::string block;
    for (int frame = 0; frame < 60; ++frame) {
        block += "\x1b[?25l\x1b[H";
        for (int r = 1; r <= rows; ++r) {
            block += "\x1b[" + std::to_string(r) + ";1H";
            if (r % 3 == 0) block += "\x1b[7m";
            const int n = 10 + static_cast<int>(rng() % (cols - 20));
            for (int i = 0; i < n; ++i) block += static_cast<char>('a' + rng() % 26);
            block += "\x1b[m\x1b[K";
        }
        for (int k = 0; k < 40; ++k) {
            block += "\x1b[" + std::to_string(1 + rng() % rows) + ";" + std::to_string(1 + rng() % cols) + "H";
            block += "\x1b[" + std::to_string(1 + rng() % 5) + "X*";
            block += "\x1b[2A\x1b[3C\x1b[1B";
        }
        block += "\x1b[" + std::to_string(rows) + ";1H\x1b[2K-- INSERT --\x1b[?25h";
    }
    return fill(block);
}

std::string scrolling() {
    std::mt19937 rng(5);
    std::string block;
    for (int line = 0; line < 3000; ++line) {
        // Some lines wrap, so scrolling happens from line feeds and from wrapping.
        const int n = 1 + static_cast<int>(rng() % (cols * 2));
        for (int i = 0; i < n; ++i) block += static_cast<char>('0' + rng() % 70);
        block += "\r\n";
        if (line % 500 == 499) block += "\x1b[5;30r\x1b[30;1H\n\n\n\n\x1b[r\x1b[" + std::to_string(rows) + ";1H";
    }
    return fill(block);
}

// Recordings of real programs (bench/fixtures), one after the other.
std::string recordedPrograms() {
    static const char* names[] = {"tmux-scrolling", "tmux-split-panes", "vim-paging", "top", "git-log-patch"};
    std::string block;
    for (const char* name : names) {
        const auto path = std::filesystem::path(VELMAR_BENCH_FIXTURES) / (std::string(name) + ".typescript");
        std::ifstream in(path, std::ios::binary);
        block.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Each recording starts from a clean terminal, as in its own pane.
        block += "\x1b[?1049l\x1b[r\x1b[m\x1b[H\x1b[2J";
    }
    return fill(block);
}

bool cpuTime = false;

// Seconds on the chosen clock: wall time, or this thread's CPU time.
double clockSeconds() {
    if (cpuTime) {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double megabytesPerSecond(size_t bytes, double seconds) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

double runTessaly(const std::string& bytes) {
    NullHost host;
    Tessaly::TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    options.scrollback = scrollbackLines;
    Tessaly::Terminal terminal(&host, options);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const double start = clockSeconds();
    for (size_t at = 0; at < bytes.size(); at += chunkBytes)
        terminal.feed(Tessaly::ByteSlice(data + at, std::min(chunkBytes, bytes.size() - at)));
    const double elapsed = clockSeconds() - start;
    benchmark::DoNotOptimize(terminal.getCursorLocation());
    terminal.setDelegate(nullptr);
    return megabytesPerSecond(bytes.size(), elapsed);
}

// libvterm keeps no scroll-back itself: give it one of the same depth.
struct VtermScrollback {
    std::vector<std::vector<VTermScreenCell>> lines;
    size_t next = 0;
};

int pushLine(int columns, const VTermScreenCell* cells, void* user) {
    auto* sb = static_cast<VtermScrollback*>(user);
    if (sb->lines.size() < scrollbackLines) {
        sb->lines.emplace_back(cells, cells + columns);
    } else {
        sb->lines[sb->next].assign(cells, cells + columns);
        sb->next = (sb->next + 1) % scrollbackLines;
    }
    return 1;
}

double runVterm(const std::string& bytes) {
    VTerm* vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VtermScrollback scrollback;
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = pushLine;
    vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    const double start = clockSeconds();
    for (size_t at = 0; at < bytes.size(); at += chunkBytes)
        vterm_input_write(vt, bytes.data() + at, std::min(chunkBytes, bytes.size() - at));
    vterm_screen_flush_damage(screen);
    const double elapsed = clockSeconds() - start;
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    benchmark::DoNotOptimize(cursor);
    vterm_free(vt);
    return megabytesPerSecond(bytes.size(), elapsed);
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    bool tessalyOnly = false;
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--tessaly-only") tessalyOnly = true;
        else if (a == "--cpu-time") cpuTime = true;
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &cols, &rows);
        else if (a == "--mib" && i + 1 < argc) workloadBytes = size_t(std::max(1, std::atoi(argv[++i]))) << 20;
    }
    struct Workload {
        const char* name;
        std::string (*make)();
    } workloads[] = {
        {"plain ASCII lines", asciiLines},
        {"short ASCII lines (0-40 characters)", shortAsciiLines},
        {"SGR-heavy coloured output", sgrHeavy},
        {"CJK, emoji and combining text", unicodeText},
        {"full-screen redraws", fullScreenRedraws},
        {"scrolling, 10,000-line scroll-back", scrolling},
        {"recorded real programs", recordedPrograms},
    };
    std::printf("%dx%d, scroll-back %d, %s time, best of %d\n", cols, rows, scrollbackLines,
                cpuTime ? "CPU" : "wall", runs);
    const std::string heading = "workload (" + std::to_string(workloadBytes >> 20) + " MiB each)";
    std::printf("%-38s %14s %14s %8s\n", heading.c_str(), "Tessaly MB/s", "libvterm MB/s", "ratio");
    for (const auto& w : workloads) {
        if (!only.empty() && std::string(w.name).find(only) == std::string::npos) continue;
        const std::string bytes = w.make();
        double ours = 0, theirs = 0;
        for (int run = 0; run < runs; ++run) {
            ours = std::max(ours, runTessaly(bytes));
            if (!tessalyOnly) theirs = std::max(theirs, runVterm(bytes));
        }
        std::printf("%-38s %14.1f %14.1f %7.2fx\n", w.name, ours, theirs, ours / theirs);
        std::fflush(stdout);
    }
    // A repeat costs what writing its cells costs: the same screens from
    // REP and from the text it stands for, in MB of that text per second.
    const std::string repeatsName = "REP against the text it produces";
    if (only.empty() || repeatsName.find(only) != std::string::npos) {
        // The largest repeat writes the area of the screen (a storm of
        // "A CSI 65535 b"); the text is that many A's.
        const std::string storm = "A\x1b[65535b";
        const std::string stormText(static_cast<size_t>(cols) * static_cast<size_t>(rows) + 1, 'A');
        struct Pair {
            const char* name;
            std::string textBlock, repeatBlock;
        } pairs[] = {
            {"runs of 1 to 2 rows", repeatRuns(false), repeatRuns(true)},
            {"A CSI 65535 b", stormText, storm},
        };
        std::printf("%-38s %14s %14s\n", "REP against the text it produces", "REP MB/s", "text MB/s");
        for (const auto& p : pairs) {
            const size_t copies = std::max<size_t>(1, workloadBytes / p.textBlock.size());
            std::string text, repeats;
            for (size_t i = 0; i < copies; ++i) {
                text += p.textBlock;
                repeats += p.repeatBlock;
            }
            double textRate = 0, repeatRate = 0;
            for (int run = 0; run < runs; ++run) {
                textRate = std::max(textRate, runTessaly(text));
                // In MB of the text produced, not of the REP stream.
                repeatRate = std::max(repeatRate, runTessaly(repeats) * static_cast<double>(text.size()) /
                                                      static_cast<double>(repeats.size()));
            }
            std::printf("%-38s %14.1f %14.1f %7.2fx\n", p.name, repeatRate, textRate, repeatRate / textRate);
            std::fflush(stdout);
        }
    }
    return 0;
}
