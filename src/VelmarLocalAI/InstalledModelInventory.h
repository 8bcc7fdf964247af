#pragma once
// Which models a local engine already holds: oMLX's model folders on disk,
// Ollama's server on the loopback interface (its manifest store when the
// server does not answer), and LM Studio's `lms ls`. Lists afresh on every
// call; changes nothing on disk.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VelmarLocalAI/LocalAI.h"
#include "VelmarRuntime/CommandRunner.h"

namespace VelmarLocalAI {

class InstalledModelInventory {
public:
    struct Settings {
        std::chrono::milliseconds serverTimeout{3000};
        std::chrono::duration<double> toolDeadline{15.0};
        std::int64_t toolOutputLimit = 8 * 1024 * 1024;
        // The folder of Ollama's default registry in its store.
        std::string ollamaRegistry = "registry.ollama.ai";
    };

    InstalledModelInventory(std::filesystem::path home, VelmarRuntime::Environment environment);
    InstalledModelInventory(std::filesystem::path home, VelmarRuntime::Environment environment, Settings settings);

    CatalogResult models(std::string_view engineID, const std::optional<std::string>& executable,
                         std::stop_token stop = {}) const;

    static CatalogResult parseOllama(std::string_view json);
    static CatalogResult parseLMStudio(std::string_view json);

    // The steps, for tests.
    CatalogResult omlx() const;
    CatalogResult ollamaAPI(std::stop_token stop = {}) const;
    CatalogResult ollama(std::stop_token stop = {}) const;
    std::filesystem::path expand(const std::string& path) const;

private:
    std::filesystem::path home_;
    VelmarRuntime::Environment environment_;
    Settings settings_;
};

}  // namespace VelmarLocalAI
