/*
 * Gives a test one manually stepped executor shared by an applet service and the workspace model
 * built on top of it. The test writes package folders and fills the mirror, calls start() to build
 * both objects, then steps the executor with runUntil() until the state it waits for appears.
 * Permission questions are answered from a flag and recorded on the way.
 */
#pragma once
// The real applet service and workspace model on a temporary applets root,
// with package folders the test writes and a catalog on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "VelmarApplets/tests/InstallFixture.h"
#include "VelmarWebView/FakeWebView.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"

namespace VelmarixAppletSettingsTesting {

namespace fs = std::filesystem;
using nlohmann::json;

// Fields in extra replace the defaults of the same name or are added: {"version": "2.0"} changes
// the version and leaves the other four as they are.
inline json manifest(const std::string& id, const std::string& name, json extra = json::object()) {
    json m = {{"id", id}, {"name", name}, {"version", "1.0"}, {"description", "About " + name}, {"author", "Ada"}};
    for (auto& [key, value] : extra.items()) m[key] = value;
    return m;
}

// A valid PNG of one grey pixel.
inline std::string pngBytes() {
    static const unsigned char bytes[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0xb5, 0x1c, 0x0c, 0x02, 0x00,
        0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x64, 0x60, 0x00, 0x00, 0x00, 0x06, 0x00,
        0x02, 0x30, 0x81, 0xd0, 0x2f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The explicit length keeps the zero bytes; building the string from the pointer alone would
    // stop at the first one.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

class AppletSettingsFixture : public ::testing::Test {
protected:
    // Members are initialized in this order, so home has to stay above root, whose initializer
    // calls it.
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    VelmarWebView::FakeWebViewFactory views;
    fs::path root = home.dataHome() / "Velmarix/Applets";
    VelmarAppletsTesting::PackageMirror mirror;
    std::shared_ptr<VelmarApplets::AppletService> service;
    std::unique_ptr<Velmarix::AppletWorkspaceModel> model;
    std::vector<std::string> consents;
    // Read at each question, so a test may change the answer after start().
    bool consent = true;

    void TearDown() override {
        // The model goes before the fixture's share of the service, while the executor and views
        // both were handed by pointer still exist.
        model.reset();
        service.reset();
    }

    fs::path packages() const { return root / "packages"; }
    void writePackage(const std::string& folder, const json& m) {
        VelmarAppletsTesting::writePackage(packages() / folder, m);
        VelmarTesting::writeText(packages() / folder / "logo.png", pngBytes());
    }
    void serveCatalog(const json& entries) {
        mirror.put("/applets/catalog.json",
                   VelmarHTTPTesting::Reply::text(entries.dump(), 200, "application/json"));
    }
    // A catalog entry for a package folder the mirror serves as a ZIP.
    json publish(const fs::path& folder, const std::string& name) {
        const auto entry = mirror.publish(folder, name);
        json e = entry.manifest.toJSON();
        e["download"] = entry.downloadURL;
        e["sha256"] = entry.sha256;
        return e;
    }

    void start(const std::string& language = "en") {
        VelmarApplets::AppletServiceOptions options;
        options.executor = &executor;
        options.catalogURL = mirror.url("/applets/catalog.json");
        options.watchPackages = false;
        service = VelmarApplets::AppletService::make(options);
        service->permissionDecision = [this](const std::string& title, const std::string& message) {
            consents.push_back(title + "|" + message);
            return consent;
        };
        Velmarix::AppletWorkspaceOptions o;
        o.service = service;
        o.language = language;
        o.main = &executor;
        o.views = &views;
        // The model takes its time from the same executor that runs its work.
        o.clock = [this] { return executor.now(); };
        model = std::make_unique<Velmarix::AppletWorkspaceModel>(std::move(o));
    }

    template <typename Predicate>
    bool runUntil(Predicate done, int waits = 600) {
        // A condition that already holds runs nothing. The predicate is called again for the
        // result, so it must not change state.
        for (int i = 0; i < waits && !done(); ++i) executor.waitAndRun(0.1);
        return done();
    }

    VelmarApplets::AppletInstallation installation(const std::string& manifestID) const {
        for (const auto& i : service->installations())
            if (i.manifest.id == manifestID) return i;
        // Unlike a fatal assertion, this is allowed in a function that returns a value; the test
        // goes on with an empty installation.
        ADD_FAILURE() << "no installation " << manifestID;
        return {};
    }
};

}  // namespace VelmarixAppletSettingsTesting
