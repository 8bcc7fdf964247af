#pragma once
// Where a local engine listens on the loopback interface, where it lists its
// models and which credential it wants, and the OpenCode provider
// configuration made from an agent's local-model binding.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "VelmarCore/LocalModelBinding.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/HarnessStatusContext.h"
#include "VelmarRuntime/OpenCodeLocalModelFailure.h"

namespace VelmarRuntime {

// JSON that does not parse or cannot be written, with the parser's reason.
struct LocalModelJSONError {
    std::string message;
    bool operator==(const LocalModelJSONError&) const = default;
};

using LocalModelError = std::variant<OpenCodeLocalModelFailure, LocalModelJSONError>;

struct OpenCodeConnectionDescriptor {
    std::string engineID;
    std::string modelID;
    std::string baseURL;
    std::string inventoryURL;
    bool requiresAuthentication = false;
    bool operator==(const OpenCodeConnectionDescriptor&) const = default;
};

// The time-outs of the model-list request and of the inspection, and LM
// Studio's fixed address (tests point it elsewhere).
struct OpenCodeLocalModelOptions {
    std::chrono::milliseconds timeout{3000};
    std::chrono::milliseconds healthTimeout{4000};
    std::string lmStudioBase = "http://127.0.0.1:1234";
};

struct OpenCodeLocalModel {
    OpenCodeLocalModel() = delete;

    struct Endpoint {
        std::string baseURL;  // scheme, host and port, no path: "http://127.0.0.1:11434"
        std::string inventoryURL;
        std::optional<std::string> bearer;
        bool operator==(const Endpoint&) const = default;
    };

    static constexpr std::string_view lmStudioAddress = "http://127.0.0.1:1234";
    static constexpr std::string_view placeholderKey = "nokeyvalue-blank";
    using Options = OpenCodeLocalModelOptions;

    static std::expected<Endpoint, OpenCodeLocalModelFailure> endpoint(std::string_view engineID,
                                                                       const Environment& environment,
                                                                       const Options& options = {});
    static std::expected<OpenCodeConnectionDescriptor, OpenCodeLocalModelFailure> connectionDescriptor(
        const VelmarCore::LocalModelBinding& binding, const Environment& environment);
    // The model ids of a model-list answer.
    static std::expected<std::set<std::string>, LocalModelError> modelIDs(std::string_view body, std::string_view engineID);
    // A loopback address as "scheme://host:port", or invalidConfiguration.
    static std::expected<std::string, OpenCodeLocalModelFailure> localURL(std::string_view text, int defaultPort);

    // The additions of an OpenCode launch on the bound model: the generated
    // configuration and, by major version, the key variable or `--model`.
    static std::expected<HarnessStatusLaunch, LocalModelError> prepare(const VelmarCore::LocalModelBinding& binding,
                                                                      const Environment& environment,
                                                                      std::int64_t majorVersion,
                                                                      const Options& options = {},
                                                                      std::stop_token stop = {});
    // `prepare` with the process's environment and version 1, result dropped.
    static std::expected<void, LocalModelError> validate(const VelmarCore::LocalModelBinding& binding,
                                                         const Options& options = {});
};

}  // namespace VelmarRuntime
