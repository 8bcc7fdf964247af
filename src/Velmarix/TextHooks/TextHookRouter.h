#pragma once
// From a terminal pane to a text hook's destination. Each session controller
// gets a probe (the text under the pointer → range, title, token) and an
// activation handler (token → match again, pick the single or remembered
// match or ask in the chooser, then open the file in notes or the editor or
// hand the text to an applet action, and switch to that tab unless the user
// moved on). Main thread only; every wait is checked again after it.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarTerminal/TerminalSessionController.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"
#include "Velmarix/Editor/ProjectEditorModel.h"
#include "Velmarix/Notes/ProjectNotesModel.h"
#include "Velmarix/TextHooks/TextHookWorkspaceModel.h"

namespace Velmarix {

// The terminal and workspace navigation counters, read together.
struct TextHookNavigationStamp {
    std::uint64_t terminal = 0;
    std::uint64_t workspace = 0;
    bool operator==(const TextHookNavigationStamp&) const = default;
};

// What the router reaches of the workspace; `owner` guards it all.
struct TextHookRouterWorkspace {
    std::weak_ptr<void> owner;
    TextHookWorkspaceModel* textHooks = nullptr;
    VelmarTerminal::TerminalWorkspaceController* terminals = nullptr;
    ProjectNotesModel* notes = nullptr;
    ProjectEditorModel* editor = nullptr;
    AppletWorkspaceModel* applets = nullptr;
    std::function<std::vector<VelmarCore::VelmarProject>()> projects;
    std::function<std::uint64_t()> workspaceNavigationRevision;
    // No closed window, no quit being prepared, no sheet, and the stamp holds.
    std::function<bool(const TextHookNavigationStamp&)> acceptsTextHookNavigation;

    std::shared_ptr<void> lock() const { return owner.lock(); }
};

// The chooser on screen, anchored at the click in one terminal view.
class TextHookChooser {
public:
    virtual ~TextHookChooser() = default;
    // The view still exists and is in a window.
    virtual bool available() const = 0;
    virtual void show(TextHookWorkspaceModel& model, const std::vector<TextHookMatch>& matches,
                      std::function<void(const TextHookMatch&, bool remember)> choose) = 0;
    virtual void close() = 0;
};

// Made by the views layer; without one no chooser shows.
class TextHookChooserPresenter {
public:
    virtual ~TextHookChooserPresenter() = default;
    virtual std::shared_ptr<TextHookChooser> anchor(VelmarTerminal::TerminalPaneView& view,
                                                    VelmarTerminal::PanePoint point) = 0;
};

class TextHookRouter : public std::enable_shared_from_this<TextHookRouter> {
public:
    static constexpr std::size_t pendingLimit = 128;

    struct Pending {
        std::u16string text;
        std::int64_t offset = 0;
        VelmarCore::VelmarProject project;
        std::optional<std::string> cwd;
        std::vector<TextHookMatch> matches;
    };

    TextHookRouterWorkspace workspace;
    std::shared_ptr<TextHookChooserPresenter> presenter;

    void configure(VelmarTerminal::TerminalSessionController& controller, const VelmarCore::VelmarProject& project);
    void invalidate();
    void perform(const TextHookMatch& match, const VelmarCore::VelmarProject& project);

    const VelmarCore::UUID& generation() const { return generation_; }
    std::size_t pendingCount() const { return pending_.size(); }
    bool chooserShown() const { return chooser_ != nullptr; }

    // The probe and the activation as a session controller's handlers call
    // them: the pane's working directory read, the chooser anchored at the click.
    // A new probe from the same `source` (a session controller) stops the
    // one before it, whose text the pointer has left; it answers nothing.
    void probe(const VelmarCore::VelmarProject& captured, const std::optional<std::string>& cwd,
               const std::string& text, std::int64_t offset, VelmarTerminal::TextHookReply reply,
               const void* source = nullptr);
    // The pointer left the text of `source`'s probe: it stops and answers nothing.
    void left(const void* source);
    std::size_t probesRunning() const { return probing_.size(); }
    void activate(const std::string& token, std::shared_ptr<TextHookChooser> anchor);

    std::string reason(NotesFailure failure) const;
    std::string reason(EditorFailure failure) const;

private:
    TextHookNavigationStamp stamp() const;
    bool accepts(const TextHookNavigationStamp& stamp) const;
    void show(const std::vector<TextHookMatch>& matches, const VelmarCore::VelmarProject& project,
              std::shared_ptr<TextHookChooser> anchor);
    void store(std::string token, Pending entry);

    std::map<std::string, Pending> pending_;
    std::deque<std::string> sequence_;
    std::shared_ptr<TextHookChooser> chooser_;
    std::map<const void*, std::stop_source> probing_;
    VelmarCore::UUID generation_ = VelmarCore::UUID::random();
};

}  // namespace Velmarix
