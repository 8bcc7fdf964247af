/*
 * Checks how the sheet's choice becomes a launch configuration and how inventory answers change
 * it. The fixture pairs a real setup model with a catalogue that holds its requests, so a test
 * decides when and in which order answers arrive. An answer takes two steps, the stored callback
 * and then a run of the main executor, and both happen on the test's own thread. One test uses the
 * default catalogue instead and has to wait for its worker.
 */
#include <gtest/gtest.h>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/AgentPanes/AgentConfigurationModel.h"

namespace {

using Velmarix::AgentConfigurationModel;
using Velmarix::EngineModelCatalog;
using VelmarCore::AgentLaunchConfiguration;
using VelmarCore::LocalModelBinding;
using VelmarLocalAI::CatalogModel;

// Holds every request until the test answers it, in any order.
class HeldCatalog : public EngineModelCatalog {
public:
    // One held call: what the model asked for, and the callback that delivers the answer.
    struct Request {
        std::string engine;
        std::optional<std::filesystem::path> program;
        std::function<void(Inventory)> done;
    };
    std::vector<Request> requests;
    // Returns without calling done, so after a reload the model stays in its loading state until
    // the test answers.
    void installed(std::string engineID, std::optional<std::filesystem::path> executable,
                   std::function<void(Inventory)> done) override {
        requests.push_back({std::move(engineID), std::move(executable), std::move(done)});
    }
};

// The id also serves as the tool's other names. A found tool gets the path /bin/ plus its id, a
// missing one gets no path at all.
VelmarCore::ToolDetection detection(const std::string& id, bool found,
                                    VelmarCore::ToolCategory category = VelmarCore::ToolCategory::harness) {
    VelmarCore::ToolDescriptor tool(id, id, id, category, "", VelmarCore::ToolProvisioning::external);
    return VelmarCore::ToolDetection(tool, found ? std::optional<std::filesystem::path>("/bin/" + id) : std::nullopt,
                                     std::nullopt, std::nullopt);
}

// The name differs from the id, so a mix-up of the two would show. Passing false for installed
// gives an entry that apply has to filter out.
CatalogModel model(std::string id, bool installed = true) {
    CatalogModel m;
    m.id = id;
    m.name = "Model " + id;
    m.installed = installed;
    return m;
}

VelmarCore::VelmarProject project(const std::string& harness) {
    return VelmarCore::VelmarProject("Web", "WEB", "3366FF", "/tmp", harness);
}

// Member order matters here: setup is built from home and setupExecutor, and selection from main
// and catalog, so those have to be declared first.
struct AgentConfiguration : testing::Test {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor setupExecutor, main;
    VelmarOnboarding::OnboardingModel setup{std::vector<VelmarCore::ToolDescriptor>{},
                                            nullptr,
                                            VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
                                            VelmarLocalAI::LocalHardware{},
                                            std::nullopt,
                                            nullptr,
                                            setupExecutor,
                                            {"en"},
                                            std::make_shared<VelmarOnboarding::TextTables>(std::nullopt)};
    // Shared with selection, so the test can read the very requests that the model makes.
    std::shared_ptr<HeldCatalog> catalog = std::make_shared<HeldCatalog>();
    AgentConfigurationModel selection{main, catalog};

