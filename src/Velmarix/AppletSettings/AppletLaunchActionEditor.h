#pragma once
// One project's launch-action editor without its widgets: the form of one
// action, the choices the chosen applet computes for its parameters (loaded
// after a short pause, the newest request winning), what each parameter's
// editor offers, and the checks of a save. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarApplets/AppletLaunchOptions.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Applets/AppletLaunchOptionsRuntime.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"

namespace Velmarix {

// A number as the form accepts it: the whole text one C-locale float
// (decimal or 0x hexadecimal), finite, and whole for an integer.
std::optional<double> parseLaunchNumber(const std::string& text, bool integer);
// The shortest text that reads back as `value`, with ".0" on whole numbers.
std::string formatLaunchNumber(double value);

struct AppletLaunchOptionsRequest {
    std::optional<VelmarCore::UUID> installationID;
    std::map<std::string, std::string> values;
    std::string language;
    std::int64_t revision = 0;
    bool enabled = false;
    bool operator==(const AppletLaunchOptionsRequest&) const = default;
};

// One load of an applet's choices; the answer comes exactly once unless the
// returned cancel ran first.
using AppletLaunchOptionsLoader = std::function<std::function<void()>(
    const AppletLaunchOptionsQuery& query, double timeoutSeconds,
    std::function<void(AppletLaunchOptionsRuntime::Result)> done)>;
// The real one: a hidden web view through `AppletLaunchOptionsRuntime`.
AppletLaunchOptionsLoader appletLaunchOptionsRuntimeLoader();

struct AppletParameterEditor {
    enum class Kind { choices, placeholder, yesNo, text };
    struct Row {
        std::string title;
        std::string value;
    };
    Kind kind = Kind::text;
    std::string name;
    std::string label;     // the picker's hidden title
    std::string heading;   // label + " · optional"
    std::string hint;      // below a choice picker; may be empty
    std::string description;
    std::vector<Row> rows;  // pickers only
    std::string selection;  // the value shown; for a picker, a row's value or none of them
    bool disabled = false;
    std::string placeholder;  // text field
};

class AppletLaunchActionEditor {
public:
    AppletLaunchActionEditor(AppletWorkspaceModel& model, VelmarCore::VelmarProject project,
                             AppletLaunchOptionsLoader loader = appletLaunchOptionsRuntimeLoader());
    ~AppletLaunchActionEditor();
    AppletLaunchActionEditor(const AppletLaunchActionEditor&) = delete;
    AppletLaunchActionEditor& operator=(const AppletLaunchActionEditor&) = delete;

    static constexpr double pauseSeconds = 0.12;
    static constexpr double loadTimeoutSeconds = 8;
    static constexpr std::size_t maximumScripts = 16;

    // The wait for the applet's answer; tests shorten it.
    void setLoadTimeout(double seconds) { loadTimeout_ = seconds; }
    AppletWorkspaceModel& model() const { return model_; }
    const VelmarCore::VelmarProject& project() const { return project_; }
    const std::string& text(const std::string& english, const std::string& german) const {
        return model_.text(english, german);
    }
    // Fires after the form or its choices changed.
    VelmarPlatform::Signal<> changed;

    // The loading runs between `start` (the editor came on screen) and `stop`.
    void start();
    void stop();

    // State.
    const std::optional<VelmarCore::UUID>& editingID() const { return editingID_; }
    const std::optional<VelmarCore::UUID>& installationID() const { return installationID_; }
    const std::string& name() const { return name_; }
    const std::map<std::string, std::string>& values() const { return values_; }
    const std::set<std::string>& approvedScripts() const { return approvedScripts_; }
    const std::set<std::string>& renewedScripts() const { return renewedScripts_; }
    const std::optional<std::string>& validation() const { return validation_; }
    const std::optional<VelmarApplets::AppletLaunchOptions>& options() const { return options_; }
    const std::optional<std::string>& optionsError() const { return optionsError_; }
    bool loadingOptions() const { return loadingOptions_; }
    std::int64_t optionsRevision() const { return optionsRevision_; }
    // How many loads created their runtime.
    std::size_t loadsStarted() const { return loadsStarted_; }

    std::optional<VelmarApplets::AppletInstallation> selected() const;
    AppletLaunchOptionsRequest optionsRequest() const;
    std::vector<AppletLaunchAction> actions() const { return model_.actions(project_); }
    // The applet name a list row shows.
    std::string appletName(const AppletLaunchAction& action) const;
    std::string title() const;
    bool canSave() const;

    // Form operations.
    void reset();
    void edit(const AppletLaunchAction& action);
    void chooseApplet(std::optional<VelmarCore::UUID> id);
    void setName(const std::string& name);
    void setValue(const std::string& value, const std::string& parameter);
    void setScript(const std::string& id, bool on);
    void retry();
    // Answers whether the action was written.
    bool save();
    bool remove();

    AppletParameterEditor parameterEditor(const VelmarApplets::AppletParameter& parameter, bool hasProvider) const;

    // Inputs of the request changed outside the form (language, the
    // service's installations); the model's own signal calls it too.
    void inputsChanged();

private:
    void notify() { changed.emit(); }
    void formChanged();
    void cancelLoad();
    void loadOptions();
    void fail(std::string message);

    AppletWorkspaceModel& model_;
    VelmarCore::VelmarProject project_;
    AppletLaunchOptionsLoader loader_;

    std::optional<VelmarCore::UUID> editingID_;
    std::optional<AppletLaunchAction> loaded_;  // the record `edit` loaded
    std::optional<VelmarCore::UUID> installationID_;
    std::string name_;
    std::map<std::string, std::string> values_;
    std::set<std::string> approvedScripts_;
    std::set<std::string> renewedScripts_;
    std::map<std::string, AppletProjectScriptGrant> previousGrants_;
    std::optional<std::string> validation_;
    std::optional<VelmarApplets::AppletLaunchOptions> options_;
    std::optional<std::string> optionsError_;
    bool loadingOptions_ = false;
    std::int64_t optionsRevision_ = 0;

    double loadTimeout_ = loadTimeoutSeconds;
    bool active_ = false;
    // The running load: its request, its pause and its runtime.
    std::optional<AppletLaunchOptionsRequest> running_;
    std::uint64_t generation_ = 0;
    VelmarPlatform::ExecutorHandle pause_ = 0;
    std::function<void()> cancelRuntime_;
    std::size_t loadsStarted_ = 0;
    VelmarPlatform::Connection subscription_;
    std::shared_ptr<AppletLaunchActionEditor*> self_;
};

}  // namespace Velmarix
