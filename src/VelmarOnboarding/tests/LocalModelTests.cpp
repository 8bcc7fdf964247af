// The onboarding model's local model lists, search, removal and downloads,
// on the manual executor, against the real catalogue, downloader and remover
// talking to stand-in engines and a stand-in hub.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "VelmarDiscovery/DefaultToolCatalog.h"
#include "VelmarDiscovery/LocalToolDiscovery.h"
#include "VelmarLocalAI/EngineModelCatalog.h"
#include "VelmarLocalAI/EngineModelDownloader.h"
#include "VelmarLocalAI/tests/StandInEngines.h"
#include "VelmarLocalAI/tests/StandInHub.h"
#include "VelmarLocalAI/tests/StandInOllama.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/ResourceLocations.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/OwnProcesses.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarOnboarding;
using LocalAITesting::file;
using LocalAITesting::repo;
using VelmarLocalAI::CatalogModel;
using VelmarLocalAI::ModelDownloadCard;
using Phase = VelmarLocalAI::ModelDownloadCard::Phase;
namespace fs = std::filesystem;

namespace {

// Returns the same path and version for whatever tool it is asked about, so the scan finds tmux
// whether or not the machine has it.
struct TmuxFound final : VelmarRuntime::ManagedToolProviding {
    VelmarCore::ToolDetection resolve(const VelmarCore::ToolDescriptor& tool) override {
        return {tool, fs::path("/usr/bin/tmux"), std::string("3.5a"), std::nullopt};
    }
};

// An id joins hf.co, the repository and the part of the file name that tells the quantization:
// Qwen3-8B-Q4_K_M.gguf in unsloth/Qwen3-8B-GGUF gives the first one. The tests compare them with
// the ids the catalogue builds from the hub's answers.
const std::string qwenID = "hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M";
const std::string tinyID = "hf.co/owner/Tiny-GGUF:Q4_K_M";

// Members are constructed in the order declared: home comes first because bin and ollama take
// their paths from it, and it is destroyed last. A model made by a test is a local variable and is
// gone before any of these members.
class LocalModelTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    VelmarPlatform::UserDefaults defaults = VelmarPlatform::UserDefaults::standard();
    fs::path bin = home.root() / "bin";
    LocalAITesting::StandInOllama ollama{home.home() / ".ollama/models"};
    LocalAITesting::StandInHub hub;
    // A Linux machine with a 24 GiB graphics card.
    VelmarLocalAI::LocalHardware hardware{64, false, 0, std::nullopt, 16, std::nullopt, 24, "Radeon PRO W7800"};

