#pragma once
// A temporary home, a manual executor and helpers that write packages,
// archives and catalogs for the service tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "VelmarApplets/AppletPaths.h"
#include "VelmarApplets/AppletService.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "ZipWriter.h"

namespace VelmarAppletsTesting {

namespace fs = std::filesystem;

inline nlohmann::json manifestJSON(const std::string& id, const std::string& name, const std::string& version) {
    return {{"id", id}, {"name", name}, {"version", version}};
}

// A package folder with its manifest and an entry page.
inline void writePackage(const fs::path& folder, const nlohmann::json& manifest,
                         const std::string& page = "<html></html>") {
    fs::create_directories(folder);
    VelmarTesting::writeText(folder / "applet.json", manifest.dump());
    VelmarTesting::writeText(folder / "index.html", page);
}

// The files of a folder as a ZIP (folders as entries), names relative to it.
inline std::string zipFolder(const fs::path& folder, const std::string& prefix = "") {
    ZipArchive archive;
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        const std::string name = prefix + fs::relative(p, folder).string();
        if (fs::is_directory(p)) archive.entries.push_back({.name = name + "/", .mode = 040755});
        else archive.entries.push_back({.name = name, .data = VelmarTesting::readText(p), .method = 8});
    }
    return buildZip(archive);
}

class ServiceFixture : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    fs::path root = home.dataHome() / "Velmarix/Applets";
    std::shared_ptr<VelmarApplets::AppletService> service;

    void TearDown() override { service.reset(); }

    void start(std::optional<std::string> catalogURL = std::nullopt, bool watch = false) {
        VelmarApplets::AppletServiceOptions options;
        options.executor = &executor;
        options.catalogURL = catalogURL;
        options.watchPackages = watch;
        service = VelmarApplets::AppletService::make(options);
    }

    // Runs main-thread work until `done` holds; bounded by a count of waits.
    template <typename Predicate>
    bool runUntil(Predicate done, int waits = 600) {
        for (int i = 0; i < waits && !done(); ++i) executor.waitAndRun(0.1);
        return done();
    }

    // Runs an operation that takes a completion and waits for it.
    template <typename Operation>
    void await(Operation operation) {
        bool finished = false;
        operation([&] { finished = true; });
        ASSERT_TRUE(runUntil([&] { return finished; }));
    }

    const VelmarApplets::AppletInstallation* installation(const std::string& manifestID) const {
        for (const auto& i : service->installations())
            if (i.manifest.id == manifestID) return &i;
        return nullptr;
    }
};

}  // namespace VelmarAppletsTesting
