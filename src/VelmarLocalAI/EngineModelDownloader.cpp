#include "VelmarLocalAI/EngineModelDownloader.h"

#include "VelmarPlatform/Process.h"

namespace VelmarLocalAI {

namespace {

EngineHTTPClient client(const EngineModelDownloader::Settings& settings) {
    return EngineHTTPClient(settings.environment ? *settings.environment : VelmarPlatform::processEnvironment(), settings.client);
}

}  // namespace

std::expected<void, ModelDownloadFailure> EngineModelDownloader::download(const CatalogModel& model, const std::string& engineID,
                                                                          const std::optional<std::string>& executable,
                                                                          const ModelDownloadProgressHandler& progress,
                                                                          std::stop_token stop) {
    if (engineID == "lmstudio") {
        if (!executable) return std::unexpected(ModelDownloadFailure::engineUnavailable);
        auto transfer = settings_.transfer;
        if (!transfer.environment) transfer.environment = settings_.environment;
        auto done = LMStudioModelDownloader::download(model, *executable, progress, stop, std::move(transfer));
        if (done) return {};
        if (done.error().kind == EngineError::Kind::cancelled) return std::unexpected(ModelDownloadFailure::stopped);
        // The tool's own failures (it cannot start, its output cannot be read) show as a failed download.
        return std::unexpected(done.error().kind == EngineError::Kind::failure ? done.error().failure
                                                                               : ModelDownloadFailure::failed);
    }
    auto pull = client(settings_);
    std::stop_callback onCancel(stop, [&] { pull.cancel(); });
    auto done = pull.run(model, engineID, progress);
    if (done) return {};
    switch (done.error().kind) {
        case EngineError::Kind::failure: return std::unexpected(done.error().failure);
        case EngineError::Kind::cancelled: return std::unexpected(ModelDownloadFailure::stopped);
        // The engine answered with what cannot be read: a failed download,
        // not an engine out of reach.
        case EngineError::Kind::parse: return std::unexpected(ModelDownloadFailure::failed);
        // Refused or failed connections are out of reach; a stream the
        // engine broke off carries `failed`.
        case EngineError::Kind::transport: return std::unexpected(done.error().failure);
        default: return std::unexpected(ModelDownloadFailure::engineUnavailable);
    }
}

std::expected<void, EngineError> EngineModelRemover::remove(const CatalogModel& model, const std::string& engineID,
                                                            const std::optional<std::string>&, std::stop_token stop) {
    return client(settings_).remove(model, engineID, stop);
}

}  // namespace VelmarLocalAI
