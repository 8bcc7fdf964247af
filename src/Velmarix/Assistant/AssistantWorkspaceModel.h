#pragma once
// The model behind a persona's conversation view. It follows the persona's
// assistant bridge only through the launch files: the launch record, the
// event journal folded into the conversation, the "active" marker; it
// writes the user's messages, interrupts and answers as command files,
// keeps the voice link, and reads the persona's tasks and worker agents.
// Main thread only; the two ledger-side waits of `refresh` run through the
// workspace's background runner and come back as main-thread tasks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VelmarControl/ControlLedgerRecords.h"
#include "VelmarCore/AgentSession.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/AssistantCommand.h"
#include "VelmarCore/AssistantConversation.h"
#include "VelmarCore/AssistantLaunchInfo.h"
#include "VelmarCore/Persona.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Assistant/AssistantSelection.h"
#include "Velmarix/Assistant/AssistantVoiceLink.h"
#include "Velmarix/Assistant/AssistantWorker.h"
#include "Velmarix/Kit/ModelWork.h"

namespace Velmarix {

// Whether the application may record audio. On Linux the microphone is
// opened by the Codex voice host, never by us, and there is no
// per-application permission outside a sandbox: the default says yes.
class MicrophoneAuthorization {
public:
    virtual ~MicrophoneAuthorization() = default;
    virtual bool authorized() = 0;
    // `done` with the answer, on any thread.
    virtual void request(std::function<void(bool granted)> done) = 0;
};

// The open panel of `attachFiles`: several files, no folders. Nothing when
// cancelled.
class AssistantFileChooser {
public:
    virtual ~AssistantFileChooser() = default;
    virtual std::optional<std::vector<std::string>> chooseFiles(const std::optional<std::string>& startingFolder) = 0;
};

// What a refresh reads of the workspace: the overview's projects, statuses
// and live sessions, the control folder and where waiting work runs.
class AssistantWorkspaceSource {
public:
    using Statuses = std::map<std::string, VelmarCore::AgentStatus>;
    virtual ~AssistantWorkspaceSource() = default;
    virtual const std::vector<VelmarCore::VelmarProject>& projects() const = 0;
    virtual const std::map<VelmarCore::UUID, Statuses>& statuses() const = 0;
    virtual const std::map<VelmarCore::UUID, std::set<std::string>>& active() const = 0;
    virtual std::optional<std::filesystem::path> controlRoot() const = 0;
    virtual BackgroundRunner background() const = 0;
};

// One folder of the assistant folder as listed: its name and, where the file
// system records one, its birth time.
struct AssistantLaunchFolder {
    std::string name;
    std::optional<std::int64_t> birthNanoseconds;
    bool operator==(const AssistantLaunchFolder&) const = default;
};

// The launch folders to read for history: names that read as a UUID, oldest
// first (no birth time counts as oldest; ties keep the listing's order),
// at most the newest `limit`.
std::vector<std::string> orderedLaunchFolders(const std::vector<AssistantLaunchFolder>& listing,
                                              std::size_t limit = 30);
// The assistant folder's entries with their birth times (statx); a failed
// listing is an empty one.
std::vector<AssistantLaunchFolder> listLaunchFolders(const std::filesystem::path& root);

class AssistantWorkspaceModel : public std::enable_shared_from_this<AssistantWorkspaceModel> {
public:
    using UUID = VelmarCore::UUID;
    using Composer = std::pair<std::string, std::vector<std::string>>;

    static constexpr std::size_t historyLaunches = 30;
    static constexpr double teamInterval = 2;
    static constexpr std::size_t maximumAttachments = 16;

    static constexpr std::string_view restartedMessage =
        "The assistant restarted before acknowledging the message. Your draft was retained.";
    static constexpr std::string_view refusedMessage = "The message was not accepted. Your draft was retained.";
    static constexpr std::string_view answerRefusedMessage = "The answer was not accepted. Please retry.";
    static constexpr std::string_view audioFailedMessage =
        "Microphone or audio output could not be opened. Check Microphone & voice in Settings.";
    static constexpr std::string_view microphoneRefusedMessage =
        "Microphone access was not granted. Open Settings → Microphone & voice.";
    static constexpr std::string_view unavailableMessage = "The assistant is unavailable. Your draft was retained.";
    static constexpr std::string_view commandRefusedMessage = "The assistant did not accept the command.";

    // Without an adapter root (the application) a session's files sit in its
    // adapter folder under the application-support folder.
    static std::shared_ptr<AssistantWorkspaceModel> make(
        VelmarPlatform::Executor& main, std::optional<std::filesystem::path> adapterRoot = std::nullopt);
    AssistantWorkspaceModel(const AssistantWorkspaceModel&) = delete;
    AssistantWorkspaceModel& operator=(const AssistantWorkspaceModel&) = delete;

    // Named after the observed field that changed.
    VelmarPlatform::Signal<std::string_view> changed;

