#include <gtest/gtest.h>

#include "VelmarLocalAI/LocalAI.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarLocalAI;

TEST(LocalAI, ThisMachinePassesNoEngineGate) {
    const auto hardware = LocalHardware::current();
    EXPECT_FALSE(hardware.appleSilicon);
    EXPECT_GT(hardware.memoryGiB, 0);
    for (const auto& engine : LocalAICatalog::engines()) EXPECT_FALSE(engine.supports(hardware)) << engine.id;
    EXPECT_EQ(LocalAISuitability::assess(hardware), (LocalAISuitability{LocalAISuitability::Level::discouraged, "local.fit.os"}));
    EXPECT_FALSE(LocalAICatalog::recommendedEngine(hardware));
}

TEST(LocalAI, SuitabilityLadderAndRecommendation) {
    using Level = LocalAISuitability::Level;
    struct Case {
        LocalHardware hardware;
        Level level;
        std::string reason;
        std::optional<std::string> engine;
    };
    const LocalHardware plausible14{32, true, 14, "Apple M3 Pro", 12, 18, 10};
    LocalHardware plausible15 = plausible14;
    plausible15.macOSMajor = 15;
    LocalHardware tightBudget = plausible14;
    tightBudget.gpuBudgetGiB = 9;
    LocalHardware noCores = plausible14;
    noCores.gpuCores.reset();
    const std::vector<Case> cases{
        {{16, true, 14, "Apple M1", 8, std::nullopt, std::nullopt}, Level::limited, "local.fit.memory_tight", std::nullopt},
        {{8, true, 14, "Apple M1", 8, std::nullopt, std::nullopt}, Level::discouraged, "local.fit.memory_low", std::nullopt},
        {{32, false, 14, "Intel", 8, std::nullopt, std::nullopt}, Level::discouraged, "local.fit.intel", std::nullopt},
        {{32, false, 13, "Intel", 8, std::nullopt, std::nullopt}, Level::discouraged, "local.fit.os", std::nullopt},
        {tightBudget, Level::limited, "local.fit.gpu_memory", std::nullopt},
        {noCores, Level::limited, "local.fit.incomplete", std::nullopt},
        {plausible14, Level::plausible, "local.fit.unmeasured", "ollama"},
        {plausible15, Level::plausible, "local.fit.unmeasured", "omlx"},
    };
    for (const auto& c : cases) {
        const auto s = LocalAISuitability::assess(c.hardware);
        EXPECT_EQ(s.level, c.level) << c.reason;
        EXPECT_EQ(s.reasonKey, c.reason);
        auto engine = LocalAICatalog::recommendedEngine(c.hardware);
        EXPECT_EQ(engine ? std::optional(engine->id) : std::nullopt, c.engine) << c.reason;
    }
}

TEST(LocalAI, SelectionRoundTripsAndABadValueStaysStored) {
    VelmarTesting::TemporaryHome home;
    auto defaults = VelmarPlatform::UserDefaults::standard();
    EXPECT_FALSE(LocalAISelection::load(defaults));
    ASSERT_TRUE(defaults.setData(LocalAISelection::defaultsKey, {'[', '1'}));
    EXPECT_FALSE(LocalAISelection::load(defaults));
    EXPECT_TRUE(defaults.dataValue(LocalAISelection::defaultsKey));
    ASSERT_TRUE(LocalAISelection("ollama", "llama3:8b").save(defaults));
    EXPECT_EQ(LocalAISelection::load(defaults), LocalAISelection("ollama", "llama3:8b"));
}
