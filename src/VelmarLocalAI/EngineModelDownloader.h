#pragma once
// Fetching a catalogue model into an engine and removing an installed one,
// whatever the engine: Ollama and oMLX over their HTTP interfaces, LM Studio
// through its tool. Every call makes the client or transfer it needs.
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "VelmarLocalAI/EngineHTTPClient.h"
#include "VelmarLocalAI/LMStudioTransfer.h"
#include "VelmarLocalAI/LocalAI.h"

namespace VelmarLocalAI {

class ModelRemoving {
public:
    virtual ~ModelRemoving() = default;
    virtual std::expected<void, EngineError> remove(const CatalogModel& model, const std::string& engineID,
                                                    const std::optional<std::string>& executable, std::stop_token stop = {}) = 0;
};

class EngineModelDownloader final : public ModelDownloading {
public:
    struct Settings {
        std::optional<VelmarRuntime::Environment> environment;  // absent: the process's
        EngineHTTPClient::Settings client;
        LMStudioTransfer::Settings transfer;
    };

    EngineModelDownloader() = default;
    explicit EngineModelDownloader(Settings settings) : settings_(std::move(settings)) {}

    // Cancelling through `stop` reaches the engine: an Ollama pull ends at
    // once, oMLX is asked to stop its task, LM Studio's tool is interrupted.
    std::expected<void, ModelDownloadFailure> download(const CatalogModel& model, const std::string& engineID,
                                                       const std::optional<std::string>& executable,
                                                       const ModelDownloadProgressHandler& progress,
                                                       std::stop_token stop = {}) override;

private:
    Settings settings_;
};

class EngineModelRemover final : public ModelRemoving {
public:
    EngineModelRemover() = default;
    explicit EngineModelRemover(EngineModelDownloader::Settings settings) : settings_(std::move(settings)) {}

    // LM Studio's models are removed in LM Studio itself: unsupported here.
    std::expected<void, EngineError> remove(const CatalogModel& model, const std::string& engineID,
                                            const std::optional<std::string>& executable, std::stop_token stop = {}) override;

private:
    EngineModelDownloader::Settings settings_;
};

}  // namespace VelmarLocalAI
