// The wizard's local AI step end to end on a fresh home: the real
// discovery, hardware detector, catalogue, downloader and remover, with
// `ollama` and `lms` fixtures on the search path, a stand-in Ollama, a
// stand-in hub and a stand-in hardware tree with a 24 GiB card.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "VelmarDiscovery/DefaultToolCatalog.h"
#include "VelmarDiscovery/LocalToolDiscovery.h"
#include "VelmarLocalAI/EngineModelCatalog.h"
#include "VelmarLocalAI/EngineModelDownloader.h"
#include "VelmarLocalAI/LinuxHardwareDetector.h"
#include "VelmarLocalAI/tests/StandInEngines.h"
#include "VelmarLocalAI/tests/StandInHub.h"
#include "VelmarLocalAI/tests/StandInOllama.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/LocalAI/views/ModelSelectionView.h"
#include "Velmarix/Onboarding/views/OnboardingView.h"

using namespace Velmarix;
using VelmarOnboarding::OnboardingModel;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is closed at the end of this statement. A script
    // still open for writing could not be started on Linux. The mode is set explicitly afterwards,
    // so the umask has no say in it.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Gives a fixed answer, so the result does not depend on tmux being installed on the test machine.
struct TmuxFound final : VelmarRuntime::ManagedToolProviding {
    VelmarCore::ToolDetection resolve(const VelmarCore::ToolDescriptor& tool) override {
        return {tool, fs::path("/usr/bin/tmux"), std::string("3.5a"), std::nullopt};
    }
};

// Searches all descendants by object name and returns the first of the wanted type, or null. The
// dynamic_cast does the type check, so T needs no Q_OBJECT of its own.
template <typename T = QWidget>
T* named(QWidget* root, const std::string& name) {
    for (auto* w : root->findChildren<QWidget*>(QString::fromStdString(name)))
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

}  // namespace