    // claude and codex found; opencode usable while ollama is found and bound.
    void detect(bool ollama = true, bool bound = true) {
        // ollama is listed twice on purpose. The first entry is never found and the second follows
        // the argument, which shows whether code looks at one entry or at all of them.
        setup.detections.set({detection("claude", true), detection("codex", true), detection("opencode", true),
                              detection("ollama", false, VelmarCore::ToolCategory::modelServer),
                              detection("ollama", ollama, VelmarCore::ToolCategory::modelServer)});
        // Only sets the binding and never clears it, so one from an earlier call in the same test
        // stays when bound is false.
        if (bound) setup.verifiedLocalBinding.set(LocalModelBinding("ollama", "qwen"));
    }
    void explicitChoice(std::string harness, std::string engine, std::string modelID) {
        selection.setUseProjectDefault(false);
        selection.setHarnessID(std::move(harness));
        selection.setEngineID(std::move(engine));
        selection.setModelID(std::move(modelID));
    }
    // Request numbers follow the order of the reloads, from 0, and an unknown number throws. The
    // callback merely posts the result, so without runPending nothing would reach the model.
    void answer(std::size_t request, EngineModelCatalog::Inventory result) {
        catalog->requests.at(request).done(std::move(result));
        main.runPending();
    }
};

TEST_F(AgentConfiguration, ConfigurationFollowsTheDefaultOrTheExplicitChoice) {
    detect();
    EXPECT_TRUE(selection.useProjectDefault());
    EXPECT_EQ(selection.configuration(project("claude"), setup), AgentLaunchConfiguration("claude", std::nullopt));
    EXPECT_EQ(selection.configuration(project("opencode"), setup),
              AgentLaunchConfiguration("opencode", LocalModelBinding("ollama", "qwen")));
    // gemini is not among the detections, so the project's default harness is unavailable and
    // there is nothing to launch.
    EXPECT_EQ(selection.configuration(project("gemini"), setup), std::nullopt);

    struct Case {
        const char* name;
        std::string harness, engine, model;
        std::optional<AgentLaunchConfiguration> expected;
    };
    // No reload runs in this test, so the installed list is empty and an opencode model can pass
    // only through the binding ollama with qwen. That is why qwen is accepted and llama is not,
    // and lmstudio fails earlier because no detection has its id.
    const std::vector<Case> cases{
        {"codex ignores the engine", "codex", "ollama", "qwen", AgentLaunchConfiguration("codex", std::nullopt)},
        {"unavailable harness", "gemini", "", "", std::nullopt},
        {"opencode without a model", "opencode", "ollama", "", std::nullopt},
        {"opencode on an engine never found", "opencode", "lmstudio", "qwen", std::nullopt},
        {"the found one of two detections", "opencode", "ollama", "qwen",
         AgentLaunchConfiguration("opencode", LocalModelBinding("ollama", "qwen"))},
        {"unknown model, not the binding", "opencode", "ollama", "llama", std::nullopt},
    };
    for (const auto& c : cases) {
        explicitChoice(c.harness, c.engine, c.model);
        EXPECT_EQ(selection.configuration(project("claude"), setup), c.expected) << c.name;
    }
    // The default wins whatever the explicit fields hold.
    selection.setUseProjectDefault(true);
    EXPECT_EQ(selection.configuration(project("gemini"), setup), std::nullopt);
}

TEST_F(AgentConfiguration, OpenCodeDefaultIsOfferedOnlyWithAReadyBinding) {
    detect(true, false);
    // Without a ready binding opencode is not offered at all.
    EXPECT_EQ(selection.configuration(project("opencode"), setup), std::nullopt);
    setup.verifiedLocalBinding.set(LocalModelBinding("ollama", "qwen"));
    setup.detections.set({detection("opencode", true), detection("ollama", true, VelmarCore::ToolCategory::modelServer)});
    EXPECT_EQ(selection.configuration(project("opencode"), setup),
              AgentLaunchConfiguration("opencode", LocalModelBinding("ollama", "qwen")));
}

TEST_F(AgentConfiguration, AnInstalledModelCountsOnlyAfterTheInventoryAnswered) {
    detect();
    explicitChoice("opencode", "ollama", "llama");
    // llama is neither the bound model, which is qwen, nor in the list, which is still empty.
    EXPECT_EQ(selection.configuration(project("claude"), setup), std::nullopt);
    selection.reload(setup);
    ASSERT_EQ(catalog->requests.size(), 1u);
    EXPECT_EQ(catalog->requests[0].program, std::nullopt) << "the first ollama detection has no program";
    answer(0, std::vector<CatalogModel>{model("qwen"), model("llama")});
    EXPECT_EQ(selection.modelID(), "llama");
    EXPECT_EQ(selection.configuration(project("claude"), setup),
              AgentLaunchConfiguration("opencode", LocalModelBinding("ollama", "llama")));
}

TEST_F(AgentConfiguration, OnlyTheNewestReloadAppliesItsAnswer) {
    detect();
    selection.setEngineID("ollama");
    selection.reload(setup);
    selection.reload(setup);
    EXPECT_TRUE(selection.loading());
    // The newer request is answered first. When request 0 answers afterwards its token is
    // outdated, so "second" has to stay in the list.
    answer(1, std::vector<CatalogModel>{model("second")});
    answer(0, std::vector<CatalogModel>{model("first")});
    ASSERT_EQ(selection.installed().size(), 1u);
    EXPECT_EQ(selection.installed()[0].id, "second");
    EXPECT_FALSE(selection.loading());
    EXPECT_FALSE(selection.failed());

    // A stopped run drops its answer and leaves the model loading.
    std::stop_source stop;
    selection.reload(setup, stop.get_token());
    // The stop comes after the request but before its answer, because apply looks at the token
    // only when the answer arrives. The list is empty afterwards since reload cleared it at the
    // start.
    stop.request_stop();
    answer(2, std::vector<CatalogModel>{model("third")});
    EXPECT_TRUE(selection.loading());
    EXPECT_TRUE(selection.installed().empty());
}

// Each row picks one step of the fallback after a reload. In the third row the binding belongs to
// ollama while lmstudio is asked, so it is passed over; "a" is not installed and drops out, which
// leaves "b" as the first.
TEST_F(AgentConfiguration, ModelChoiceAfterAReload) {
    struct Case {
        const char* name;
        bool bound;
        std::string engine, before;
        std::vector<CatalogModel> answer;
        std::string after;
    };
    const std::vector<Case> cases{
        {"kept while installed", true, "ollama", "llama", {model("qwen"), model("llama")}, "llama"},
        {"the binding of the same engine", true, "ollama", "gone", {model("llama")}, "qwen"},
        {"the first installed", true, "lmstudio", "gone", {model("a", false), model("b"), model("c")}, "b"},
        {"empty without models", false, "ollama", "gone", {model("a", false)}, ""},
    };
    for (const auto& c : cases) {
        detect(true, c.bound);
        // The rows share one fixture, so the binding set by the earlier ones has to be removed
        // here.
        if (!c.bound) setup.verifiedLocalBinding.set(std::nullopt);
        selection.setEngineID(c.engine);
        selection.setModelID(c.before);
        selection.reload(setup);
        // Every row adds one request, so the last one belongs to the reload just made.
        answer(catalog->requests.size() - 1, c.answer);
        EXPECT_EQ(selection.modelID(), c.after) << c.name;
        for (const auto& m : selection.installed()) EXPECT_TRUE(m.installed) << c.name;
    }
}

TEST_F(AgentConfiguration, AFailedInventoryKeepsTheModelAndSetsFailed) {
    detect();
    selection.setEngineID("ollama");
    selection.setModelID("llama");
    selection.reload(setup);
    // An unexpected value stands for an inventory that could not be read, unlike an empty list,
    // which would have replaced the chosen model.
    answer(0, std::unexpected(std::string("offline")));
    EXPECT_TRUE(selection.failed());
    EXPECT_FALSE(selection.loading());
    EXPECT_TRUE(selection.installed().empty());
    EXPECT_EQ(selection.modelID(), "llama");
    // The next run clears the flag as it starts.
    selection.reload(setup);
    // Checked before the second request is answered, so it is reload itself that resets the flag.
    EXPECT_FALSE(selection.failed());
}

TEST_F(AgentConfiguration, TheDefaultCatalogueAsksTheEngineOnItsWorker) {
    // No Ollama serves here and its store is empty: the answer comes from
    // the catalogue's worker, with nothing installed.
    detect();
    AgentConfigurationModel real(main);
    real.setEngineID("ollama");
    bool done = false;
    real.reload(setup, {}, [&] { done = true; });
    // The answer is posted from another thread, so the executor has to be run again and again. The
    // loop gives up after 2000 turns of 5 ms, about 10 seconds, and the assertion below then
    // fails.
    for (int turn = 0; turn < 2000 && !done; ++turn) {
        main.runPending();
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(real.installed().empty());
    EXPECT_EQ(Velmarix::fitKey(model("x"), {}), "catalog.fit.unknown");
}

// Three calls give one notification: the harness goes from empty to codex, the repeat changes
// nothing, and the default switch is already true.
TEST_F(AgentConfiguration, AnEqualValueNotifiesNobody) {
    std::vector<std::string> names;
    auto c = selection.changed.connect([&](std::string_view n) { names.emplace_back(n); });
    selection.setHarnessID("codex");
    selection.setHarnessID("codex");
    selection.setUseProjectDefault(true);
    EXPECT_EQ(names, std::vector<std::string>{"harnessID"});
}

TEST_F(AgentConfiguration, SeedTakesTheProjectsHarnessAndTheSavedModel) {
    detect(true, false);
    // Both fields start filled, so the empty values below prove that seed clears them.
    selection.setEngineID("lmstudio");
    selection.setModelID("old");
    selection.seed(project("codex"), setup);
    EXPECT_EQ(selection.harnessID(), "codex");
    EXPECT_EQ(selection.engineID(), "") << "no saved binding clears the engine";
    EXPECT_EQ(selection.modelID(), "");
    EXPECT_TRUE(selection.useProjectDefault()) << "seeding leaves the default switch alone";

    setup.verifiedLocalBinding.set(LocalModelBinding("ollama", "qwen"));
    selection.seed(project("opencode"), setup);
    EXPECT_EQ(selection.harnessID(), "opencode");
    EXPECT_EQ(selection.engineID(), "ollama");
    EXPECT_EQ(selection.modelID(), "qwen");
}

}  // namespace
