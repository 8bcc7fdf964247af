// The Hugging Face catalogue against a stand-in hub on 127.0.0.1: lists and
// details in the hub's shapes, with members the catalogue does not read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VelmarCore/JSONCodec.h"
#include "VelmarLocalAI/EngineModelCatalog.h"
#include "VelmarLocalAI/HuggingFaceCatalog.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "StandInHub.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

using namespace VelmarLocalAI;
using VelmarCore::JSON;
using VelmarHTTPTesting::Reply;
using LocalAITesting::file;
using LocalAITesting::repo;
using LocalAITesting::StandInHub;

namespace {

// The UTF-8 bytes of U+00B7, the middle dot, written as escapes so that the encoding of the source
// does not matter.
const std::string dot = "\xC2\xB7";

// A failed result gives an empty list, just as an empty answer does. Tests that must tell the two
// apart look at the result itself first.
std::vector<std::string> ids(const CatalogResult& result) {
    std::vector<std::string> out;
    if (result)
        for (const auto& m : *result) out.push_back(m.id);
    return out;
}

}  // namespace

TEST(LocalAIHub, GGUFForOllamaAndLMStudio) {
    StandInHub hub;
    // The first repository has a smaller Q8_0 file and a second spelling of Q4_K_M with 4000
    // bytes; the upper-case file of 5000 is the one expected. The second offers its weights only
    // in two parts. In the third, the first matching file has no size, so the next one, with 7
    // bytes, is taken.
    hub.list({repo("unsloth/Qwen3-8B-GGUF", 100,
                   {file("README.md", 10), file("Qwen3-8B-Q8_0.gguf", 9), file("Qwen3-8B-Q4_K_M.gguf", 5000),
                    file("Qwen3-8B-q4_k_m.GGUF", 4000)}),
              repo("bartowski/Split-GGUF", 900,
                   {file("Split-Q4_K_M-00001-of-00002.gguf", 1), file("Split-Q4_K_M-00002-of-00002.gguf", 1)}),
              repo("owner/Unsized-GGUF", std::nullopt, {file("m-Q4_K_M.gguf", std::nullopt), file("n-Q4_K_M.gguf", 7)})});
    HuggingFaceCatalog ollama(hub.settings());
    auto found = ollama.models("ollama", "");
    ASSERT_TRUE(found) << "popular list";
    // The split repository is missing although its 900 downloads are the highest. The one without
    // a download count comes last. The id for Ollama names the repository and the quantization,
    // not a file.
    EXPECT_EQ(*found, (std::vector<CatalogModel>{
                          {"hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M", "unsloth/Qwen3-8B-GGUF", "GGUF " + dot + " Q4_K_M", 5000, false, 100,
                           "unsloth/Qwen3-8B-GGUF"},
                          {"hf.co/owner/Unsized-GGUF:Q4_K_M", "owner/Unsized-GGUF", "GGUF " + dot + " Q4_K_M", 7, false, std::nullopt,
                           "owner/Unsized-GGUF"}}));
    const auto requests = hub.server.requests();
    EXPECT_EQ(requests.front().target,
              "/api/models?filter=gguf&pipeline_tag=text-generation&sort=downloads&direction=-1&limit=40");
    // Two files of this repository match, yet one detail request has to do.
    EXPECT_EQ(hub.server.requestCount("/api/models/unsloth/Qwen3-8B-GGUF"), 1u);
    for (const auto& r : requests)
        if (r.path != "/api/models") {
            // The hub gives file sizes in a detail only when blobs=true is asked for, and the byte
            // counts above depend on them.
            EXPECT_EQ(r.target, r.path + "?blobs=true");
        }

    // LM Studio takes the file itself; on Linux it runs GGUF only.
    HuggingFaceCatalog lmstudio(hub.settings());
    // Here the id ends in the file name, so it shows which file was chosen: the Q4_K_M spelling in
    // upper case, and n rather than the unsized m.
    EXPECT_EQ(ids(lmstudio.models("lmstudio", "")),
              (std::vector<std::string>{"unsloth/Qwen3-8B-GGUF/Qwen3-8B-Q4_K_M.gguf", "owner/Unsized-GGUF/n-Q4_K_M.gguf"}));
    // The flag puts mlx ahead of gguf for LM Studio; for omlx the answer is mlx even when it is
    // false.
    EXPECT_EQ(HuggingFaceCatalog::formats("lmstudio", false), std::vector<std::string>{"gguf"});
    EXPECT_EQ(HuggingFaceCatalog::formats("lmstudio", true), (std::vector<std::string>{"mlx", "gguf"}));
    EXPECT_EQ(HuggingFaceCatalog::formats("omlx", false), std::vector<std::string>{"mlx"});
}

