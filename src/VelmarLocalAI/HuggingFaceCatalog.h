#pragma once
// Models on the Hugging Face hub that a local engine can run: 4-bit MLX
// repositories and Q4_K_M GGUF files, most downloaded first. Answers are
// kept in memory for 15 minutes.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarLocalAI/LocalAI.h"

namespace VelmarLocalAI {

class HuggingFaceCatalog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Settings {
        std::string apiBase = "https://huggingface.co";
        // Ollama pulls "<short host>/<owner>/<name>:Q4_K_M" straight from the hub.
        std::string shortHost = "hf.co";
        std::chrono::milliseconds timeout{12'000};
        std::chrono::seconds lifetime{900};
        // LM Studio runs MLX models on macOS only.
        bool macOS = false;
        Clock clock = [] { return std::chrono::system_clock::now(); };
    };

    static constexpr std::size_t bodyLimit = 7'999'999;
    static constexpr std::size_t cacheCapacity = 30;

    HuggingFaceCatalog();
    explicit HuggingFaceCatalog(Settings settings);

    // An empty query asks for the popular models.
    CatalogResult models(const std::string& engineID, const std::string& query, std::stop_token stop = {});

    static std::vector<std::string> formats(std::string_view engineID, bool macOS);
    // One detail document as a model of the format, or nothing; an error
    // when the document does not decode.
    static std::expected<std::optional<CatalogModel>, CatalogError> parseRepository(std::string_view body,
                                                                                    std::string_view format,
                                                                                    std::string_view engineID,
                                                                                    std::string_view shortHost = "hf.co");
    // Owner "/" name, each of ASCII letters, digits, ".", "-" and "_".
    static bool acceptableRepositoryID(std::string_view id);
    static bool acceptableFileName(std::string_view name);
    static std::string percentEncoded(std::string_view piece);
    static std::string cacheKey(std::string_view engineID, std::string_view query);
    static std::string trimmedQuery(std::string_view query);

private:
    std::expected<std::string, CatalogError> fetch(const std::string& url, std::stop_token stop) const;

    Settings settings_;
    std::mutex cacheLock_;
    std::map<std::string, std::pair<std::chrono::system_clock::time_point, std::vector<CatalogModel>>> cache_;
};

}  // namespace VelmarLocalAI
