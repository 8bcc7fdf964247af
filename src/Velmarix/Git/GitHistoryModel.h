#pragma once
// The git history tab's model, in the least form the workspace needs until
// the history views exist: which project the tab shows. It reads no history.
#include <optional>
#include <string_view>

#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"

namespace Velmarix {

class GitHistoryModel {
public:
    static constexpr int pageLimit = 150;

    VelmarPlatform::Signal<std::string_view> changed;  // "project"

    const std::optional<VelmarCore::VelmarProject>& project() const { return project_; }
    void open(const VelmarCore::VelmarProject& project) { set(project); }
    void close() { set(std::nullopt); }
    // Counts the asks for a new read; the reader comes with the history views.
    void reload(bool /*more*/) { ++reloads_; }
    int reloads() const { return reloads_; }

private:
    void set(std::optional<VelmarCore::VelmarProject> project) {
        if (project == project_) return;
        project_ = std::move(project);
        changed.emit("project");
    }
    std::optional<VelmarCore::VelmarProject> project_;
    int reloads_ = 0;
};

}  // namespace Velmarix
