/*
 * Drives a real model step by step on one thread. Background jobs land in a queue, main-thread
 * work in a manual executor, and settle() alternates between the two until both are idle. The page
 * is played by a bridge that records what the model asks of it and passes messages back through
 * the handler the model installed. A test lays files on disk, opens them, types through the bridge
 * and then looks at the document, the disk or the error key.
 */
#pragma once
// The editor model over real project folders, a fake web editor bridge and
// a manual clock: waiting work queues until the test lets it run.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "VelmarEditor/EditorRecovery.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"

namespace EditorTesting {

namespace fs = std::filesystem;
using VelmarCore::JSON;

// Answers barriers at once, later (when the test says) or never.
struct FakeBridge : Velmarix::EditorBridging {
    enum class Barrier { now, later };
    Barrier barrier = Barrier::now;
    // Starts out false, so the model's code that asks ready() first, such as forgetting a closed
    // document, leaves no trace until a test sets it.
    bool isReady = false;
    std::vector<std::function<void(bool)>> waiting;
    std::vector<std::string> forgotten, commands;
    std::function<void(const JSON&)> handler;
    int synchronizations = 0;
    struct Render {
        JSON configuration;
        std::string key;
        bool focus = false;
    };
    std::vector<Render> renders;
    int reloads = 0;

    bool ready() const override { return isReady; }
    void render(const JSON& configuration, const std::string& key, bool focus) override {
        renders.push_back({configuration, key, focus});
    }
    void command(const std::string& name, const std::string&) override { commands.push_back(name); }
    void forget(const std::string& id) override { forgotten.push_back(id); }
    // Counts each request, then answers within the same call or keeps the callback. Leaving it
    // unanswered plays a page that went quiet.
    void synchronize(std::function<void(bool)> done) override {
        ++synchronizations;
        if (barrier == Barrier::now) done(true);
        else waiting.push_back(std::move(done));
    }
    void reload() override { ++reloads; }
    void setMessageHandler(std::function<void(const JSON&)> h) override { handler = std::move(h); }
    void answer(bool ok = true) {
        // The list is emptied before the callbacks run, because one of them may ask for another
        // barrier. That one is then kept for the next answer instead of growing the list being
        // walked.
        auto w = std::move(waiting);
        waiting.clear();
        for (auto& f : w) f(ok);
    }
    // Needs a handler in place; calling an empty std::function throws.
    void send(const JSON& message) { handler(message); }
};

class EditorModelTest : public ::testing::Test {
protected:
    // The order of the members counts: the model is built last from those above it and, being
    // destroyed first, lets go of them while they still exist.
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    std::deque<std::function<void()>> jobs;
    std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
    std::shared_ptr<VelmarEditor::EditorRecovery> recovery =
        std::make_shared<VelmarEditor::EditorRecovery>(home.root() / "recovery");
    std::unique_ptr<Velmarix::HotkeyStore> hotkeys =
        std::make_unique<Velmarix::HotkeyStore>(VelmarPlatform::UserDefaults(home.configHome() / "defaults.json"));
    std::shared_ptr<Velmarix::ProjectEditorModel> model = makeModel();

    // Can be called again for a second model on the same recovery folder, clock and job queue, for
    // instance to see what is restored after a restart.
    std::shared_ptr<Velmarix::ProjectEditorModel> makeModel() {
        Velmarix::ProjectEditorModel::Dependencies d;
        d.recovery = recovery;
        d.main = &main;
        d.background = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
        d.bridge = bridge;
        d.hotkeys = hotkeys.get();
        return std::make_shared<Velmarix::ProjectEditorModel>(std::move(d));
    }

    // Runs waiting work and main-thread tasks due now until nothing is left.
    void settle() {
        // Main-thread work goes first and after each job, so the callback of one job runs before
        // the next job starts. Since running it may queue further jobs, the queue is looked at
        // only afterwards.
        for (;;) {
            main.runPending();
            if (jobs.empty()) break;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }

    fs::path root(const std::string& name = "project") const { return home.root() / name; }
    VelmarCore::VelmarProject project(const std::string& name = "project") {
        fs::create_directories(root(name));
        return VelmarCore::VelmarProject(name, "P", "112233", root(name).string(), "claude");
    }
    void put(const std::string& path, std::string_view text, const std::string& name = "project") {
        fs::create_directories((root(name) / path).parent_path());
        VelmarTesting::writeText(root(name) / path, text, 0644);
    }
    std::string disk(const std::string& path, const std::string& name = "project") const {
        return VelmarTesting::readText(root(name) / path);
    }
    void openProject(const VelmarCore::VelmarProject& p, std::optional<std::string> path = std::nullopt) {
        model->open(p, path, false);
        settle();
    }
    void openFile(const std::string& path) {
        model->openFile(path, false, {});
        settle();
    }
    // Null when no project is current, so a test can check for that too.
    std::shared_ptr<Velmarix::EditorDocument> shown() const {
        return model->current() ? model->current()->document() : nullptr;
    }
    // A batch the page typed into the shown document.
    void type(std::vector<std::tuple<double, double, std::string>> changes,
              std::shared_ptr<Velmarix::EditorDocument> document = nullptr) {
        // Another document can be named to play a late batch for a file no longer shown. Without
        // one, a document has to be shown, as its id is read below.
        if (!document) document = shown();
        JSON list = JSON::array();
        for (const auto& [from, to, text] : changes) list.push_back({{"from", from}, {"to", to}, {"text", text}});
        // Carries the document's present generation, as a page that is up to date would. type({{0,
        // 0, "x"}}) inserts "x" at the start; the test calls settle() itself if work is to follow.
        bridge->send({{"kind", "changes"}, {"id", document->id}, {"generation", document->generation}, {"changes", list}});
    }
    std::optional<std::string> error() const { return model->errorKey.get(); }
};

}  // namespace EditorTesting