TEST(LocalAIHub, MLXFourBitRepositories) {
    StandInHub hub;
    // One repository for each reason to be left out: 8 bits in the name, weights only in a
    // subfolder, a configuration file whose name differs in case, and weights without a size.
    // "4-Bit" is accepted as well as "4bit".
    hub.list({repo("mlx-community/Model-8bit", 50, {file("config.json", 1), file("model.safetensors", 10)}),
              repo("mlx-community/Model-4bit", 40,
                   {file("config.json", 1), file("model-00001-of-00002.safetensors", 10), file("model-00002-of-00002.safetensors", 5),
                    file("sub/extra.safetensors", 99)}),
              repo("mlx-community/Other-4-Bit", 60, {file("config.json", 1), file("model.safetensors", 3)}),
              repo("mlx-community/Nested-4bit", 70, {file("config.json", 1), file("sub/model.safetensors", 3)}),
              repo("mlx-community/NoConfig-4bit", 80, {file("Config.json", 1), file("model.safetensors", 3)}),
              repo("mlx-community/Unsized-4bit", 90, {file("config.json", 1), file("model.safetensors", std::nullopt)})});
    HuggingFaceCatalog catalog(hub.settings());
    auto found = catalog.models("omlx", "");
    ASSERT_TRUE(found);
    // The order is by downloads, 60 before 40, after the repositories with 70, 80 and 90 have
    // dropped out.
    EXPECT_EQ(ids(found), (std::vector<std::string>{"mlx-community/Other-4-Bit", "mlx-community/Model-4bit"}));
    // The size is the sum of the weights at the top level, 10 + 5 = 15. The 99 bytes in the
    // subfolder are not added.
    EXPECT_EQ((*found)[1], (CatalogModel{"mlx-community/Model-4bit", "mlx-community/Model-4bit", "MLX " + dot + " 4-bit", 15, false, 40,
                                         "mlx-community/Model-4bit"}));
    // The name in the list is enough to rule this one out, so no detail request is spent on it.
    EXPECT_EQ(hub.server.requestCount("/api/models/mlx-community/Model-8bit"), 0u);
}

TEST(LocalAIHub, BatchesOfFourAndSixteenCandidates) {
    StandInHub hub;
    std::vector<JSON> repos;
    for (int i = 0; i < 40; ++i)
        repos.push_back(repo("owner/Model" + std::to_string(i) + "-GGUF", i == 16 ? 1'000'000 : 40 - i,
                             {file("m-Q4_K_M.gguf", 10)}));
    // Downloads fall from 40 for Model0 to 1 for Model39, except that Model16 has a million. It
    // stands just behind the sixteen that are looked up.
    hub.list(repos);
    HuggingFaceCatalog catalog(hub.settings());
    auto found = catalog.models("ollama", "");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 16u);
    // Its million downloads do not help it: the candidates are the first sixteen in the hub's
    // order, and sorting by downloads comes after that cut.
    EXPECT_EQ(hub.server.requestCount("/api/models/owner/Model16-GGUF"), 0u);  // the 17th candidate
    // Four is the upper bound on lookups under way at once. The lower bound of two shows that they
    // do overlap and are not made one after the other.
    EXPECT_LE(hub.mostInFlight.load(), 4);
    EXPECT_GE(hub.mostInFlight.load(), 2);
    // Most downloaded first.
    EXPECT_EQ(found->front().downloads, 40);
    // The last candidate is Model15, with 40 - 15 = 25 downloads.
    EXPECT_EQ(found->back().downloads, 25);
}

