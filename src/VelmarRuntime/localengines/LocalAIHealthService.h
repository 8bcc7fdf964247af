#pragma once
// Whether a local engine answers on its loopback address, lists the bound
// model, and what that model can do as far as the engine tells.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/LocalModelBinding.h"
#include "VelmarRuntime/localengines/OpenCodeLocalModel.h"

namespace VelmarRuntime {

struct LocalModelCapabilities {
    std::optional<bool> vision;
    std::optional<bool> tools;
    std::optional<std::int64_t> maximumContext;
    std::optional<std::int64_t> loadedContext;
    std::optional<std::int64_t> weightBytes;

    bool operator==(const LocalModelCapabilities&) const = default;
    VelmarCore::JSON toJSON() const;
    static std::expected<LocalModelCapabilities, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

struct LocalAIHealthReport {
    enum class State { ready, offline, authentication, modelMissing, invalidConfiguration };

    State state = State::offline;
    std::optional<std::string> endpoint;
    std::optional<std::int64_t> latencyMilliseconds;
    LocalModelCapabilities capabilities;
    std::chrono::system_clock::time_point checkedAt;

    bool operator==(const LocalAIHealthReport&) const = default;

    static std::string_view rawValue(State state);
    static std::optional<State> stateNamed(std::string_view rawValue);
};

class LocalAIHealthService {
public:
    static constexpr std::uint64_t bodyLimit = 2'097'152;

    struct Options {
        std::chrono::milliseconds timeout{4000};
        OpenCodeLocalModel::Options endpoints;
    };

    LocalAIHealthService() = default;
    explicit LocalAIHealthService(Options options) : options_(std::move(options)) {}

    // Never fails: every problem is the report's state.
    LocalAIHealthReport inspect(const VelmarCore::LocalModelBinding& binding, const Environment& environment,
                                std::stop_token stop = {}) const;

    static LocalModelCapabilities ollamaCapabilities(std::string_view body);
    static LocalModelCapabilities lmStudioCapabilities(std::string_view body, std::string_view modelID);
    static LocalModelCapabilities omlxCapabilities(std::string_view body, std::string_view modelID);
    // Completes `capabilities` from Ollama's running models ("api/ps").
    static void readOllamaRunning(std::string_view body, std::string_view modelID, LocalModelCapabilities& capabilities);
    // A JSON number (not a Boolean) that is a whole number above 0.
    static std::optional<std::int64_t> positiveContext(const VelmarCore::JSON& value);

private:
    Options options_;
};

}  // namespace VelmarRuntime
