#pragma once
// The editor tab's model, in the least form the workspace needs until the
// editor backend exists: the project it is bound to and whether it is active.
// It opens and writes no file, so a flush always succeeds and no key is an
// editor key.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "Velmarix/Hotkeys/HotkeyKeyEvent.h"
#include "VelmarPlatform/Signal.h"

namespace Velmarix {

class HotkeyStore;

// Why the editor cannot show a location.
enum class EditorFailure { unsafePath, unavailable, binary, tooLarge, conflict, missing };

class ProjectEditorModel {
public:
    virtual ~ProjectEditorModel() = default;
    VelmarPlatform::Signal<std::string_view> changed;  // "project", "active"

    VelmarPlatform::Property<bool> sidebarVisible{false};
    // Each new value moves the keyboard into the file tree.
    VelmarPlatform::Property<VelmarCore::UUID> treeFocus{VelmarCore::UUID::random()};
    // A new value makes the editor view take the keyboard focus.
    VelmarPlatform::Property<VelmarCore::UUID> focusToken{VelmarCore::UUID::random()};
    virtual bool handleKey(const HotkeyKeyEvent& /*event*/) { return false; }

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
    // Reveals a file or folder that a text hook found in the file browser
    // and opens a file at its line and column; `done` answers whether it is
    // shown. Nothing is shown before the editor backend exists.
    virtual void revealTextHookFile(const std::filesystem::path& /*url*/, const VelmarCore::VelmarProject& /*project*/,
                                    std::optional<std::int64_t> /*line*/, std::optional<std::int64_t> /*column*/,
                                    std::function<bool()> /*isCurrent*/,
                                    std::function<void(std::expected<bool, EditorFailure>)> done) {
        if (done) done(false);
    }
    virtual void flush(std::function<void(bool)> done) {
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
