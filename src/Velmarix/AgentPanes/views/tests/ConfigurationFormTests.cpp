// The configuration card as tables over a fake inventory: offered
// harnesses, placeholder options, engines, the reload key and the lines.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/AgentPanes/views/AgentConfigurationView.h"
#include "Velmarix/AgentPanes/views/AgentOriginIndicator.h"
#include "Velmarix/Kit/views/PlainTip.h"

namespace {

using Velmarix::AgentConfigurationModel;
using Velmarix::AgentConfigurationView;
using Velmarix::CreationFocusTarget;
using Velmarix::CreationKeyboardNavigation;
using Velmarix::EngineModelCatalog;
using Options = Velmarix::CreationPopup::Options;

// Runs the agent configuration view, and the badge for agent-started sessions, over made-up tools
// and a catalogue that answers on command. Form hands one selection model, one keyboard object and
// one setup to the view; the tests change the model and read options, lines and buttons back from
// the view. Each inventory request is counted and its completion kept, so loading lasts until a
// test calls the newest answer and then runs the executor's pending work.
class CountingCatalog : public EngineModelCatalog {
public:
    int asked = 0;
    std::vector<std::function<void(Inventory)>> answers;
    void installed(std::string, std::optional<std::filesystem::path>, std::function<void(Inventory)> done) override {
        ++asked;
        answers.push_back(std::move(done));
    }
};

// A tool that is not found has no path; a found one gets a made-up path, such as /bin/codex for
// codex, which nothing here runs.
VelmarCore::ToolDetection detection(const std::string& id, bool found, VelmarCore::ToolCategory category) {
    VelmarCore::ToolDescriptor tool(id, "Tool " + id, id, category, "", VelmarCore::ToolProvisioning::external);
    return VelmarCore::ToolDetection(tool, found ? std::optional<std::filesystem::path>("/bin/" + id) : std::nullopt,
                                     std::nullopt, std::nullopt);
}

// Member order matters: later members are built from earlier ones, and the view comes last so that
// it is destroyed before the model, setup and keyboard it was given.
struct Form {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    // The defaults file lies under the temporary home, so a run neither reads nor changes the
    // user's own settings.
    VelmarOnboarding::OnboardingModel setup{{}, nullptr, VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
                                            VelmarLocalAI::LocalHardware{}, std::nullopt, nullptr, main, {"en"},
                                            std::make_shared<VelmarOnboarding::TextTables>(std::nullopt)};
    std::shared_ptr<CountingCatalog> catalog = std::make_shared<CountingCatalog>();
    AgentConfigurationModel selection{main, catalog};
    CreationKeyboardNavigation keyboard{CreationFocusTarget::projectDefault, main};
    std::unique_ptr<AgentConfigurationView> view;
    explicit Form(bool persona, std::string harness = "claude") {
        using C = VelmarCore::ToolCategory;
        // Ollama is listed twice, first missing and then found, so a lookup that stopped at the
        // first entry for an id would lose it.
        setup.detections.set({detection("claude", true, C::harness), detection("codex", true, C::harness),
                              detection("gemini", true, C::harness), detection("opencode", true, C::harness),
                              detection("aider", true, C::harness), detection("lmstudio", true, C::modelServer),
                              detection("ollama", false, C::modelServer), detection("ollama", true, C::modelServer)});
        setup.verifiedLocalBinding.set(VelmarCore::LocalModelBinding("ollama", "qwen"));
        view = std::make_unique<AgentConfigurationView>(
            selection, VelmarCore::VelmarProject("Web", "WEB", "3366FF", "/tmp", harness), setup, keyboard, persona);
        view->show();
    }
    // Keeps the ids in their order and drops the titles, so a comparison covers order as well as
    // content.
    static std::vector<std::string> ids(const Options& options) {
        std::vector<std::string> out;
        for (const auto& o : options) out.push_back(o.first);
        return out;
    }
};

TEST(ConfigurationForm, HarnessesEnginesAndPlaceholders) {
    Form plain(false), persona(true, "aider");
    EXPECT_EQ(plain.view->harnesses(), (std::vector<std::string>{"claude", "codex", "gemini", "opencode", "aider"}));
    // Aider is found like the rest, yet a persona's form leaves it out; as it is also the project
    // default here, the unavailable line must show.
    EXPECT_EQ(persona.view->harnesses(), (std::vector<std::string>{"claude", "codex", "gemini", "opencode"}));
    EXPECT_FALSE(persona.view->unavailableLine()->isHidden()) << "a default the persona cannot resume";
    EXPECT_TRUE(plain.view->unavailableLine()->isHidden());

    // Engines: found ones in catalogue order, the one found on its second detection included.
    plain.selection.setEngineID("ollama");
    // The detections name lmstudio before ollama, so this expected order cannot come from the
    // order of detection.
    EXPECT_EQ(Form::ids(plain.view->engineOptions()), (std::vector<std::string>{"ollama", "lmstudio"}));

    struct Case {
        std::string value;
        std::string first, title;
    };
    // An empty choice puts a "choose" entry with an empty id in front, and the unknown id "gone"
    // is put in front under its own id. The known id codex adds nothing, so claude stays first,
    // titled "claude" and not "Tool claude".
    for (const auto& c : std::vector<Case>{{"", "", plain.setup.text("launch.choose")}, {"gone", "gone", "gone"}, {"codex", "claude", "claude"}}) {
        plain.selection.setHarnessID(c.value);
        const auto options = plain.view->harnessOptions();
        EXPECT_EQ(options.front().first, c.first) << c.value;
        EXPECT_EQ(options.front().second, c.title) << c.value;
    }
}

TEST(ConfigurationForm, TheReloadKeyOnlyForAnExplicitOpenCodeNotWhileLoading) {
    Form f(false);
    // The form has to install the reload handler on the keyboard object; calling an empty function
    // would throw, hence the assertion.
    ASSERT_TRUE(f.keyboard.reload);
    EXPECT_FALSE(f.keyboard.reload()) << "the default is in use";
    f.selection.setUseProjectDefault(false);
    f.selection.setHarnessID("codex");
    EXPECT_FALSE(f.keyboard.reload());
    f.selection.setHarnessID("opencode");
    // Earlier steps may already have asked the catalogue, so only the difference from this count
    // is checked.
    const int before = f.catalog->asked;
    EXPECT_TRUE(f.keyboard.reload()) << "even without an engine";
    EXPECT_EQ(f.catalog->asked, before + 1);
    EXPECT_TRUE(f.selection.loading());
    // While the answer is outstanding the model popup is locked and the spinner shows. The reload
    // button stays enabled even though the key refuses a second request.
    EXPECT_FALSE(f.view->modelPopup()->isEnabled());
    EXPECT_FALSE(f.view->spinner()->isHidden());
    EXPECT_TRUE(f.view->reloadButton()->isEnabled());
    EXPECT_FALSE(f.keyboard.reload()) << "not while loading";
    // Answers the newest request with an error. The lines are checked only after the executor has
    // run its pending work, as the result is not expected on screen before that.
    f.catalog->answers.back()(std::unexpected(std::string("no engine")));
    f.main.runPending();
    EXPECT_FALSE(f.view->failedLine()->isHidden());
    EXPECT_TRUE(f.view->fitLine()->isHidden());
}

TEST(ConfigurationForm, ChoosingAnEngineReloadsAndShowsTheFit) {
    Form f(false);
    f.selection.setUseProjectDefault(false);
    f.selection.setHarnessID("opencode");
    const int before = f.catalog->asked;
    f.selection.setEngineID("lmstudio");
    // Exactly one more request, with no call to reload: setting the engine is enough.
    EXPECT_EQ(f.catalog->asked, before + 1) << "a new engine is inventoried at once";
    VelmarLocalAI::CatalogModel m;
    m.id = "mistral";
    m.name = "Mistral";
    m.installed = true;
    // One installed model is the whole answer. The test never sets a model id, so "mistral" below
    // shows that the model was selected from the inventory.
    f.catalog->answers.back()(std::vector<VelmarLocalAI::CatalogModel>{m});
    f.main.runPending();
    EXPECT_EQ(f.selection.modelID(), "mistral");
    EXPECT_FALSE(f.view->fitLine()->isHidden());
    // The catalogue entry has only its id, name and installed flag set, and the hardware is
    // default-built, so the expected fit is "unknown".
    EXPECT_EQ(f.view->fitLine()->text().toStdString(), f.setup.text("catalog.fit.unknown"));
    EXPECT_EQ(Form::ids(f.view->modelOptions()), std::vector<std::string>{"mistral"});
}

TEST(OriginBadge, OnlyASessionStartedByAnotherAgentCarriesIt) {
    Form f(false);
    // Builds sessions that differ only in their provenance, apart from the random id, so the badge
    // can depend on nothing else.
    auto session = [](std::optional<VelmarCore::AgentControlProvenance> provenance) {
        return VelmarCore::AgentSession(1, "", "", "", VelmarCore::UUID::random(), std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, provenance, std::nullopt,
                                        std::nullopt, std::nullopt);
    };
    EXPECT_EQ(Velmarix::makeAgentOriginIndicator(session(std::nullopt), f.setup), nullptr) << "no room taken";
    const VelmarCore::AgentControlProvenance provenance(VelmarCore::UUID::random(), VelmarCore::UUID::random(), "<b>Rev</b>",
                                                        VelmarCore::UUID::random(), std::nullopt, VelmarCore::Date::now());
    // No parent is passed, so the test owns the label and must delete it.
    std::unique_ptr<QLabel> badge(Velmarix::makeAgentOriginIndicator(session(provenance), f.setup));
    ASSERT_TRUE(badge);
    // The accessible name is plain text and keeps the title as it is, angle brackets included;
    // only the tooltip needs care with markup.
    EXPECT_EQ(badge->accessibleName().toStdString(), f.setup.text("mcp.agent_origin", "<b>Rev</b>"));
    // Qt shows a tooltip as rich text only when it looks like markup.
    const QString tip = badge->toolTip();
    // Either form passes: a tip Qt would not take for rich text, or one where the title's brackets
    // are escaped. A raw bold tag in a rich tip fails.
    EXPECT_TRUE(!Qt::mightBeRichText(tip) || tip.contains("&lt;b&gt;")) << tip.toStdString();
    // Escaping alone would show the entities literally in a plain tip, so the text is also wrapped
    // in a paragraph that makes Qt read it as rich text and keeps its white space.
    EXPECT_EQ(Velmarix::plainTip(std::string("<b>Rev</b>")), QStringLiteral("<p style='white-space:pre-wrap'>&lt;b&gt;Rev&lt;/b&gt;</p>"));
}

}  // namespace