TEST(LocalAIHub, CacheKeyLifetimeAndCapacity) {
    StandInHub hub;
    hub.list({repo("owner/Qwen-GGUF", 1, {file("q-Q4_K_M.gguf", 1)})});
    HuggingFaceCatalog catalog(hub.settings());
    ASSERT_TRUE(catalog.models("ollama", "Qwen"));
    // The search text goes to the hub in the case it was typed; folding concerns the cache key.
    EXPECT_EQ(hub.server.requests().front().target.substr(hub.server.requests().front().target.find("&search")), "&search=Qwen");
    // Trimmed and with case ignored, this is the same key as "Qwen", so the number of list
    // requests stays at 1.
    ASSERT_TRUE(catalog.models("ollama", "  qWEN\n"));
    EXPECT_EQ(hub.lists(), 1u);
    // The test moves the hub's clock by hand. At 899 seconds the entry still answers; one second
    // later, at exactly 900, it has expired. The hit at 899 must not renew it, or the call at 900
    // would be served from the cache too.
    hub.now += std::chrono::seconds(899);
    ASSERT_TRUE(catalog.models("ollama", "qwen"));
    EXPECT_EQ(hub.lists(), 1u);
    hub.now += std::chrono::seconds(1);
    ASSERT_TRUE(catalog.models("ollama", "qwen"));
    EXPECT_EQ(hub.lists(), 2u);

    // White space alone is the popular list: no search item.
    ASSERT_TRUE(catalog.models("ollama", " \n\t"));
    EXPECT_EQ(hub.server.requests().back().target.find("search"), std::string::npos);
    ASSERT_TRUE(catalog.models("ollama", ""));
    // The call with white space made the third list request, and the empty search after it was
    // answered from the same entry.
    EXPECT_EQ(hub.lists(), 3u);

    // 30 entries: the next store empties the cache first.
    for (int i = 0; i < 28; ++i) ASSERT_TRUE(catalog.models("ollama", "q" + std::to_string(i)));
    // The cache now holds "qwen", the popular list and q0 to q27, which is 30 entries. The expired
    // "qwen" was replaced under its own key and counts once.
    const auto filled = hub.lists();
    ASSERT_TRUE(catalog.models("ollama", "one more"));
    ASSERT_TRUE(catalog.models("ollama", "one more"));
    // Two calls cost one request, so the entry that caused the emptying is itself kept.
    EXPECT_EQ(hub.lists(), filled + 1);
    ASSERT_TRUE(catalog.models("ollama", "qwen"));
    // "qwen" was still within its lifetime, so this new request shows that the older entries went
    // when the cache was emptied.
    EXPECT_EQ(hub.lists(), filled + 2);

    // A search without a match is an answer; a popular list without one is not.
    hub.list({repo("owner/Nothing", 1, {file("README.md", 1)})});
    EXPECT_EQ(catalog.models("ollama", "zzz"), CatalogResult(std::vector<CatalogModel>{}));
    EXPECT_EQ(catalog.models("omlx", ""), std::unexpected(CatalogError::unavailable));

    // Two catalogues share nothing.
    EngineModelCatalog first(InstalledModelInventory("/nonexistent", {}), hub.settings());
    EngineModelCatalog second(InstalledModelInventory("/nonexistent", {}), hub.settings());
    // The hub must offer a match again, because a popular list without one counts as unavailable.
    hub.list({repo("owner/Qwen-GGUF", 1, {file("q-Q4_K_M.gguf", 1)})});
    const auto before = hub.lists();
    // popular and a search for nothing share one cache entry, so the first catalogue makes one
    // list request for both calls. The second catalogue makes its own, which gives the 2 below.
    EXPECT_EQ(first.popular("ollama"), first.search("ollama", ""));
    ASSERT_TRUE(second.popular("ollama"));
    EXPECT_EQ(hub.lists(), before + 2);
}

