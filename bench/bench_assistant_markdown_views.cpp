// One assistant message as the conversation shows it: an AssistantMarkdown
// built (the parse included), shown in a 600 × 400 scroll area set up as the
// transcript's, and laid out, with the process's peak memory over the work.
// Beside each large shape runs the same shape at a quarter of its size (the
// second argument 4), and an ordinary message is the peer: each message
// should take at most 1 s and 100 MB over the ordinary one, and a shape at
// most 5 × its quarter.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QScrollArea>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Assistant/views/AssistantMarkdown.h"

#include "PeakMemory.h"
#include "ScratchFolder.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_assistant_markdown_views";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

struct Setup {
    ScratchFolder folder{"bench-assistant-markdown-views"};
    VelmarPlatform::ManualExecutor executor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> model = std::make_unique<VelmarOnboarding::OnboardingModel>(
        std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
        VelmarPlatform::UserDefaults(folder.path() / "defaults.json"), VelmarLocalAI::LocalHardware::current(),
        std::nullopt, nullptr, executor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));
};

Setup& setup() {
    static Setup s;
    return s;
}

std::string repeat(const std::string& piece, int count) {
    std::string text;
    text.reserve(piece.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// `columns` header cells and `rows` one-cell body rows: rows padded to the header's width.
std::string table(int columns, int rows) {
    return repeat("|a", columns) + "\n" + repeat("|-", columns) + "\n" + repeat("b\n", rows);
}

const char* const names[] = {
    "ordinary message",       "table 100 x 100",     "2,000 paragraphs", "list of 2,000 items",
    "word of 100,000 letters", "10,000 > and a",      "table 1,500 columns", "word of 1,000,000 letters",
    "100,000 >",          "40 tables of 40 x 50", "250 one-line code blocks", "2,000 one-line code blocks",
    "code of 14,000 lines of 32", "code of 100,000 lines of 2", "code of one 500,000-character line",
};

std::string code(const std::string& lines) { return "```\n" + lines + "```\n"; }

// Shape `shape` at 1/`divisor` of its size.
std::string message(int shape, int divisor) {
    switch (shape) {
        case 0: return "# Title\n\n- one\n- two\n\n```\nlet x = 1\n```\n\n| a | b |\n|---|---|\n| c | d |\n";
        case 1: return table(100 / (divisor == 1 ? 1 : 2), 100 / (divisor == 1 ? 1 : 2));
        case 2: return repeat("a\n\n", 2000 / divisor);
        case 3: return repeat("- a\n", 2000 / divisor);
        case 4: return std::string(100'000 / divisor, 'a');
        case 5: return std::string(10'000 / divisor, '>') + " a";
        case 6: return table(1500 / (divisor == 1 ? 1 : 2), 1500 / (divisor == 1 ? 1 : 2));
        case 7: return std::string(1'000'000 / divisor, 'a');
        case 8: return std::string(100'000 / divisor, '>');
        // Each table at the cell bound on its own.
        case 9: return repeat(table(40, 49) + "\n", 40 / divisor);
        case 10: return repeat(code("let x = 1\n") + "\n", 250);
        case 11: return repeat(code("let x = 1\n") + "\n", 2000 / divisor);
        case 12: return code(repeat(std::string(32, 'c') + "\n", 14'000 / divisor));
        case 13: return code(repeat("cc\n", 100'000 / divisor));
        default: return code(std::string(500'000 / divisor, 'c') + "\n");
    }
}

// The message in a scroll area as the transcript's, shown and laid out.
std::unique_ptr<QScrollArea> show(const std::string& text) {
    auto scroller = std::make_unique<QScrollArea>();
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroller->setWidget(new Velmarix::AssistantMarkdown(text, 14, *setup().model, nullptr));
    scroller->resize(600, 400);
    scroller->show();
    QTest::qWaitForWindowExposed(scroller.get());
    QApplication::processEvents();
    QApplication::processEvents();
    return scroller;
}

void MessageShownAndLaidOut(benchmark::State& state) {
    app();
    const int shape = static_cast<int>(state.range(0));
    const int divisor = static_cast<int>(state.range(1));
    const std::string text = message(shape, divisor);
    // Once untimed, so no shape pays for the fonts and caches the first use fills.
    show(text + "\n\nwarm");
    QApplication::processEvents();
    long peak = 0;
    int widgets = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A text of its own each round (trailing blanks change no block), so
        // each parses as a new message does.
        const std::string shown = text + std::string(static_cast<std::size_t>(round++ % 64), ' ');
        ::malloc_trim(0);  // what earlier rounds freed no longer counts as resident
        const long before = startPeak();
        state.ResumeTiming();
        auto scroller = show(shown);
        state.PauseTiming();
        peak = std::max(peak, peakSince(before));
        widgets = static_cast<int>(scroller->widget()->findChildren<QWidget*>().size());
        scroller.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel(std::string(names[shape]) + (divisor == 1 ? "" : ", a quarter"));
    state.counters["peak_MB"] = double(peak) / 1024.0;
    state.counters["widgets"] = widgets;
    state.counters["bytes"] = double(text.size());
}
// Each large shape right after its quarter, so the two meet the same machine.
BENCHMARK(MessageShownAndLaidOut)
    ->Args({0, 1})
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (int shape = 1; shape <= 14; ++shape) {
            if (shape != 10) b->Args({shape, 4});
            b->Args({shape, 1});
        }
    })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
