// A logo read as a launcher card reads it (`appletLogoImage` at 48 points):
// hostile SVG logos, each refused, beside an ordinary 2 KB SVG logo that is
// drawn, in one run, with the process's peak memory during the read. Each
// hostile logo should cost no more than 50 ms and 64 MiB of peak memory
// above the ordinary one, beyond the logo file's own bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Velmarix/Applets/views/AppletLogoImage.h"
#include "Velmarix/Applets/views/AppletLogoSvg.h"

#include "PeakMemory.h"
#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "bench_applet_logo";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

ScratchFolder& scratch() {
    static ScratchFolder folder("bench-applet-logo");
    return folder;
}

const std::string svgStart = R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48">)";
const std::string redSquare = R"(<rect width="48" height="48" fill="red"/>)";

// A logo file written piece by piece, as gzip (level 9) or as it is.
class LogoWriter {
public:
    LogoWriter(const fs::path& file, bool gzip) : gzip_(gzip) {
        if (gzip_)
            gz_ = gzopen(file.c_str(), "wb9");
        else
            plain_.open(file, std::ios::binary);
    }
    ~LogoWriter() {
        if (gz_) gzclose(gz_);
    }
    void write(const std::string& piece) {
        if (gzip_)
            gzwrite(gz_, piece.data(), static_cast<unsigned>(piece.size()));
        else
            plain_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    // `piece` `count` times, written in large blocks.
    void repeat(const std::string& piece, std::int64_t count) {
        std::string block;
        const std::int64_t perBlock = std::max<std::int64_t>(1, (1 << 20) / std::int64_t(piece.size()));
        for (std::int64_t i = 0; i < perBlock; ++i) block += piece;
        for (; count >= perBlock; count -= perBlock) write(block);
        for (; count > 0; --count) write(piece);
    }

private:
    bool gzip_;
    gzFile gz_ = nullptr;
    std::ofstream plain_;
};

fs::path logo(const std::string& name, bool gzip, const std::function<void(LogoWriter&)>& fill) {
    const fs::path file = scratch().path() / name / "logo.svg";
    if (fs::exists(file)) return file;
    fs::create_directories(file.parent_path());
    {
        LogoWriter writer(file, gzip);
        fill(writer);
    }
    return file;
}

// 30,000,000 `<a>` never closed after a square: 88 KB of gzip.
fs::path deepGzip() {
    return logo("deep-gzip", true, [](LogoWriter& w) {
        w.write(svgStart + redSquare);
        w.repeat("<a>", 30'000'000);
    });
}

// As deep, but inflating to just under the bound, so that the judge reads it.
fs::path deepGzipWithinTheBound() {
    return logo("deep-gzip-within", true, [](LogoWriter& w) {
        const std::string start = svgStart + redSquare;
        w.write(start);
        w.repeat("<a>", (Velmarix::svgMostInflatedBytes - std::int64_t(start.size())) / 3);
    });
}

// 1,000,000 `<a>` never closed: 3 MB as it is.
fs::path deepPlain() {
    return logo("deep-plain", false, [](LogoWriter& w) {
        w.write(svgStart + redSquare);
        w.repeat("<a>", 1'000'000);
    });
}

// Shapes and a long comment of blanks, no link: 264 KB of gzip that inflate
// to 250 MiB.
fs::path longGzip() {
    return logo("long-gzip", true, [](LogoWriter& w) {
        const std::string start = svgStart + redSquare + "<!--";
        const std::string end = "--></svg>";
        w.write(start);
        w.repeat(std::string(1 << 20, ' '), 250);
        w.write(end);
    });
}

// Empty groups in a row.
fs::path groupsGzip(const std::string& name, std::int64_t groups) {
    return logo(name, true, [groups](LogoWriter& w) {
        w.write(svgStart + redSquare);
        w.repeat("<g/>", groups);
        w.write("</svg>");
    });
}

// An ordinary logo of about 2 KB: a gradient, a few shapes and paths.
fs::path ordinary() {
    return logo("ordinary", false, [](LogoWriter& w) {
        std::string svg = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <defs>
    <linearGradient id="face" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#4f8ef7"/>
      <stop offset="1" stop-color="#2a4fb0"/>
    </linearGradient>
    <radialGradient id="glow" cx="0.3" cy="0.3" r="0.7">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.6"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <rect x="2" y="2" width="44" height="44" rx="10" fill="url(#face)"/>
  <rect x="2" y="2" width="44" height="44" rx="10" fill="url(#glow)"/>
  <g fill="none" stroke="#ffffff" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round">
    <path d="M14 17 L21 24 L14 31"/>
    <path d="M24 31 L34 31"/>
    <path d="M10 40 C16 36, 32 36, 38 40"/>
  </g>
  <g fill="#ffffff" opacity="0.85">
    <circle cx="36" cy="13" r="3"/>
    <circle cx="28" cy="11" r="1.5"/>
    <circle cx="40" cy="20" r="1.5"/>
  </g>
  <path d="M8 8 Q24 2 40 8" fill="none" stroke="#ffffff" stroke-opacity="0.3" stroke-width="1"/>
  <text x="24" y="46" font-size="3" text-anchor="middle" fill="#ffffff">Applet</text>
)svg";
        // Some decoration to about 2 KB, as drawn logos often carry.
        for (int i = 0; svg.size() < 1950; ++i)
            svg += "  <circle cx=\"" + std::to_string(6 + (i * 7) % 36) + "\" cy=\"" + std::to_string(6 + (i * 11) % 36) +
                   "\" r=\"0.6\" fill=\"#ffffff\" opacity=\"0.4\"/>\n";
        w.write(svg + "</svg>\n");
    });
}

// The logo read as a card reads it, with the peak resident size above what
// was resident before.
void readLogo(benchmark::State& state, const fs::path& file) {
    application();
    // Qt's image plug-ins load on the first read, not in a measured one.
    static const bool warm = !Velmarix::appletLogoImage(ordinary(), 48).isNull();
    benchmark::DoNotOptimize(warm);
    long peak = 0;
    bool drawn = false;
    for (auto _ : state) {
        state.PauseTiming();
        // What an earlier read freed is given back, so that this read's
        // memory shows in the peak again.
        ::malloc_trim(0);
        const long before = startPeak();
        state.ResumeTiming();
        const QImage image = Velmarix::appletLogoImage(file, 48);
        state.PauseTiming();
        peak = std::max(peak, peakSince(before));
        drawn = !image.isNull();
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = double(peak) / 1024.0;
    state.counters["file_KB"] = double(fs::file_size(file)) / 1024.0;
    state.counters["drawn"] = drawn ? 1 : 0;
}

void OrdinaryLogo(benchmark::State& state) { readLogo(state, ordinary()); }
BENCHMARK(OrdinaryLogo)->Unit(benchmark::kMillisecond)->Iterations(20);

void DeepGzipLogo(benchmark::State& state) { readLogo(state, deepGzip()); }
BENCHMARK(DeepGzipLogo)->Unit(benchmark::kMillisecond)->Iterations(20);

void DeepGzipLogoWithinTheInflationBound(benchmark::State& state) { readLogo(state, deepGzipWithinTheBound()); }
BENCHMARK(DeepGzipLogoWithinTheInflationBound)->Unit(benchmark::kMillisecond)->Iterations(20);

void DeepPlainLogo(benchmark::State& state) { readLogo(state, deepPlain()); }
BENCHMARK(DeepPlainLogo)->Unit(benchmark::kMillisecond)->Iterations(20);

void GzipLogoInflatingTo250MiB(benchmark::State& state) { readLogo(state, longGzip()); }
BENCHMARK(GzipLogoInflatingTo250MiB)->Unit(benchmark::kMillisecond)->Iterations(20);

void GzipLogoOf3700000Groups(benchmark::State& state) { readLogo(state, groupsGzip("groups-3700000", 3'700'000)); }
BENCHMARK(GzipLogoOf3700000Groups)->Unit(benchmark::kMillisecond)->Iterations(20);

// Within the inflation bound: the element bound refuses it.
void GzipLogoOf1000000Groups(benchmark::State& state) { readLogo(state, groupsGzip("groups-1000000", 1'000'000)); }
BENCHMARK(GzipLogoOf1000000Groups)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