TEST(LocalAIHub, AnswersThatAreRefused) {
    // A body of exactly bodyLimit bytes is accepted and one byte more is refused. The other rows
    // ask for a size of 2, less than the JSON already has, so no padding is added and the status
    // alone decides.
    for (auto [status, size, ok] : {std::tuple{200, HuggingFaceCatalog::bodyLimit, true}, std::tuple{200, HuggingFaceCatalog::bodyLimit + 1, false},
                                    std::tuple{304, std::size_t{2}, false}, std::tuple{404, std::size_t{2}, false},
                                    std::tuple{500, std::size_t{2}, false}}) {
        SCOPED_TRACE(std::to_string(status) + " " + std::to_string(size));
        StandInHub hub;
        hub.list({repo("owner/Qwen-GGUF", 1, {file("q-Q4_K_M.gguf", 1)})});
        std::string body = JSON::array({{{"id", "owner/Qwen-GGUF"}}}).dump();
        // Spaces after a JSON value are allowed, so the padding changes the length and nothing
        // else.
        if (body.size() < size) body += std::string(size - body.size(), ' ');
        hub.server.route("GET", "/api/models", Reply::text(body, status));
        HuggingFaceCatalog catalog(hub.settings());
        const auto found = catalog.models("ollama", "");
        EXPECT_EQ(found.has_value(), ok);
        if (!ok) {
            EXPECT_EQ(found.error(), CatalogError::unavailable);
        }
    }
    StandInHub hub;
    hub.server.route("GET", "/api/models", Reply::text(R"([{"id":5}])"));
    // Valid JSON of the wrong shape, here a number as id, is told apart from a hub that cannot be
    // used: invalidResponse, not unavailable.
    EXPECT_EQ(HuggingFaceCatalog(hub.settings()).models("ollama", ""), std::unexpected(CatalogError::invalidResponse));
    const HuggingFaceCatalog::Settings defaults;
    EXPECT_EQ(defaults.timeout, std::chrono::seconds(12));
    EXPECT_EQ(defaults.lifetime, std::chrono::seconds(900));
    EXPECT_EQ(defaults.apiBase, "https://huggingface.co");
}

TEST(LocalAIHub, HubNamesThatWouldLeaveTheirPlace) {
    // Refused are dot segments, characters with a meaning in a URL, a space, a leading dash or dot
    // in either part, and anything but exactly two non-empty parts.
    for (const char* id : {"owner/..", "owner/%2F", "owner/a?b", "owner/a#b", "owner/a b", "owner/-rm", "-owner/x", ".owner/x",
                           "owner", "owner/x/y", "owner/", "/x"})
        EXPECT_FALSE(HuggingFaceCatalog::acceptableRepositoryID(id)) << id;
    EXPECT_TRUE(HuggingFaceCatalog::acceptableRepositoryID("Qwen/Qwen3-8B_v1.5"));
    EXPECT_FALSE(HuggingFaceCatalog::acceptableRepositoryID("o/" + std::string(97, 'a')));
    // Refused are parent, current and empty path segments, a backslash, a control character and
    // the empty name. A plain subfolder, as below, is allowed.
    for (const char* name : {"../x-Q4_K_M.gguf", "a//b.gguf", "./x.gguf", "a\\b.gguf", "a\nb.gguf", ""})
        EXPECT_FALSE(HuggingFaceCatalog::acceptableFileName(name)) << name;
    EXPECT_TRUE(HuggingFaceCatalog::acceptableFileName("sub/x-Q4_K_M.gguf"));
    // The slash is encoded too, so this suits a single value or path segment; a whole path would
    // lose its separators.
    EXPECT_EQ(HuggingFaceCatalog::percentEncoded("a b/%?#"), "a%20b%2F%25%3F%23");

    // A detail whose id is not plain is left out, like a lookup that produced nothing.
    StandInHub hub;
    hub.list({repo("owner/Good-GGUF", 1, {file("q-Q4_K_M.gguf", 1)})});
    // This replaces the list answer with one that adds two bad ids, while the detail of
    // owner/Good-GGUF can still be fetched.
    hub.server.route("GET", "/api/models",
                     Reply::text(JSON::array({{{"id", "owner/Good-GGUF"}}, {{"id", "owner/../etc"}}, {{"id", "owner/a?b=1"}}}).dump()));
    EXPECT_EQ(ids(HuggingFaceCatalog(hub.settings()).models("ollama", "")), std::vector<std::string>{"hf.co/owner/Good-GGUF:Q4_K_M"});
    // One request for the list and one for the good repository: the bad ids are dropped before
    // anything is asked about them.
    EXPECT_EQ(hub.server.requests().size(), 2u);
    // The result has two layers. The outer one holds a value because the JSON was read; the inner
    // one is empty because the repository offers no acceptable file. An unusable name is therefore
    // no error.
    auto unsafeFile = HuggingFaceCatalog::parseRepository(repo("owner/x", 1, {file("../q-Q4_K_M.gguf", 1)}).dump(), "gguf", "lmstudio");
    ASSERT_TRUE(unsafeFile);
    EXPECT_FALSE(*unsafeFile);
}