    // ---- state -------------------------------------------------------------------
    const std::optional<VelmarCore::VelmarProject>& project() const { return project_; }
    const std::optional<VelmarCore::Persona>& persona() const { return persona_; }
    const std::optional<VelmarCore::AgentSession>& session() const { return session_; }
    const VelmarCore::AssistantConversation& conversation() const { return conversation_; }
    const std::optional<VelmarCore::AssistantLaunchInfo>& launch() const { return launch_; }
    const std::vector<AssistantWorker>& workers() const { return workers_; }
    const std::vector<VelmarControl::ControlTask>& tasks() const { return tasks_; }
    bool live() const { return live_; }
    const std::string& draft() const { return draft_; }
    void setDraft(std::string draft) { assign(draft_, std::move(draft), "draft"); }
    const std::vector<std::string>& attachments() const { return attachments_; }
    void setAttachments(std::vector<std::string> paths) { assign(attachments_, std::move(paths), "attachments"); }
    const std::optional<std::string>& error() const { return error_; }
    void setError(std::optional<std::string> text) { assign(error_, std::move(text), "error"); }
    AssistantVoiceAudio& voice() const { return *voice_; }
    bool voiceRequested() const { return voiceRequested_; }
    bool requestingMicrophone() const { return requestingMicrophone_; }
    const std::optional<std::string>& answeringApproval() const { return answeringApproval_; }
    const std::map<UUID, std::string>& answerCommands() const { return answerCommands_; }
    const std::optional<UUID>& pendingSend() const { return pendingSend_; }
    const std::optional<Composer>& submitted() const { return submitted_; }
    const std::optional<std::filesystem::path>& adapterRoot() const { return adapterRoot_; }
    const std::map<std::string, std::uint64_t>& offsets() const { return offsets_; }
    const std::optional<double>& lastTeamRefresh() const { return lastTeamRefresh_; }
    const std::map<UUID, Composer>& drafts() const { return drafts_; }

    // ---- derived -----------------------------------------------------------------
    std::optional<AssistantSelection> selection() const;
    VelmarCore::AssistantPhase phase() const;
    bool canSend() const;
    // The draft is longer than a command may carry: it cannot be sent.
    bool draftTooLong() const { return draft_.size() > VelmarCore::AssistantCommand::maximumTextBytes; }

    // ---- the application's parts -------------------------------------------------
    void setMicrophoneAuthorization(std::shared_ptr<MicrophoneAuthorization> authorization);
    void setFileChooser(std::shared_ptr<AssistantFileChooser> chooser) { chooser_ = std::move(chooser); }

    // ---- operations --------------------------------------------------------------
    void open(const VelmarCore::VelmarProject& project, const VelmarCore::Persona& persona,
              const VelmarCore::AgentSession& session);
    void close();
    // Fresh records from the workspace, the journal, and at most every 2 s
    // the persona's tasks and workers; `done` once the pass has ended.
    void refresh(std::shared_ptr<const AssistantWorkspaceSource> workspace, std::function<void()> done = {});

    // The view's send action passes the draft and attachments, which the
    // accepting receipt clears when they are still what was sent. Taken by
    // value: they are the model's own, which a listener may change as the
    // send begins.
    void sendText(std::string text, std::vector<std::string> files, bool retainDraft);
    void voiceControl(const std::string& argument);
    void interrupt();
    void command(VelmarCore::AssistantCommand::Action action, const std::optional<std::string>& approval,
                 std::optional<bool> allow,
                 const std::optional<std::map<std::string, std::vector<std::string>>>& answers);
    void attachFiles();

private:
    AssistantWorkspaceModel(VelmarPlatform::Executor& main, std::optional<std::filesystem::path> adapterRoot);

    template <typename T>
    void assign(T& field, T value, std::string_view name) {
        if (field == value) return;
        field = std::move(value);
        changed.emit(name);
    }
    template <typename T>
    void clear(std::optional<T>& field, std::string_view name) {
        if (!field) return;
        field.reset();
        changed.emit(name);
    }
    template <typename T>
    void always(T& field, T value, std::string_view name) {
        field = std::move(value);
        changed.emit(name);
    }

    std::filesystem::path storageRoot(const UUID& sessionID) const;
    void stopVoice();
    void refreshJournal();
    void settle(const VelmarCore::AssistantEvent& receipt);
    void synchronizeVoice();
    void rebuildWorkers(const AssistantWorkspaceSource& workspace);
    void finishSend(const VelmarCore::AssistantLaunchInfo& launch, const std::string& text,
                    const std::vector<std::string>& files, bool retainDraft, bool microphone);
    void resetConversation();

    VelmarPlatform::Executor& main_;
    std::optional<VelmarCore::VelmarProject> project_;
    std::optional<VelmarCore::Persona> persona_;
    std::optional<VelmarCore::AgentSession> session_;
    VelmarCore::AssistantConversation conversation_;
    std::optional<VelmarCore::AssistantLaunchInfo> launch_;
    std::vector<AssistantWorker> workers_;
    std::vector<VelmarControl::ControlTask> tasks_;
    bool live_ = false;
    std::string draft_;
    std::vector<std::string> attachments_;
    std::optional<std::string> error_;
    std::shared_ptr<AssistantVoiceAudio> voice_;
    bool voiceRequested_ = false;
    bool requestingMicrophone_ = false;
    std::optional<std::string> answeringApproval_;
    std::map<UUID, std::string> answerCommands_;
    std::optional<UUID> pendingSend_;
    std::optional<Composer> submitted_;
    std::optional<std::filesystem::path> adapterRoot_;
    std::map<std::string, std::uint64_t> offsets_;
    std::optional<double> lastTeamRefresh_;
    std::map<UUID, Composer> drafts_;

    std::shared_ptr<MicrophoneAuthorization> microphone_;
    std::shared_ptr<AssistantFileChooser> chooser_;
};

}  // namespace Velmarix
