#pragma once
// The editor tab's model, in the least form the workspace needs until the
// editor backend exists: the project it is bound to and whether it is active.
// It opens and writes no file, so a flush always succeeds.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"

namespace Velmarix {

class HotkeyStore;

class ProjectEditorModel {
public:
    VelmarPlatform::Signal<std::string_view> changed;  // "project", "active"

    const std::optional<VelmarCore::VelmarProject>& project() const { return project_; }
    bool active() const { return active_; }
    HotkeyStore* hotkeys = nullptr;

    void open(const VelmarCore::VelmarProject& project, const std::optional<std::string>& path, bool /*preservingHookRequest*/) {
        path_ = path;
        setProject(project);
    }
    const std::optional<std::string>& path() const { return path_; }
    void close() { setProject(std::nullopt); }
    void setActive(bool active) {
        if (active == active_) return;
        active_ = active;
        changed.emit("active");
    }
    void flush(std::function<void(bool)> done) {
        if (done) done(true);
    }

private:
    void setProject(std::optional<VelmarCore::VelmarProject> project) {
        if (project == project_) return;
        project_ = std::move(project);
        changed.emit("project");
    }
    std::optional<VelmarCore::VelmarProject> project_;
    bool active_ = false;
    std::optional<std::string> path_;
};

}  // namespace Velmarix
