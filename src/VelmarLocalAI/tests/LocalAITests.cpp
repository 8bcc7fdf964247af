/*
 * Checks local AI rules largely as input and output: a hardware description goes in, and an
 * assessment, a recommended engine or model, or a fit key comes out. Several tests walk a table of
 * cases whose neighbouring rows sit on either side of a limit, so a moved threshold breaks a row,
 * and the text streamed into an expectation tells which one. The first test reads the real machine
 * and so depends on where it runs. The selection test goes through stored defaults, and the search
 * test through a small in-memory catalogue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VelmarLocalAI/LinuxHardwareDetector.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarLocalAI;

// Asserts on live detection, so it passes only on a Linux host whose memory and core count can be
// read.
TEST(LocalAI, ThisLinuxMachineRunsOllamaAndLMStudioButNotOMLX) {
    const auto hardware = LocalHardware::current();
    EXPECT_FALSE(hardware.appleSilicon);
    EXPECT_EQ(hardware.macOSMajor, 0);
    EXPECT_GT(hardware.memoryGiB, 0);
    // The optional is tested before it is read, so a missing core count fails the expectation
    // instead of dereferencing an empty value.
    EXPECT_TRUE(hardware.cpuCores && *hardware.cpuCores > 0);
    for (const auto& engine : LocalAICatalog::engines())
        EXPECT_EQ(engine.supports(hardware), engine.id != "omlx") << engine.id;
    const auto detected = LinuxHardwareDetector().detect();
    // A memory shortfall is reported ahead of a missing GPU: the table in the next test expects
    // "memory_tight" at 16 GiB. The check therefore runs only from 24 GiB up, and a machine with a
    // GPU budget or less memory skips it.
    if (!detected.gpuBudgetGiB && detected.memoryGiB >= 24) {
        EXPECT_EQ(LocalAISuitability::assess(detected), (LocalAISuitability{LocalAISuitability::Level::limited, "local.fit.no_gpu"}));
    }
}

// Some rows have two shortcomings at once, which pins down the reason that wins. A Mac with 16 GiB
// and no known budget is "memory_tight", not "incomplete", and an Intel Mac on macOS 13 is turned
// down for its system, not its processor. An engine is expected only where the level is plausible.
TEST(LocalAI, SuitabilityLadderAndRecommendation) {
    using Level = LocalAISuitability::Level;
    struct Case {
        LocalHardware hardware;
        Level level;
        std::string reason;
        std::optional<std::string> engine;
    };
    // The baseline that the Apple variants below copy. Each variant changes one field, so a
    // different result can be put down to that field. Its GPU budget of 10 GiB is the smallest
    // that the table still expects to be plausible.
    const LocalHardware plausible14{32, true, 14, "Apple M3 Pro", 12, 18, 10, std::nullopt};
    LocalHardware plausible15 = plausible14;
    // Leaves the level as it is but moves the recommended engine from "ollama" to "omlx".
    plausible15.macOSMajor = 15;
    LocalHardware tightBudget = plausible14;
    // One below the baseline: 10 is plausible, 9 must give "local.fit.gpu_memory".
    tightBudget.gpuBudgetGiB = 9;
    LocalHardware noCores = plausible14;
    noCores.gpuCores.reset();
    // The GPU core count stays empty here, and linux(64, 10) is still expected to be plausible. On
    // Apple silicon the same gap, as in noCores, makes the assessment incomplete.
    auto linux = [](std::int64_t memory, std::optional<std::int64_t> budget) {
        LocalHardware h{memory, false, 0, "AMD Ryzen 9 7950X 16-Core Processor", 16, std::nullopt, budget, std::nullopt};
        return h;
    };
    LocalHardware appleChipless = plausible14;
    // A name with no M number gives no chip generation, so the result is incomplete although
    // memory, cores and budget match the baseline.
    appleChipless.chipName = "Apple Silicon";
    const std::vector<Case> cases{
        {linux(8, 24), Level::discouraged, "local.fit.memory_low", std::nullopt},
        {linux(16, 24), Level::limited, "local.fit.memory_tight", std::nullopt},
        {linux(64, std::nullopt), Level::limited, "local.fit.no_gpu", std::nullopt},
        {linux(64, 8), Level::limited, "local.fit.gpu_memory", std::nullopt},
        {linux(64, 10), Level::plausible, "local.fit.unmeasured", "ollama"},
        {appleChipless, Level::limited, "local.fit.incomplete", std::nullopt},
        {{16, true, 14, "Apple M1", 8, std::nullopt, std::nullopt, std::nullopt}, Level::limited, "local.fit.memory_tight", std::nullopt},
        {{8, true, 14, "Apple M1", 8, std::nullopt, std::nullopt, std::nullopt}, Level::discouraged, "local.fit.memory_low", std::nullopt},
        {{32, false, 14, "Intel", 8, std::nullopt, std::nullopt, std::nullopt}, Level::discouraged, "local.fit.intel", std::nullopt},
        {{32, false, 13, "Intel", 8, std::nullopt, std::nullopt, std::nullopt}, Level::discouraged, "local.fit.os", std::nullopt},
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
        // The id is wrapped in an optional so that one comparison covers both a wrong engine and a
        // recommendation where none is expected.
        EXPECT_EQ(engine ? std::optional(engine->id) : std::nullopt, c.engine) << c.reason;
    }
}

TEST(LocalAI, SelectionRoundTripsAndABadValueStaysStored) {
    VelmarTesting::TemporaryHome home;
    auto defaults = VelmarPlatform::UserDefaults::standard();
    // Relies on starting with no stored selection.
    EXPECT_FALSE(LocalAISelection::load(defaults));
    // An array that is never closed, so it cannot be parsed. Loading must report no selection and
    // leave the bytes in place, which the raw read two lines on confirms.
    ASSERT_TRUE(defaults.setData(LocalAISelection::defaultsKey, {'[', '1'}));
    EXPECT_FALSE(LocalAISelection::load(defaults));
    EXPECT_TRUE(defaults.dataValue(LocalAISelection::defaultsKey));
    // Saving replaces the unreadable bytes, so a bad value does not stand in the way of a new
    // choice.
    ASSERT_TRUE(LocalAISelection("ollama", "llama3:8b").save(defaults));
    EXPECT_EQ(LocalAISelection::load(defaults), LocalAISelection("ollama", "llama3:8b"));
}

TEST(LocalAI, RecommendedModelAndChipNames) {
    const LocalHardware big{64, true, 15, "Apple M4 Max", 16, 40, 30, std::nullopt};
    EXPECT_EQ(LocalAICatalog::recommendedModel(big)->id, "qwen3-coder-30b");
    // Same chip as above with less memory and a budget of 20 instead of 30, which is enough to
    // move the recommendation to the smaller model.
    const LocalHardware medium{32, true, 15, "Apple M4 Max", 16, 40, 20, std::nullopt};
    EXPECT_EQ(LocalAICatalog::recommendedModel(medium)->id, "qwen35-9b");
    LocalHardware noBudget = medium;
    // Only the budget is removed, so an unknown budget alone must be enough to withhold a
    // recommendation, whatever the memory and chip.
    noBudget.gpuBudgetGiB.reset();
    EXPECT_FALSE(LocalAICatalog::recommendedModel(noBudget));
    // On Linux the card's memory is the budget.
    const LocalHardware linuxCard{64, false, 0, "AMD EPYC", 32, std::nullopt, 24, std::nullopt};
    EXPECT_EQ(LocalAICatalog::recommendedModel(linuxCard)->id, "qwen3-coder-30b");

    struct Chip {
        std::optional<std::string> name;
        std::optional<std::int64_t> generation;
        std::optional<std::string> variant;
    };
    // The variant is the text after the number, and "Base" when nothing follows it. It may hold
    // two words, as in "Pro Max". A name without digits gives neither value, and neither does a
    // number of twenty digits, which does not fit in 64 bits and must not wrap or throw.
    for (const auto& c : std::vector<Chip>{{"Apple M4 Max", 4, "Max"},
                                           {"Apple M1", 1, "Base"},
                                           {"Apple M3 Pro Max", 3, "Pro Max"},
                                           {"Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", std::nullopt, std::nullopt},
                                           {"Apple M", std::nullopt, std::nullopt},
                                           {"Apple M99999999999999999999", std::nullopt, std::nullopt},
                                           {std::nullopt, std::nullopt, std::nullopt}}) {
        LocalHardware h;
        h.chipName = c.name;
        EXPECT_EQ(h.chipGeneration(), c.generation) << c.name.value_or("-");
        EXPECT_EQ(h.chipVariant(), c.variant) << c.name.value_or("-");
    }
}

TEST(LocalAI, FitKeyOfAModel) {
    // The LL suffix matters: 8 GiB is 2 to the power of 33 bytes, which overflows a 32-bit int.
    const std::int64_t eight = 8LL << 30;
    struct Case {
        std::optional<std::int64_t> bytes;
        std::int64_t memory;
        std::optional<std::int64_t> budget;
        std::string key;
    };
    // The usable budget is the smaller of the GPU budget and memory less 4 GiB. For a model of 8
    // GiB, 12 or more is plausible, 8 up to 12 is tight, and below 8 is large. With 3 GiB of
    // memory the usable budget is negative, so even a model of one byte is large. A missing or
    // zero size or GPU budget gives "unknown" rather than a guess.
    for (const auto& c : std::vector<Case>{{eight, 32, 21, "catalog.fit.plausible"},
                                           {eight, 32, 11, "catalog.fit.tight"},
                                           {eight, 32, 7, "catalog.fit.large"},
                                           {eight, 12, 21, "catalog.fit.tight"},  // budget 12 - 4 = 8: equal is tight
                                           {eight, 32, 12, "catalog.fit.plausible"},  // 8 * 1.25 + 2 = 12 exactly
                                           {1, 3, 21, "catalog.fit.large"},
                                           {std::nullopt, 32, 21, "catalog.fit.unknown"},
                                           {0, 32, 21, "catalog.fit.unknown"},
                                           {eight, 32, std::nullopt, "catalog.fit.unknown"},
                                           {eight, 32, 0, "catalog.fit.unknown"}}) {
        CatalogModel model{"m", "m", "GGUF", c.bytes, false, std::nullopt, std::nullopt};
        LocalHardware h;
        h.memoryGiB = c.memory;
        h.gpuBudgetGiB = c.budget;
        EXPECT_EQ(model.fitKey(h), c.key) << c.memory << " " << c.budget.value_or(-1);
    }
}

TEST(LocalAI, CatalogModelRecordAndModelCard) {
    // Has each optional field filled, while the bare model below has none, so the two round trips
    // cover both ends. Absent values are left out of the JSON instead of being written as null.
    const CatalogModel full{"owner/repo", "Repo", "MLX · 4bit", 123, true, 9, "owner/repo"};
    EXPECT_EQ(CatalogModel::fromJSON(full.toJSON()), full);
    const CatalogModel bare{"llama3:8b", "llama3:8b", "GGUF", std::nullopt, false, std::nullopt, std::nullopt};
    const auto json = bare.toJSON();
    EXPECT_FALSE(json.contains("bytes"));
    EXPECT_FALSE(json.contains("repository"));
    EXPECT_EQ(CatalogModel::fromJSON(json), bare);
    // A record without a format is rejected as a whole, and so is the next one, whose format is a
    // number instead of a string.
    EXPECT_FALSE(CatalogModel::fromJSON(VelmarCore::JSON{{"id", "x"}, {"name", "x"}, {"installed", false}}));
    EXPECT_FALSE(CatalogModel::fromJSON(VelmarCore::JSON{{"id", "x"}, {"name", "x"}, {"format", 3}, {"installed", false}}));

    EXPECT_FALSE(bare.modelCard());
    EXPECT_EQ(full.modelCard(), "https://huggingface.co/owner/repo");
    // The base passed in ends with a slash, and the result must still have just one between host
    // and repository.
    EXPECT_EQ(full.modelCard("http://127.0.0.1:9/"), "http://127.0.0.1:9/owner/repo");
}

namespace {

// Overrides the two listing calls and leaves search to the base class, so the search test
// exercises the inherited implementation.
class ListOnly final : public ModelCatalogProviding {
public:
    CatalogResult installed(const std::string&, const std::optional<std::string>&, std::stop_token) override { return {}; }
    CatalogResult popular(const std::string& engineID, std::stop_token) override {
        // Recorded before the failure check, so the engine asked for is known even when the call
        // fails.
        asked = engineID;
        if (fail) return std::unexpected(CatalogError::unavailable);
        return std::vector<CatalogModel>{model("Qwen/Qwen3-8B"), model("meta/Llama-3"), model("unsloth/QWEN-coder")};
    }
    // One name serves as id, display name and repository. The download card test below uses it as
    // well.
    static CatalogModel model(std::string name) { return {name, name, "GGUF", std::nullopt, false, std::nullopt, name}; }
    std::string asked;
    bool fail = false;
};

}  // namespace

TEST(LocalAI, StandardSearchFiltersThePopularListInAnyCase) {
    ListOnly catalog;
    auto found = catalog.search("ollama", "qwen");
    ASSERT_TRUE(found);
    EXPECT_EQ(catalog.asked, "ollama");
    // Asserted, not just expected, because the next lines index the list. Only the Llama entry
    // drops out, and the order of the popular list is kept.
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].name, "Qwen/Qwen3-8B");
    EXPECT_EQ((*found)[1].name, "unsloth/QWEN-coder");
    catalog.fail = true;
    // A failed listing must come through as the same error, not as an empty result.
    EXPECT_EQ(catalog.search("ollama", "qwen"), std::unexpected(CatalogError::unavailable));
}

TEST(LocalAI, ProgressIsKeptWithinZeroAndOne) {
    // NaN never compares equal to itself, so the comparison below could not pass if the
    // constructor kept it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Finite values are clamped to the nearer end, but infinity becomes 0 and not 1, so a broken
    // figure never looks like a finished download. No value stays no value, which is distinct from
    // 0.
    for (auto [in, out] : std::vector<std::pair<std::optional<double>, std::optional<double>>>{
             {-0.2, 0.0}, {1.7, 1.0}, {nan, 0.0}, {inf, 0.0}, {-inf, 0.0}, {0.42, 0.42}, {std::nullopt, std::nullopt}})
        EXPECT_EQ(ModelDownloadProgress(in, true), ModelDownloadProgress(out, true));
    EXPECT_EQ(ModelDownloadProgress(0.5, true).verifying, true);
    EXPECT_EQ(messageKey(ModelDownloadFailure::cancellation), "download.error.cancel");
    EXPECT_EQ(messageKey(ModelDownloadFailure::verification), "download.error.verify");

    // A new card starts in the downloading phase with neither fraction nor error. Its id joins
    // engine and model id, and must equal the static key so that a card can be looked up without
    // building one.
    const ModelDownloadCard card("lmstudio", ListOnly::model("M"));
    EXPECT_EQ(card.id(), "lmstudio|M");
    EXPECT_EQ(card.id(), ModelDownloadCard::key("lmstudio", "M"));
    EXPECT_EQ(card.phase, ModelDownloadCard::Phase::downloading);
    EXPECT_FALSE(card.fraction);
    EXPECT_FALSE(card.errorKey);
}

TEST(LocalAI, DownloadIdentityRule) {
    auto model = [](std::string id, bool installed, std::string format = "GGUF",
                    std::optional<std::string> repository = std::nullopt) {
        return CatalogModel{id, id, format, std::nullopt, installed, std::nullopt, repository};
    };
    struct Case {
        CatalogModel installed;
        CatalogModel source;
        std::string engine;
        bool matches;
    };
    const auto mlxSource = model("owner/Model-4bit", false, "MLX · 4bit", "owner/Model-4bit");
    const auto ggufSource = model("owner/repo/file.gguf", false, "GGUF · Q4_K_M", "owner/repo");
    // The model must be installed, even when the ids are equal. Equal ids then match in any case
    // for the engines tried. Otherwise the engine decides: "omlx" compares the last part of the
    // repository with exact case, while "lmstudio" ignores case and accepts the whole repository
    // for MLX, or repository name plus file for GGUF. So "REPO/file.gguf" matches
    // "owner/repo/file.gguf", but "repo/other.gguf" does not. A repository of slashes alone has no
    // usable name and matches nothing.
    for (const auto& c : std::vector<Case>{
             {model("same", false), model("same", false), "ollama", false},
             {model("Llama3:8B", true), model("llama3:8b", false), "ollama", true},
             {model("Llama3:8B", true), model("llama3:8b", false), "omlx", true},
             {model("Model-4bit", true), mlxSource, "omlx", true},
             {model("model-4bit", true), mlxSource, "omlx", false},
             {model("REPO/file.gguf", true), ggufSource, "lmstudio", true},
             {model("repo/other.gguf", true), ggufSource, "lmstudio", false},
             {model("OWNER/MODEL-4BIT", true), model("x", false, "MLX · 4bit", "owner/Model-4bit"), "lmstudio", true},
             {model("Model-4bit", true), mlxSource, "ollama", false},
             {model("x", true), model("y", false, "MLX", "///"), "omlx", false},
             {model("x", true), model("y", false, "GGUF", "///"), "lmstudio", false},
             {model("x", true), model("y", false, "GGUF"), "lmstudio", false},
         })
        EXPECT_EQ(ModelDownloadIdentity::matches(c.installed, c.source, c.engine), c.matches)
            << c.installed.id << " / " << c.source.id << " / " << c.engine;
}
