#pragma once
// The notes tab's model, in the least form the workspace needs until the
// notes store exists: the project it is bound to and whether it is active.
// It reads and writes no notes, so a flush always succeeds and no key is
// a notes key.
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

// Why the notes side cannot show a file.
enum class NotesFailure { unsafePath, unavailable, tooLarge, invalidText, missing, conflict, invalidTitle };

class ProjectNotesModel {
public:
    virtual ~ProjectNotesModel() = default;
    VelmarPlatform::Signal<std::string_view> changed;  // "project", "active"

    // The error the notes view shows; the project whose draft failed to write.
    VelmarPlatform::Property<std::optional<std::string>> errorKey;
    VelmarPlatform::Property<std::optional<VelmarCore::VelmarProject>> failedDraftProject;
    // A new value makes the notes view take the keyboard focus.
    VelmarPlatform::Property<VelmarCore::UUID> focusToken{VelmarCore::UUID::random()};
    virtual bool handleKey(const HotkeyKeyEvent& /*event*/) { return false; }

    const std::optional<VelmarCore::VelmarProject>& project() const { return project_; }
    bool active() const { return active_; }
    HotkeyStore* hotkeys = nullptr;

    void open(const VelmarCore::VelmarProject& project, bool /*preservingHookRequest*/) { setProject(project); }
    void close() { setProject(std::nullopt); }
    void setActive(bool active) {
        if (active == active_) return;
        active_ = active;
        changed.emit("active");
    }
    // Shows a file that a text hook found, at its line and column; `done`
    // answers whether it is shown (no when `isCurrent` said no at a wait).
    // Nothing is shown before the notes store exists.
    virtual void openTextHookFile(const std::filesystem::path& /*url*/, bool /*editable*/,
                                  const VelmarCore::VelmarProject& /*project*/,
                                  const std::vector<std::filesystem::path>& /*editableRoots*/,
                                  std::optional<std::int64_t> /*line*/, std::optional<std::int64_t> /*column*/,
                                  std::function<bool()> /*isCurrent*/,
                                  std::function<void(std::expected<bool, NotesFailure>)> done) {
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
};

}  // namespace Velmarix
