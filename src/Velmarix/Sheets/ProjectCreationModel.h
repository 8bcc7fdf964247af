#pragma once
// What the new-project sheet holds and does, free of widgets: the fields of
// the project, the source (a folder, or a git clone first), the checks, and
// the creation through the overview model's project store.
//
// Main thread only. Waiting work runs as tasks started through
// `StartCreationTask`, which the application hands in so that quitting can
// cancel and await them; the store runs where `background` puts it.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Sheets/ProjectGitSourceModel.h"
#include "Velmarix/Overview/ProjectOverviewModel.h"

namespace Velmarix {

// One piece of waiting work of the sheet: it runs on the main thread, stops
// early once its token is stopped, and calls `done` exactly once when it has
// ended. The starter keeps the work until then and hands back the stop
// source that cancels it.
using CreationWork = std::function<void(std::stop_token stop, std::function<void()> done)>;
using StartCreationTask = std::function<std::shared_ptr<std::stop_source>(CreationWork work)>;

// Runs the work at once; nothing waits for it.
StartCreationTask startCreationTaskDirectly();

class ProjectCreationModel : public std::enable_shared_from_this<ProjectCreationModel> {
public:
    enum class Source { directory, git };
    static constexpr const char* initialColorHex = "3DD6C9";

    struct Dependencies {
        VelmarOnboarding::OnboardingModel* setup = nullptr;
        std::shared_ptr<ProjectOverviewModel> overview;
        VelmarPlatform::Executor* main = nullptr;
        BackgroundRunner background;
        StartCreationTask startTask;  // default: startCreationTaskDirectly()
        // Default: two clone services on the system git.
        std::shared_ptr<VelmarRuntime::GitCloning> cloner;
        std::shared_ptr<VelmarRuntime::GitRemoteBranchListing> branchReader;
        // Closes the sheet.
        std::function<void()> dismiss;
    };

    static std::shared_ptr<ProjectCreationModel> make(Dependencies dependencies);
    ~ProjectCreationModel();

    // Named after the field that changed (the git source's changes pass as "git").
    VelmarPlatform::Signal<std::string_view> changed;

    ProjectGitSourceModel& git() const { return *git_; }
    const std::string& name() const { return name_; }
    void setName(std::string text) { assign(name_, std::move(text), "name"); }
    const std::string& abbreviation() const { return abbreviation_; }
    // Kept in upper case and cut to its first six characters.
    void setAbbreviation(std::string_view text);
    const std::string& colorHex() const { return colorHex_; }
    void setColorHex(std::string hex) { assign(colorHex_, std::move(hex), "color"); }
    const std::string& root() const { return root_; }
    void setRoot(std::string path) { assign(root_, std::move(path), "root"); }
    const std::string& harness() const { return harness_; }
    void setHarness(std::string id) { assign(harness_, std::move(id), "harness"); }
    bool saving() const { return saving_; }
    bool cloning() const { return cloning_; }
    bool cancelling() const { return cancelling_; }
    Source source() const { return source_; }
    bool creationRunning() const { return creationTask_ != nullptr; }
    bool branchesRunning() const { return branchTask_ != nullptr; }

    bool valid() const;
    // The user picked a source segment.
    void chooseSource(Source source);
    // The address as typed; names follow it until the user edits them.
    void setRepository(std::string text);
    void loadBranches();
    void beginCreation();
    void cancel();
    // The sheet was shown, or went away.
    void appeared();
    void disappeared();
    // The main window closes: the clone and the listing stop.
    void mainWindowClosing();
    // Tells the view to focus the repository field.
    VelmarPlatform::Signal<> focusRepository;

    // Upper-cased, ASCII letters and digits only, at most six.
    static std::string abbreviation(std::string_view text);
    static bool validAbbreviation(std::string_view text);

private:
    explicit ProjectCreationModel(Dependencies dependencies);
    template <typename T>
    void assign(T& field, T value, std::string_view name) {
        if (field == value) return;
        field = std::move(value);
        changed.emit(name);
    }
    void create(std::stop_token stop, std::function<void()> done);
    void store(std::stop_token stop, std::function<void()> done);
    void endCreation();

    Dependencies deps_;
    std::shared_ptr<ProjectGitSourceModel> git_;
    VelmarPlatform::Connection gitChanges_;

    std::string name_;
    std::string abbreviation_;
    std::string colorHex_ = initialColorHex;
    std::string root_;
    std::string harness_;
    bool saving_ = false;
    bool cloning_ = false;
    bool cancelling_ = false;
    Source source_ = Source::directory;
    std::shared_ptr<std::stop_source> creationTask_;
    std::shared_ptr<std::stop_source> branchTask_;
    std::string previousSuggestion_;
};

}  // namespace Velmarix
