#pragma once
// LM Studio's models are fetched by its own tool: `lms get <hub address>
// --gguf|--mlx --yes`, watched through its output file for a percentage, and
// interrupted on cancellation, answering its question whether to go on in
// the background with "n".
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarLocalAI/EngineHTTPClient.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarRuntime/CommandRunner.h"

namespace VelmarLocalAI {

class LMStudioTransfer {
public:
    struct Settings {
        std::string webBase = std::string(CatalogModel::hubWebBase);
        std::chrono::milliseconds pollInterval{200};
        std::chrono::duration<double> interruptLimit{15.0};
        std::optional<VelmarRuntime::Environment> environment;  // absent: the process's
    };

    static constexpr std::size_t tailLimit = 16'384;
    static constexpr std::string_view backgroundQuestion = "Continue to download in the background?";

    LMStudioTransfer() = default;
    explicit LMStudioTransfer(Settings settings) : settings_(std::move(settings)) {}

    std::expected<void, EngineError> run(const CatalogModel& model, const std::filesystem::path& executable,
                                         const ModelDownloadProgressHandler& progress);
    void cancel() { cancelled_ = true; }

    // The tool's argument vector for the model.
    static std::expected<std::vector<std::string>, EngineError> arguments(const CatalogModel& model, std::string_view webBase);
    // The last "] <number>%" of the text, as a fraction capped at 0.99.
    static std::optional<double> percentage(std::string_view text);

private:
    Settings settings_;
    std::atomic<bool> cancelled_{false};
};

struct LMStudioModelDownloader {
    static std::expected<void, EngineError> download(const CatalogModel& model, const std::filesystem::path& executable,
                                                     const ModelDownloadProgressHandler& progress, std::stop_token stop = {},
                                                     LMStudioTransfer::Settings settings = {});
};

}  // namespace VelmarLocalAI