TEST(LocalAIWizard, ChoosesOllamaDownloadsAModelSavesItAndOffersOpenCode) {
    // QApplication keeps references to argc and argv for its whole life, so they are static. The
    // instance is reused if there is one and is not deleted here.
    static int argc = 1;
    static char name[] = "VelmarixTests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);

    // Locals are destroyed in reverse order: the view goes before the model it refers to, and the
    // model before the executor, the defaults and the home folder.
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    VelmarPlatform::UserDefaults defaults(home.configHome() / "Velmarix/defaults.json");
    (void)defaults.set("app.language", "en");
    const fs::path bin = home.root() / "bin";
    // Each script prints 1.0 whatever it is asked. The opencode one is what the check at the end
    // of the test depends on.
    for (const char* tool : {"ollama", "opencode", "claude"}) put(bin / tool, "#!/bin/sh\necho 1.0\n", 0755);
    LocalAITesting::lms(bin, 2, 0);
    // A Linux machine: 64 GiB, and one card with 24 GiB through nvidia-smi.
    const fs::path machine = home.root() / "machine";
    // 65753348 kB is about 62.7 GiB; the kernel reports somewhat less than the 64 GiB installed.
    put(machine / "proc/meminfo", "MemTotal:       65753348 kB\n");
    put(machine / "proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD Ryzen 9 7950X 16-Core Processor\n\n");
    // The second value is in MiB: 24576 / 1024 = 24, the GiB budget expected below. No sys tree is
    // written, so the card can come only from this script.
    put(machine / "nvidia-smi", "#!/bin/sh\necho 'NVIDIA GeForce RTX 4090, 24576'\n", 0755);

    LocalAITesting::StandInOllama ollama(home.home() / ".ollama/models");
    ollama.models = {"llama3:8b"};
    ollama.lineDelay = std::chrono::milliseconds(40);
    // 41 lines from 0 to 4000 of 4000 bytes. With 40 ms per line the pull lasts about 1.6 seconds,
    // long enough to catch the card halfway: line i = 20 reports 2000 / 4000 = 0.5.
    for (int i = 0; i <= 40; ++i)
        ollama.pullLines.push_back({{"status", "pulling ccc"}, {"digest", "sha256:ccc"}, {"total", 4000}, {"completed", i * 100}});
    LocalAITesting::StandInHub hub;
    hub.list({LocalAITesting::repo("unsloth/Qwen3-8B-GGUF", 100, {LocalAITesting::file("Qwen3-8B-Q4_K_M.gguf", 5'000'000'000)}),
              LocalAITesting::repo("owner/Tiny-GGUF", 50, {LocalAITesting::file("Tiny-Q4_K_M.gguf", 10'000)})});
    const VelmarRuntime::Environment environment{{"OLLAMA_HOST", ollama.host()}, {"PATH", bin.string() + ":/usr/bin:/bin"}};
    VelmarLocalAI::EngineModelDownloader::Settings engines;
    engines.environment = environment;
    engines.client.pollInterval = std::chrono::milliseconds(20);

    // The engines are not in the default list; they are added so that one scan finds harnesses and
    // engines alike.
    auto tools = VelmarDiscovery::DefaultToolCatalog::tools();
    for (const auto& engine : VelmarLocalAI::LocalAICatalog::engines()) tools.push_back(engine.tool());
    auto discovery = std::make_shared<VelmarDiscovery::LocalToolDiscovery>(
        std::vector<fs::path>{bin}, VelmarDiscovery::LocalToolDiscovery::ManagedTools{{"tmux", std::make_shared<TmuxFound>()}});
    auto model = std::make_unique<OnboardingModel>(
        tools, discovery, defaults, VelmarLocalAI::LocalHardware::read((machine / "proc").string(), (machine / "sys").string()),
        VelmarDiscovery::DefaultToolCatalog::harnessChoices(), nullptr, main, std::vector<std::string>{"en"},
        VelmarOnboarding::TextTables::shipped(),
        std::make_shared<VelmarLocalAI::EngineModelCatalog>(VelmarLocalAI::InstalledModelInventory(home.home(), environment),
                                                            hub.settings()),
        std::make_shared<VelmarLocalAI::EngineModelDownloader>(engines),
        std::make_shared<VelmarLocalAI::EngineModelRemover>(engines));

    // Runs the executor's work and Qt's events in turn, because results pass through both. The
    // 3000 rounds are a limit: a condition that never holds gives false instead of hanging the
    // test.
    auto settle = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) {
            main.waitAndRun(0.01);
            QCoreApplication::processEvents();
        }
        // Work queued in the last round is run before the condition is asked once more, so the
        // answer describes the state the caller goes on with.
        main.runPending();
        QCoreApplication::processEvents();
        return done();
    };

    OnboardingView view(*model, nullptr, [] {}, [] {});
    view.resize(1100, 800);
    view.show();
    bool detected = false, scanned = false;
    // The model was built from the proc and sys trees alone; the path of the nvidia-smi script is
    // first handed over here. Both callbacks write to locals, so the wait below has to finish
    // before they are read.
    model->detectHardware(std::make_shared<VelmarLocalAI::LinuxHardwareDetector>((machine / "proc").string(),
                                                                                  (machine / "sys").string(), machine / "nvidia-smi"),
                          [&] { detected = true; });
    model->scan([&] { scanned = true; });
    ASSERT_TRUE(settle([&] { return detected && scanned; }));
    EXPECT_EQ(model->hardware.get().gpuBudgetGiB, 24);
    EXPECT_EQ(model->hardware.get().gpuName, "NVIDIA GeForce RTX 4090");
    model->step.set(OnboardingModel::localAIStep);
    ASSERT_TRUE(settle([&] { return view.page() != nullptr; }));

    // Ollama is recommended and chosen.
    auto* ollamaRow = named(view.page(), "engine-ollama");
    ASSERT_NE(ollamaRow, nullptr);
    EXPECT_NE(named<QLabel>(ollamaRow, "recommended"), nullptr);
    named<QAbstractButton>(ollamaRow, "select")->click();
    EXPECT_EQ(model->selectedEngineID(), "ollama");
    view.footer()->findChild<QAbstractButton*>(QStringLiteral("primary"))->click();
    // Waits for the lists as well as for the step, since rows looked up while something is still
    // loading could be replaced.
    ASSERT_TRUE(settle([&] {
        return model->localSetupStep.get() == VelmarOnboarding::LocalSetupStep::model && !model->loadingInstalledModels.get() &&
               !model->loadingPopularModels.get() && model->backgroundCalls() == 0;
    }));
    ASSERT_NE(named(view.page(), "model-llama3:8b"), nullptr);

    // Search, then download from the results.
    auto* search = named<QWidget>(view.page(), "catalogSearch")->findChild<QLineEdit*>();
    ASSERT_NE(search, nullptr);
    search->setFocus();
    QTest::keyClicks(search, "Tiny");
    // The search waits for a delay on the manual executor's clock, so the test moves that clock
    // and does not sleep.
    main.advance(OnboardingModel::searchDelay);
    // Repository and quantisation joined: the file Tiny-Q4_K_M.gguf of owner/Tiny-GGUF supplies
    // the Q4_K_M after the colon.
    const std::string tiny = "hf.co/owner/Tiny-GGUF:Q4_K_M";
    ASSERT_TRUE(settle([&] { return named(view.page(), "model-" + tiny) != nullptr && model->backgroundCalls() == 0; }));
    // The typed text must survive the arrival of the results.
    EXPECT_EQ(search->text(), QStringLiteral("Tiny"));
    // Records each phase and fraction only for the failure message further down; -1 stands for a
    // missing fraction.
    std::vector<std::pair<int, double>> seen;
    auto watch = model->modelDownloads.changed.connect([&](const auto& cards) {
        for (const auto& [k, c] : cards) seen.emplace_back(static_cast<int>(c.phase), c.fraction.value_or(-1));
    });
    named<QAbstractButton>(named(view.page(), "model-" + tiny), "download")->click();
    const std::string key = "ollama|" + tiny;
    // This pointer is used across many rounds of events, so the test also depends on the view
    // updating the card in place while the download runs.
    auto* card = named<DownloadCardView>(view.page(), "card-" + key);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(settle([&] {
        const auto& shown = card->card();
        return shown && shown->phase == VelmarLocalAI::ModelDownloadCard::Phase::downloading && shown->fraction.value_or(0) >= 0.5;
    })) << [&] { std::string t; for (auto& [p, f] : seen) t += std::to_string(p) + ":" + std::to_string(f) + " "; return t; }();
    // The card as drawn: its bar is filled in the accent colour from the left.
    const QImage drawn = card->grab().toImage();
    const QImage bar = card->bar()->grab().toImage();
    ASSERT_FALSE(drawn.isNull());
    EXPECT_FALSE(card->status()->text().isEmpty());
    EXPECT_TRUE(card->percentage()->text().endsWith(QLatin1Char('%')));
    // A tenth of the way along lies well inside the filled part, as at least half is done: on a
    // bar 300 pixels wide, x is 30 and the fill reaches 150.
    const QColor filled = bar.pixelColor(bar.width() / 10, 1);
    EXPECT_EQ(filled.rgb(), Palette::accent().rgb()) << "the filled part of the bar";
    EXPECT_TRUE(card->percentage()->isVisible());
    // A finished download leaves the model's list; the card then has to be gone while the model's
    // row stays.
    ASSERT_TRUE(settle([&] { return model->modelDownloads.get().empty() && model->backgroundCalls() == 0; }));
    ASSERT_NE(named(view.page(), "model-" + tiny), nullptr);
    EXPECT_EQ(named(view.page(), "card-" + key), nullptr);

    // Select it and save: on to the shell step, and OpenCode is offered.
    named<QAbstractButton>(named(view.page(), "model-" + tiny), "mark")->click();
    auto* save = view.footer()->findChild<QAbstractButton*>(QStringLiteral("primary"));
    ASSERT_TRUE(save->isEnabled());
    save->click();
    EXPECT_EQ(model->step.get(), OnboardingModel::shellStep);
    EXPECT_EQ(model->localSelection.get(), VelmarLocalAI::LocalAISelection("ollama", tiny));
    const auto offered = model->availableProjectHarnessIDs();
    EXPECT_NE(std::find(offered.begin(), offered.end(), "opencode"), offered.end());
    // Lets outstanding calls and a scan finish before the locals they may use are destroyed. The
    // result is not checked.
    settle([&] { return model->backgroundCalls() == 0 && !model->isScanning.get(); });
}
