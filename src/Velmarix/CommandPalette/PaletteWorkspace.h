#pragma once
// What the palette reads and asks of the workspace. The palette library is
// made before the workspace model, so the model sees the workspace only
// through this; the views target adapts the real workspace model to it.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/Persona.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarCore/WorkspaceOrganization.h"
#include "Velmarix/Hotkeys/WorkspaceKeyEvent.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class PaletteWorkspace {
public:
    using UUID = VelmarCore::UUID;
    using VelmarProject = VelmarCore::VelmarProject;
    using AgentSession = VelmarCore::AgentSession;
    using Setup = VelmarOnboarding::OnboardingModel;

    virtual ~PaletteWorkspace() = default;

    using Statuses = std::map<std::string, VelmarCore::AgentStatus>;

    // The overview's facts: every project, the running tmux sessions and
    // the statuses per project, the unavailable projects, the sessions
    // being restarted.
    virtual const std::vector<VelmarProject>& projects() const = 0;
    virtual const std::map<UUID, std::set<std::string>>& active() const = 0;
    virtual const std::map<UUID, Statuses>& statuses() const = 0;
    virtual const std::set<UUID>& unavailable() const = 0;
    virtual const std::set<UUID>& restarting() const = 0;
    virtual const VelmarCore::WorkspaceOrganization& organization() const = 0;
    // The project's live sessions in the overview's order, pointing into `project`.
    std::vector<const AgentSession*> overviewSessions(const VelmarProject& project) const {
        return overviewSessions(project, organization().orderedResourceIDs(project));
    }
    // The same, with the organization's `orderedResourceIDs` of the project read already.
    virtual std::vector<const AgentSession*> overviewSessions(const VelmarProject& project,
                                                              const std::vector<UUID>& resources) const = 0;
    virtual std::vector<std::string> paletteContextIDs() const = 0;
    // Names the state of the facts above: while it reads the same, none of
    // them changed, so rows made from them still hold. Unset when the
    // workspace cannot tell; then nothing made from them is kept.
    struct FactsRevision {
        const void* source = nullptr;
        std::uint64_t count = 0;
        bool operator==(const FactsRevision&) const = default;
    };
    virtual std::optional<FactsRevision> factsRevision() const { return std::nullopt; }
    // The workspace's comparison form of a search text.
    virtual std::string foldForSearch(std::string_view text) const = 0;
    // A key-down that is a workspace shortcut the workspace would fire now.
    virtual bool acceptsShortcutEvent(const WorkspaceKeyEvent& event) const = 0;

    // The keyboard of the terminal panes.
    virtual void suspendKeyboardFocus() = 0;
    virtual void reselectTab() = 0;

    virtual void openProject(const VelmarProject& project) = 0;
    virtual void startAgent(const VelmarProject& project, const Setup& setup) = 0;
    virtual void startTerminal(const VelmarProject& project, const Setup& setup, bool focus) = 0;
    virtual void openNotes(const VelmarProject& project, bool select) = 0;
    virtual void openEditor(const VelmarProject& project, const std::optional<std::string>& path, bool select) = 0;
    virtual void setAgentCreationProject(const VelmarProject& project) = 0;
    virtual void setPersonaCreationProject(const VelmarProject& project) = 0;
    virtual void activatePersona(const VelmarCore::Persona& persona, const VelmarProject& project,
                                 const Setup& setup) = 0;
    // The terminal workspace shows that session's pane on its own.
    virtual void openSession(const VelmarProject& project, const AgentSession& session) = 0;
    virtual bool requestAgentRestart(const UUID& projectID, const UUID& sessionID) = 0;
    virtual bool requestPersonaDeletion(const UUID& projectID, const UUID& personaID) = 0;
    // `done(true)` once the session has ended, `done(false)` when it could
    // not be ended; on the main thread.
    virtual void endResourceSession(const UUID& projectID, const UUID& sessionID, std::function<void(bool)> done) = 0;
    // Unset until the application can check for updates.
    virtual const std::function<void()>& checkForUpdates() const = 0;
};

// The window and the search field the keyboard is handed to; the view
// implements it over Qt, the tests with a fake.
class PaletteInputSurface {
public:
    enum class Focus { none, responder, window, field, elsewhere };
    virtual ~PaletteInputSurface() = default;
    virtual bool windowActive() const = 0;
    virtual bool hasSheet() const = 0;
    virtual Focus focus() const = 0;
    // The stand-by responder takes the keyboard.
    virtual void focusResponder() = 0;
    // The field is in the palette's window and neither it nor a parent is hidden.
    virtual bool fieldShown() const = 0;
    virtual bool composing() const = 0;
    virtual void setFieldText(const std::string& text) = 0;
    virtual void setFieldSelection(int location, int length) = 0;
    // Whether the window accepted the field as the focus.
    virtual bool focusField() = 0;
    // The characters of the key event being handled.
    virtual std::string keyText() const = 0;
    virtual std::optional<std::string> clipboardText() const = 0;
    virtual void setClipboardText(const std::string& text) = 0;
    // Runs `work` on a later turn of the main loop.
    virtual void post(std::function<void()> work) = 0;
};

}  // namespace Velmarix
