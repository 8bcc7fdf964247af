// The model selection view under load: an Ollama pull reporting 500
// progress lines a second into the model while the view shows 100 installed
// rows, 5 catalogue rows and 8 cards, next to the same reports applied to
// the model with no view; and 20 characters typed into the search field
// with 100 rows shown, next to the same typing with nothing listed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/LocalAI/views/ModelSelectionView.h"

#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using VelmarLocalAI::CatalogModel;
using VelmarLocalAI::ModelDownloadCard;

// Builds the one QApplication on the first call and returns that same object afterwards. argc and
// argv are static because QApplication keeps referring to them for as long as it lives.
QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_local_ai_views";
    static char* argv[] = {name, nullptr};
    // The platform is set before the constructor runs, because Qt reads it there. The final 0
    // keeps a value already present in the environment, so a run can still choose another
    // platform.
    static QApplication* instance = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *instance;
}

// The folder is made on first use and shared by each Setup in the process, so they all name the
// same defaults.json.
const fs::path& scratch() {
    static const ScratchFolder folder("bench-local-ai-views");
    return folder.path();
}

// The executor is declared before the model that is built with it, so it is constructed first and
// destroyed last.
struct Setup {
    VelmarPlatform::ManualExecutor executor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> model;

    explicit Setup(bool listed) {
        model = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr, VelmarPlatform::UserDefaults(scratch() / "defaults.json"),
            VelmarLocalAI::LocalHardware{64, false, 0, std::nullopt, 16, std::nullopt, 24, "Radeon"}, std::nullopt, nullptr,
            executor, std::vector<std::string>{"en"}, std::make_shared<VelmarOnboarding::TextTables>(std::nullopt));
        model->setSelectedEngineID("ollama");
        // With listed false the model keeps its selected engine but gets no rows and no cards from
        // here, which gives the typing peer its empty lists.
        if (!listed) return;
        std::vector<CatalogModel> installed, popular;
        for (int i = 0; i < 100; ++i)
            installed.push_back({"local" + std::to_string(i) + ":8b", "Local " + std::to_string(i), "GGUF", 4'700'000'000, true, {}, {}});
        for (int i = 0; i < 5; ++i)
            popular.push_back({"hf.co/owner/M" + std::to_string(i) + ":Q4_K_M", "owner/M" + std::to_string(i), "GGUF", 5'000'000'000,
                               false, 100 - i, "owner/M" + std::to_string(i)});
        model->installedModels.set(installed);
        model->popularModels.set(popular);
        std::map<std::string, ModelDownloadCard> cards;
        for (int i = 0; i < 8; ++i) {
            ModelDownloadCard card("ollama", {"hf.co/owner/D" + std::to_string(i) + ":Q4_K_M", "owner/D" + std::to_string(i), "GGUF",
                                              1'000'000, false, 1, "owner/D" + std::to_string(i)});
            card.fraction = 0.0;
            // Cards are stored under their own id. pull() looks up the card made at i = 3 by a
            // literal key, so the engine and model names used here must keep matching that key.
            cards.insert_or_assign(card.id(), card);
        }
        model->modelDownloads.set(cards);
    }
};

// One second of an Ollama pull: 500 reports into one card, the event loop
// turning every 10 of them as the main thread would.
void pull(Setup& setup) {
    const std::string key = "ollama|hf.co/owner/D3:Q4_K_M";
    for (int i = 0; i < 500; ++i) {
        // auto takes a copy of the whole map, so each report copies all the cards, changes one and
        // sets the map again. at() throws if the key is absent, which is why pull() needs a Setup
        // made with listed true.
        auto cards = setup.model->modelDownloads.get();
        // The fraction runs from 0.0 to 0.998, for example 0.5 at i = 250, so the card never
        // reaches 1.0 and the next pull starts it from 0 again.
        cards.at(key).fraction = i / 500.0;
        setup.model->modelDownloads.set(std::move(cards));
        // True at i = 9, 19 and so on up to 499: 50 turns per pull, the last one after the final
        // report, so no posted work is carried into the next round.
        if (i % 10 == 9) QCoreApplication::processEvents();
    }
}

void BM_PullReportsIntoTheShownView(benchmark::State& state) {
    app();
    Setup setup(true);
    // The view is declared after the setup it refers to, so it is destroyed first.
    Velmarix::ModelSelectionView view(*setup.model, false);
    view.resize(800, 1200);
    view.show();
    // Handles the events of the first showing before the clock starts.
    QCoreApplication::processEvents();
    for (auto _ : state) pull(setup);
    state.SetLabel("per second of reports");
}
BENCHMARK(BM_PullReportsIntoTheShownView)->Unit(benchmark::kMillisecond);

void BM_PullReportsIntoTheModelAlone(benchmark::State& state) {
    app();
    Setup setup(true);
    for (auto _ : state) pull(setup);
    state.SetLabel("peer: no view");
}
BENCHMARK(BM_PullReportsIntoTheModelAlone)->Unit(benchmark::kMillisecond);

void typeInto(Velmarix::ModelSelectionView& view, Setup& setup, benchmark::State& state) {
    QLineEdit* field = view.searchField()->field();
    const QString text = QStringLiteral("qwen2.5-coder-7b-inst");
    for (auto _ : state) {
        field->clear();
        for (int i = 0; i < 20; ++i) {
            field->insert(text.mid(i, 1));
            // Turning the loop after each character makes the view handle every keystroke by
            // itself instead of several at once.
            QCoreApplication::processEvents();
        }
        // Work that the executor releases when its clock moves on is kept out of the measured
        // time.
        state.PauseTiming();
        setup.executor.advance(1.0);  // the pending search finds no engine and ends
        state.ResumeTiming();
    }
    // Counts characters rather than rounds: 5 iterations report 100 items.
    state.SetItemsProcessed(state.iterations() * 20);
}

void BM_TypingWithAHundredRowsShown(benchmark::State& state) {
    app();
    Setup setup(true);
    Velmarix::ModelSelectionView view(*setup.model, false);
    view.resize(800, 1200);
    view.show();
    QCoreApplication::processEvents();
    typeInto(view, setup, state);
    state.SetLabel("keystrokes: items/s");
}
BENCHMARK(BM_TypingWithAHundredRowsShown)->Unit(benchmark::kMillisecond);

void BM_TypingWithNothingListed(benchmark::State& state) {
    app();
    Setup setup(false);
    Velmarix::ModelSelectionView view(*setup.model, false);
    view.resize(800, 1200);
    view.show();
    QCoreApplication::processEvents();
    typeInto(view, setup, state);
    state.SetLabel("peer: empty lists; keystrokes: items/s");
}
BENCHMARK(BM_TypingWithNothingListed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