    LocalModelTest() {
        fs::create_directories(bin);
        // A script without commands, made executable so that the scan can find the engine in bin.
        // Lists, pulls and removals are answered by the ollama member, reached through
        // OLLAMA_HOST.
        std::ofstream(bin / "ollama") << "#!/bin/sh\n";
        ::chmod((bin / "ollama").c_str(), 0755);
        LocalAITesting::lms(bin, 4, 0);
        ollama.models = {"llama3:8b"};
        // The first two sizes fit this machine and the 400 GB one does not, which the tests of the
        // visible list rely on. The full popular list is expected in the order given here.
        hub.list({repo("unsloth/Qwen3-8B-GGUF", 100, {file("Qwen3-8B-Q4_K_M.gguf", 5'000'000'000)}),
                  repo("owner/Tiny-GGUF", 50, {file("Tiny-Q4_K_M.gguf", 700'000'000)}),
                  repo("owner/Huge-GGUF", 20, {file("Huge-Q4_K_M.gguf", 400'000'000'000)})});
    }

    // Shared by the downloader and the remover. The short intervals keep the tests quick, and the
    // interrupt limit bounds the wait for a tool that does not react to a cancel.
    VelmarLocalAI::EngineModelDownloader::Settings engineSettings() {
        VelmarLocalAI::EngineModelDownloader::Settings settings;
        settings.environment = VelmarRuntime::Environment{{"OLLAMA_HOST", ollama.host()}, {"PATH", "/usr/bin:/bin"}};
        settings.client.pollInterval = std::chrono::milliseconds(20);
        settings.transfer.pollInterval = std::chrono::milliseconds(20);
        settings.transfer.interruptLimit = std::chrono::milliseconds(300);
        return settings;
    }

    // Builds the model over the real discovery, catalogue, downloader and remover and returns it
    // after its first scan. The scan reports through the executor, so the loop must keep running
    // it; after 400 turns without a report the expectation fails, but the model is still returned.
    std::unique_ptr<OnboardingModel> model() {
        auto discovery = std::make_shared<VelmarDiscovery::LocalToolDiscovery>(
            std::vector<fs::path>{bin}, VelmarDiscovery::LocalToolDiscovery::ManagedTools{{"tmux", std::make_shared<TmuxFound>()}});
        auto tools = VelmarDiscovery::DefaultToolCatalog::tools();
        for (const auto& engine : VelmarLocalAI::LocalAICatalog::engines()) tools.push_back(engine.tool());
        auto catalog = std::make_shared<VelmarLocalAI::EngineModelCatalog>(
            VelmarLocalAI::InstalledModelInventory(home.home(), {{"OLLAMA_HOST", ollama.host()}, {"PATH", "/usr/bin:/bin"}}),
            hub.settings());
        auto m = std::make_unique<OnboardingModel>(
            tools, discovery, defaults, hardware, VelmarDiscovery::DefaultToolCatalog::harnessChoices(), nullptr, executor,
            std::vector<std::string>{"en"}, std::make_shared<TextTables>(resourcesDirectory()), catalog,
            std::make_shared<VelmarLocalAI::EngineModelDownloader>(engineSettings()),
            std::make_shared<VelmarLocalAI::EngineModelRemover>(engineSettings()));
        bool scanned = false;
        m->scan([&] { scanned = true; });
        for (int i = 0; i < 400 && !scanned; ++i) executor.waitAndRun(0.05);
        EXPECT_TRUE(scanned);
        return m;
    }

    // Runs the main-thread side until every background call has reported.
    void settle(OnboardingModel& m) {
        for (int i = 0; i < 1200 && m.backgroundCalls() > 0; ++i) executor.waitAndRun(0.05);
        // An ASSERT leaves only this function, not the test that called it, so after a timeout the
        // test goes on and its later checks may fail as well.
        ASSERT_EQ(m.backgroundCalls(), 0u);
        // Runs what the last reports have queued, so that the caller sees the final state.
        executor.runPending();
    }
    void load(OnboardingModel& m) {
        m.loadModels();
        settle(m);
    }
    static std::vector<std::string> ids(const std::vector<CatalogModel>& models) {
        std::vector<std::string> out;
        for (const auto& model : models) out.push_back(model.id);
        return out;
    }
    // The reference points into the list that was passed in. Tests that need the model after the
    // lists change keep a copy. An unknown id throws, which fails the test with that id as the
    // message.
    static const CatalogModel& find(const std::vector<CatalogModel>& models, const std::string& id) {
        for (const auto& model : models)
            if (model.id == id) return model;
        throw std::runtime_error(id);
    }
    // The pointer refers into the current map of cards, and a card can vanish when a download ends
    // or is dismissed. The tests therefore look it up again after each step instead of keeping it.
    const ModelDownloadCard* card(OnboardingModel& m, const std::string& key) {
        auto found = m.modelDownloads.get().find(key);
        return found == m.modelDownloads.get().end() ? nullptr : &found->second;
    }
};

}  // namespace

TEST_F(LocalModelTest, BothListsLoadAndALateAnswerForAnotherEngineIsDropped) {
    auto m = model();
    ASSERT_EQ(m->selectedEngineID(), "ollama");  // recommended for this machine
    load(*m);
    EXPECT_EQ(ids(m->installedModels.get()), std::vector<std::string>{"llama3:8b"});
    EXPECT_EQ(ids(m->popularModels.get()), (std::vector<std::string>{qwenID, tinyID, "hf.co/owner/Huge-GGUF:Q4_K_M"}));
    EXPECT_FALSE(m->loadingInstalledModels.get());
    EXPECT_FALSE(m->loadingPopularModels.get());
    EXPECT_FALSE(m->installedModelsFailed.get());
    // The model that does not fit is hidden until asked for.
    EXPECT_EQ(ids(m->visiblePopularModels()), (std::vector<std::string>{qwenID, tinyID}));
    m->showLargeModels.set(true);
    EXPECT_EQ(m->visiblePopularModels().size(), 3u);

    // The stand-in holds its answer while the user picks LM Studio.
    std::promise<void> release;
    ollama.holdTagsUntil(release.get_future().share());
    m->loadModels();
    // The first load asked once, so a count of 2 shows that the second request has reached the
    // engine before the switch. The loop sleeps and does not run the executor, so the model cannot
    // process any answer in the meantime.
    for (int i = 0; i < 400 && ollama.tagsAsked < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m->setSelectedEngineID("lmstudio");
    EXPECT_TRUE(m->installedModels.get().empty());
    EXPECT_TRUE(m->popularModels.get().empty());
    release.set_value();
    settle(*m);
    EXPECT_TRUE(m->installedModels.get().empty());
    EXPECT_TRUE(m->popularModels.get().empty());
    // The late answer is dropped as a whole: it fills no list and does not clear the flag either.
    // The load that follows for the newly selected engine clears it.
    EXPECT_TRUE(m->loadingInstalledModels.get()) << "the flag is left to the next load";
    load(*m);
    EXPECT_FALSE(m->loadingInstalledModels.get());
    EXPECT_EQ(ids(m->popularModels.get()).size(), 3u);  // LM Studio's own ids
    // Ids for this engine end in the file name, while those for "ollama" end in a tag such as
    // ":Q4_K_M"; the ending shows that the list was built for the new engine.
    EXPECT_TRUE(m->popularModels.get().front().id.ends_with(".gguf"));
}

TEST_F(LocalModelTest, ARemovalFinishingWhileALoadRunsKeepsTheModelOut) {
    // Saved before the model is created, so that the model starts with this selection and the
    // first load can confirm it against the installed list.
    ASSERT_TRUE(VelmarLocalAI::LocalAISelection("ollama", "llama3:8b").save(defaults));
    auto m = model();
    load(*m);
    ASSERT_EQ(m->verifiedLocalBinding.get(), VelmarCore::LocalModelBinding("ollama", "llama3:8b"));
    const auto llama = m->installedModels.get().front();

    // Two separate promises let the test fix the order of events: the list is requested, the
    // removal finishes, and only then does the list arrive.
    std::promise<void> releaseList, releaseRemoval;
    ollama.holdTagsUntil(releaseList.get_future().share());
    ollama.holdDeleteUntil(releaseRemoval.get_future().share());
    // Noted before the load, since the count already includes earlier requests; any higher value
    // means that the new list request has arrived.
    const int asked = ollama.tagsAsked;
    m->removeModel(llama, "ollama");
    EXPECT_TRUE(m->isRemoving(llama));
    EXPECT_FALSE(m->canSaveLocalSelection());
    m->removeModel(llama, "ollama");  // already running: nothing
    m->loadModels();
    // The list is taken while the model is still there ...
    for (int i = 0; i < 400 && ollama.tagsAsked == asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    releaseRemoval.set_value();
    // settle() cannot be used here: the held list request is still a background call, so the count
    // would not reach zero. The loop waits for the removal alone.
    for (int i = 0; i < 400 && !m->removingModels.get().empty(); ++i) executor.waitAndRun(0.05);
    // One finished removal counts once; the repeated call made while it was running adds nothing.
    EXPECT_EQ(m->inventoryRevision(), 1);
    // ... and arrives after the removal: dropped.
    releaseList.set_value();
    settle(*m);
    EXPECT_TRUE(m->installedModels.get().empty());
    // The selection, the verified binding and the stored default all named the removed model, so
    // all three must be gone.
    EXPECT_FALSE(m->localSelection.get());
    EXPECT_FALSE(m->verifiedLocalBinding.get());
    EXPECT_FALSE(defaults.dataValue(VelmarLocalAI::LocalAISelection::defaultsKey));

    // A model the engine no longer has: the failure names it.
    m->installedModels.set({llama});
    m->removeModel(llama, "ollama");
    settle(*m);
    EXPECT_EQ(m->removalError.get(), m->text("remove.error", "llama3:8b"));
    // LM Studio's models are not removed here, nor those of another engine.
    m->removalError.set(std::nullopt);
    m->removeModel(llama, "lmstudio");
    EXPECT_TRUE(m->removingModels.get().empty());
    EXPECT_FALSE(m->removalError.get());
}

TEST_F(LocalModelTest, KeystrokesCloserThanTheDelayGiveOneSearch) {
    auto m = model();
    load(*m);
    const auto before = hub.lists();
    for (const char* text : {"T", "Ti", "Tin", "Tiny"}) {
        m->setModelSearchQuery(text);
        // The old list disappears and the loading flag is set with the keystroke itself, before
        // any request is sent.
        EXPECT_TRUE(m->popularModels.get().empty());
        EXPECT_TRUE(m->loadingPopularModels.get());
        executor.advance(0.3);
        settle(*m);
    }
    // Each keystroke restarts the delay. Four of them with steps of 0.3 between add up to 1.2, yet
    // no search has started, because never more than 0.3 has passed since the latest one.
    EXPECT_EQ(hub.lists(), before);
    // Now 0.4 has passed since "Tiny", which completes the delay, and exactly one list request
    // follows.
    executor.advance(0.1);
    settle(*m);
    EXPECT_EQ(hub.lists(), before + 1);
    // Keeps the last matching request, which is the search. The path is compared without the
    // query, while the target contains it.
    std::string lastList;
    for (const auto& request : hub.server.requests())
        if (request.path == "/api/models") lastList = request.target;
    EXPECT_NE(lastList.find("&search=Tiny"), std::string::npos) << lastList;
    EXPECT_EQ(m->popularModels.get().size(), 3u);  // the stand-in answers every search alike
    EXPECT_FALSE(m->loadingPopularModels.get());

    // Only white space: the popular list (from the cache), no search.
    m->setModelSearchQuery(" \n ");
    executor.advance(0.4);
    settle(*m);
    EXPECT_EQ(m->popularModels.get().size(), 3u);
    EXPECT_EQ(hub.lists(), before + 1);
    // An engine change cancels the pending search.
    m->setModelSearchQuery("Qwen");
    m->setSelectedEngineID("lmstudio");
    // Far longer than the delay, so a search that was still pending would have run by now. The
    // list stays empty because nothing has been loaded for the new engine.
    executor.advance(1.0);
    settle(*m);
    EXPECT_TRUE(m->popularModels.get().empty());
}

TEST_F(LocalModelTest, VisibleCatalogueModels) {
    auto m = model();
    // Hides the fixture's hub inside this test; the lists are set by hand and nothing is
    // requested.
    auto hub = [](std::string id, std::string name, std::optional<std::int64_t> bytes) {
        return CatalogModel{id, name, "GGUF", bytes, false, 1, name};
    };
    auto installed = [](std::string id, std::string name) { return CatalogModel{id, name, "GGUF", 1, true, {}, {}}; };
    struct Case {
        const char* why;
        std::vector<CatalogModel> installed;
        bool showLarge;
        std::vector<std::string> shown;
    };
    // "Big" is too large for the machine and shows only on request. "Unsized" has no known size
    // and is not hidden for it.
    m->popularModels.set({hub("a:1", "Org/Model-7B", 1'000), hub("b:1", "Other", 1'000), hub("c:1", "Big", 900'000'000'000),
                          hub("d:1", "Unsized", std::nullopt)});
    // In the last case "Org/Model-7B" is reduced to the part after the slash and lower-cased,
    // which equals the installed "model-7b", so a:1 is hidden although the ids differ. In the case
    // before it, "B:1" hides b:1 by id alone.
    for (const auto& c : std::vector<Case>{
             {"nothing installed", {}, false, {"a:1", "b:1", "d:1"}},
             {"large ones asked for", {}, true, {"a:1", "b:1", "c:1", "d:1"}},
             {"same id, other case", {installed("B:1", "x")}, false, {"a:1", "d:1"}},
             {"short name, lower-cased", {installed("z", "model-7b")}, false, {"b:1", "d:1"}},
         }) {
        m->installedModels.set(c.installed);
        m->showLargeModels.set(c.showLarge);
        EXPECT_EQ(ids(m->visiblePopularModels()), c.shown) << c.why;
    }
}

TEST_F(LocalModelTest, AnOllamaPullFollowsTheStreamThenVerifiesUntilTheModelShows) {
    auto m = model();
    load(*m);
    const auto qwen = find(m->popularModels.get(), qwenID);
    const std::string key = "ollama|" + qwenID;
    // Records the phase and fraction at each change while the card exists. The card's removal adds
    // no entry, so the last one is the state just before it.
    std::vector<std::pair<Phase, std::optional<double>>> seen;
    auto watch = m->modelDownloads.changed.connect([&](const auto& cards) {
        if (auto c = cards.find(key); c != cards.end()) seen.emplace_back(c->second.phase, c->second.fraction);
    });
    // The engine lists the pulled model from the third query after the pull: one directly after
    // the stream and one after each of two pauses. That is why the clock is advanced twice below.
    ollama.pulledShowsFrom = 3;
    m->startModelDownload(qwen);
    m->startModelDownload(qwen);  // already running
    ASSERT_NE(card(*m, key), nullptr);
    EXPECT_EQ(m->visibleDownloads().size(), 1u);
    // The model being downloaded leaves the popular list because its card stands for it, and the
    // huge one is hidden by its size, so only the tiny one remains.
    EXPECT_TRUE(m->visiblePopularModels().size() == 1 && m->visiblePopularModels()[0].id == tinyID);
    settle(*m);
    ASSERT_GE(seen.size(), 3u);
    // Progress must not go backwards. Entries without a fraction are skipped, and the last entry
    // is left out because it is checked on its own below.
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
        if (seen[i].second && seen[i - 1].second) {
            EXPECT_GE(*seen[i].second, *seen[i - 1].second);
        }
    }
    EXPECT_EQ(seen.back(), std::make_pair(Phase::verifying, std::optional<double>(1.0)));
    // The first query misses; so does the one after the first pause.
    executor.advance(1.0);
    settle(*m);
    ASSERT_NE(card(*m, key), nullptr);
    EXPECT_EQ(card(*m, key)->phase, Phase::verifying);
    executor.advance(1.0);
    settle(*m);
    EXPECT_EQ(card(*m, key), nullptr);
    EXPECT_EQ(ids(m->installedModels.get()), (std::vector<std::string>{"llama3:8b", qwenID}));
    EXPECT_EQ(m->completedDownloadIDs().at(key), qwenID);
    EXPECT_FALSE(m->isDownloadRunning(key));
    EXPECT_EQ(m->selectedModelID.get(), "");  // nothing selected or saved
}

TEST_F(LocalModelTest, VerificationGivesUpAfterFivePasses) {
    auto m = model();
    load(*m);
    const std::string key = "ollama|" + tinyID;
    // Higher than the number of queries made here, so the model never shows up.
    ollama.pulledShowsFrom = 100;
    m->startModelDownload(find(m->popularModels.get(), tinyID));
    settle(*m);
    // The first query runs right after the pull and one more after each of the first four pauses,
    // which makes five. The card is still verifying after the fifth miss; the fifth pause turns it
    // into a failure without a sixth query.
    for (int pass = 0; pass < 5; ++pass) {
        ASSERT_NE(card(*m, key), nullptr);
        EXPECT_EQ(card(*m, key)->phase, Phase::verifying) << pass;
        executor.advance(1.0);
        settle(*m);
    }
    ASSERT_NE(card(*m, key), nullptr);
    EXPECT_EQ(card(*m, key)->phase, Phase::failed);
    EXPECT_EQ(card(*m, key)->errorKey, "download.error.verify");
    // One query from the initial load and five from the verification.
    EXPECT_EQ(ollama.tagsAsked, 1 + 5);
}

TEST_F(LocalModelTest, CancellingDuringTheStreamAndDuringVerification) {
    auto m = model();
    load(*m);
    // 200 lines at 50 ms each make a stream of about ten seconds, long enough for the cancel to
    // arrive in the middle.
    for (int i = 0; i < 200; ++i)
        ollama.pullLines.push_back({{"status", "pulling c"}, {"digest", "sha256:c"}, {"total", 1000}, {"completed", i}});
    ollama.lineDelay = std::chrono::milliseconds(50);
    const auto tiny = find(m->popularModels.get(), tinyID);
    const std::string key = "ollama|" + tinyID;
    m->startModelDownload(tiny);
    // A fraction shows that the stream is under way. settle() would instead wait for the download
    // to end.
    for (int i = 0; i < 400 && !(card(*m, key) && card(*m, key)->fraction); ++i) executor.waitAndRun(0.05);
    ASSERT_TRUE(card(*m, key)->fraction);
    m->cancelModelDownload(*card(*m, key));
    ASSERT_NE(card(*m, key), nullptr);
    EXPECT_EQ(card(*m, key)->phase, Phase::cancelling);
    m->startModelDownload(tiny);  // still cancelling: refused
    settle(*m);
    EXPECT_EQ(card(*m, key), nullptr);
    EXPECT_TRUE(m->cancelledDownloads().contains(key));
    EXPECT_FALSE(m->isDownloadRunning(key));

    // Again, now cancelled while it waits for the inventory.
    ollama.lineDelay = std::chrono::milliseconds(0);
    // Three lines without a delay end the stream quickly, so the second attempt reaches
    // verification.
    ollama.pullLines.resize(3);
    ollama.pulledShowsFrom = 100;
    m->startModelDownload(tiny);
    // Starting again clears the mark left by the earlier cancel.
    EXPECT_FALSE(m->cancelledDownloads().contains(key));
    settle(*m);
    ASSERT_NE(card(*m, key), nullptr);
    EXPECT_EQ(card(*m, key)->phase, Phase::verifying);
    m->cancelModelDownload(*card(*m, key));
    // No settle() is needed: between two queries only a pause is pending, so the card can go
    // without waiting for the engine.
    executor.runPending();
    EXPECT_EQ(card(*m, key), nullptr);
    EXPECT_TRUE(m->cancelledDownloads().contains(key));
    // The engine now lists the copy: it stays hidden from the inventory.
    ollama.pulledShowsFrom = 0;
    load(*m);
    EXPECT_EQ(ids(m->installedModels.get()), std::vector<std::string>{"llama3:8b"});
}

TEST_F(LocalModelTest, TwoEnginesRetryAndDismissal) {
    auto m = model();
    load(*m);
    // A pull the engine does not finish fails; dismissing it hides the model.
    ollama.finish = false;
    const auto qwen = find(m->popularModels.get(), qwenID);
    const std::string key = "ollama|" + qwenID;
    m->startModelDownload(qwen);
    settle(*m);
    ASSERT_NE(card(*m, key), nullptr);
    EXPECT_EQ(card(*m, key)->phase, Phase::failed);
    EXPECT_EQ(card(*m, key)->errorKey, "download.error.failed");
    // Retry: a new attempt that succeeds.
    ollama.finish = true;
    // A card that failed with this error may be started again without being dismissed first, and
    // the new attempt takes over its key.
    m->startModelDownload(qwen);
    EXPECT_EQ(card(*m, key)->phase, Phase::downloading);
    settle(*m);
    EXPECT_EQ(card(*m, key), nullptr);
    EXPECT_TRUE(m->completedDownloadIDs().contains(key));

    // LM Studio through its tool, while an Ollama card stays.
    ollama.finish = false;
    m->startModelDownload(find(m->popularModels.get(), tinyID));
    settle(*m);
    m->setSelectedEngineID("lmstudio");
    load(*m);
    EXPECT_TRUE(m->visibleDownloads().empty());
    const auto gguf = m->popularModels.get().at(1);
    // Written before the download starts, so the first verification query already finds the model
    // and the clock need not be advanced.
    std::ofstream(bin / "listing") << VelmarCore::JSON::array({{{"modelKey", gguf.id}, {"format", "gguf"}, {"sizeBytes", 7}}}).dump();
    std::vector<std::optional<double>> fractions;
    auto watch = m->modelDownloads.changed.connect([&](const auto& cards) {
        if (auto c = cards.find("lmstudio|" + gguf.id); c != cards.end()) fractions.push_back(c->second.fraction);
    });
    m->startModelDownload(gguf);
    ASSERT_EQ(m->visibleDownloads().size(), 1u);
    settle(*m);
    // A value between 0 and 1 shows that the tool's progress reaches the card, not just its start
    // and end.
    EXPECT_NE(std::find(fractions.begin(), fractions.end(), std::optional<double>(0.125)), fractions.end());
    EXPECT_TRUE(m->visibleDownloads().empty());
    EXPECT_EQ(ids(m->installedModels.get()), std::vector<std::string>{gguf.id});
    // The Ollama card comes back with its engine; dismissing it hides its model.
    m->setSelectedEngineID("ollama");
    // Only cards of the selected engine are visible; the failed one was kept while the other
    // engine was selected.
    ASSERT_EQ(m->visibleDownloads().size(), 1u);
    const auto failed = m->visibleDownloads().front();
    EXPECT_EQ(failed.phase, Phase::failed);
    // For a failed card, cancelling means dismissing: the card goes at once, with no background
    // work to wait for, and its key is marked as cancelled.
    m->cancelModelDownload(failed);
    EXPECT_TRUE(m->visibleDownloads().empty());
    EXPECT_TRUE(m->cancelledDownloads().contains("ollama|" + tinyID));
}

TEST_F(LocalModelTest, AStopTheEngineDoesNotConfirmLeavesACardThatCanBeDismissedAndFetchedAgain) {
    LocalAITesting::lms(bin, 100000, 0, true);  // ignores the interrupt
    auto m = model();
    m->setSelectedEngineID("lmstudio");
    load(*m);
    const auto gguf = m->popularModels.get().front();
    const std::string key = "lmstudio|" + gguf.id;
    m->startModelDownload(gguf);
    for (int i = 0; i < 400 && !(card(*m, key) && card(*m, key)->fraction); ++i) executor.waitAndRun(0.05);
    ASSERT_TRUE(card(*m, key)->fraction);
    m->cancelModelDownload(*card(*m, key));
    settle(*m);
    ASSERT_NE(card(*m, key), nullptr);
    // The background call has ended although the tool has not, so the card reports a failed cancel
    // instead of staying in the cancelling phase.
    EXPECT_EQ(card(*m, key)->phase, Phase::failed);
    EXPECT_EQ(card(*m, key)->errorKey, "download.error.cancel");
    std::string pid;
    std::getline(std::ifstream(bin / "pid"), pid);
    EXPECT_TRUE(VelmarTesting::signalIfRunning(std::stoi(pid), bin / "lms")) << "the tool keeps running";
    // An ordinary failure can be retried directly, but here the earlier transfer may still be
    // running, so the start is ignored until the card has been dismissed.
    m->startModelDownload(gguf);  // no retry of such a card
    EXPECT_EQ(card(*m, key)->phase, Phase::failed);

    m->cancelModelDownload(*card(*m, key));
    EXPECT_EQ(card(*m, key), nullptr);
    EXPECT_TRUE(m->cancelledDownloads().contains(key));
    // Replaces the tool by one that finishes, so the fresh attempt can succeed.
    LocalAITesting::lms(bin, 2, 0);
    // This entry has neither format nor size, unlike the one in the test above: the key alone is
    // enough for verification to find the model.
    std::ofstream(bin / "listing") << VelmarCore::JSON::array({{{"modelKey", gguf.id}}}).dump();
    m->startModelDownload(gguf);
    ASSERT_NE(card(*m, key), nullptr);
    settle(*m);
    EXPECT_EQ(card(*m, key), nullptr);
    EXPECT_EQ(m->completedDownloadIDs().at(key), gguf.id);
}
