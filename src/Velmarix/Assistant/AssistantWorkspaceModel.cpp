/*
 * Keeps the conversation screen's state in step with the journal files of an assistant session.
 * `open` picks the session; `refreshJournal` finds its current launch, feeds events past the
 * stored offsets into `conversation_`, settles receipts and then fits the voice link to the
 * result. `refresh` does this too and, less often, goes on to read the task ledger in the
 * background and rebuild the workers. Sends go the other way: a command is written for the launch
 * and its id is held until a later journal pass brings the receipt.
 */
#include "Velmarix/Assistant/AssistantWorkspaceModel.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "VelmarControl/ControlCredentials.h"
#include "VelmarControl/ControlLedger.h"
#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/AssistantSlashCommand.h"

namespace Velmarix {

namespace fs = std::filesystem;
namespace files = VelmarCore::AssistantFiles;
using VelmarCore::AgentSession;
using VelmarCore::AssistantCommand;
using VelmarCore::AssistantEvent;
using VelmarCore::AssistantLaunchInfo;
using VelmarCore::AssistantPhase;
using VelmarCore::UUID;

namespace {

// The default until `setMicrophoneAuthorization` provides another: permission counts as granted,
// so `sendText` goes on to `finishSend` without calling `request`.
class AuthorizedMicrophone final : public MicrophoneAuthorization {
public:
    bool authorized() override { return true; }
    void request(std::function<void(bool)> done) override { done(true); }
};

// Leaves out "starting": `synchronizeVoice` opens the audio link in these states alone, while
// `isVoiceRunning` adds it so that voice still coming up can be told to stop.
bool isVoiceActive(const std::string& state) {
    return state == "connected" || state == "listening" || state == "muted";
}

bool isVoiceRunning(const std::string& state) { return state == "starting" || isVoiceActive(state); }

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// ---- launch folders -------------------------------------------------------------

std::vector<std::string> orderedLaunchFolders(const std::vector<AssistantLaunchFolder>& listing, std::size_t limit) {
    // Names that are not UUIDs go first, so stray entries do not use up the limit.
    std::vector<AssistantLaunchFolder> kept;
    for (const auto& entry : listing)
        if (UUID::fromString(entry.name)) kept.push_back(entry);
    std::stable_sort(kept.begin(), kept.end(), [](const AssistantLaunchFolder& a, const AssistantLaunchFolder& b) {
        // A folder without a birth time sorts before those that have one and so is the first to be
        // cut. Two without one compare equal and keep their listing order.
        if (!b.birthNanoseconds) return false;
        if (!a.birthNanoseconds) return true;
        return *a.birthNanoseconds < *b.birthNanoseconds;
    });
    std::vector<std::string> names;
    // Cuts the oldest: with 5 kept and a limit of 3, `skip` is 2 and indexes 2 to 4 remain, oldest
    // first. The comparison keeps the unsigned subtraction from wrapping.
    const std::size_t skip = kept.size() > limit ? kept.size() - limit : 0;
    for (std::size_t i = skip; i < kept.size(); ++i) names.push_back(kept[i].name);
    return names;
}

std::vector<AssistantLaunchFolder> listLaunchFolders(const fs::path& root) {
    std::vector<AssistantLaunchFolder> entries;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // A root that cannot be opened, such as one not created yet, gives an empty listing.
    if (ec) return entries;
    for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) return {};
        AssistantLaunchFolder entry{it->path().filename().string(), std::nullopt};
        struct statx info {};
        // The call can succeed without a birth time, as some file systems record none, so the mask
        // is checked too. A link is timed itself, not its target. 2 s and 5 ns become 2000000005.
        if (::statx(AT_FDCWD, it->path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) == 0 &&
            (info.stx_mask & STATX_BTIME) != 0)
            entry.birthNanoseconds = static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// ---- creation, derived values ---------------------------------------------------

std::shared_ptr<AssistantWorkspaceModel> AssistantWorkspaceModel::make(VelmarPlatform::Executor& main,
                                                                       std::optional<fs::path> adapterRoot) {
    // A shared_ptr has to own the model: `sendText` calls `shared_from_this`, which throws without
    // an owner.
    return std::shared_ptr<AssistantWorkspaceModel>(new AssistantWorkspaceModel(main, std::move(adapterRoot)));
}

AssistantWorkspaceModel::AssistantWorkspaceModel(VelmarPlatform::Executor& main, std::optional<fs::path> adapterRoot)
    : main_(main), voice_(AssistantVoiceAudio::make(main)), adapterRoot_(std::move(adapterRoot)),
      microphone_(std::make_shared<AuthorizedMicrophone>()) {}

void AssistantWorkspaceModel::setMicrophoneAuthorization(std::shared_ptr<MicrophoneAuthorization> authorization) {
    // Null brings the default back, so `microphone_` can be used without a check.
    microphone_ = authorization ? std::move(authorization) : std::make_shared<AuthorizedMicrophone>();
}

fs::path AssistantWorkspaceModel::storageRoot(const UUID& sessionID) const {
    if (adapterRoot_) return *adapterRoot_ / sessionID.lowercaseString() / "assistant";
    return files::root(sessionID);
}

std::optional<AssistantSelection> AssistantWorkspaceModel::selection() const {
    if (!project_ || !persona_) return std::nullopt;
    return AssistantSelection{project_->id(), persona_->id()};
}

AssistantPhase AssistantWorkspaceModel::phase() const {
    // The last event may still say `working` after the launch has stopped being live, so then only
    // `starting` is passed on and the rest shows as `stopped`.
    if (live_) return conversation_.phase();
    return conversation_.phase() == AssistantPhase::starting ? AssistantPhase::starting : AssistantPhase::stopped;
}

bool AssistantWorkspaceModel::canSend() const {
    // Adds to the checks of `sendText` the phase, open approvals and the draft's length.
    // Attachments alone are enough to send; blank text alone is not.
    if (requestingMicrophone_ || !live_) return false;
    const auto shown = phase();
    if (shown != AssistantPhase::ready && shown != AssistantPhase::working) return false;
    if (!conversation_.approvals().empty() || pendingSend_ || draftTooLong()) return false;
    return !trimmed(draft_).empty() || !attachments_.empty();
}

// ---- open, close, voice ---------------------------------------------------------

void AssistantWorkspaceModel::resetConversation() {
    // These two go together: the offsets say how much of the journals `conversation_` has taken
    // in, so resetting one alone would lose events or repeat them. Empty offsets also make
    // `refreshJournal` read the older launches again.
    always(conversation_, VelmarCore::AssistantConversation(), "conversation");
    assign(offsets_, {}, "offsets");
}

// Opening the session that is already open renews the three records and reads the journal, but
// leaves composer, conversation and pending state alone. For another session, the current draft is
// put away under its session's id and the new session's own draft, or an empty one, takes its
// place.
void AssistantWorkspaceModel::open(const VelmarCore::VelmarProject& project, const VelmarCore::Persona& persona,
                                   const AgentSession& session) {
    if (session_) {
        auto saved = drafts_;
        saved[session_->id()] = {draft_, attachments_};
        always(drafts_, std::move(saved), "drafts");
    }
    const bool another = !session_ || session_->id() != session.id();
    // Has to run before the fields change, since `stopVoice` uses the old `launch_`, `live_` and
    // voice state to address the old launch.
    if (another) stopVoice();
    assign(project_, std::optional(project), "project");
    assign(persona_, std::optional(persona), "persona");
    assign(session_, std::optional(session), "session");
    if (another) {
        const auto saved = drafts_.find(session.id());
        assign(draft_, saved == drafts_.end() ? std::string() : saved->second.first, "draft");
        assign(attachments_, saved == drafts_.end() ? std::vector<std::string>() : saved->second.second, "attachments");
        resetConversation();
        // Without a launch, `refreshJournal` below takes the one it finds as new. `pendingSend_`
        // is emptied before that, so a send of the previous session does not raise the restart
        // error here.
        clear(launch_, "launch");
        assign(pendingSend_, std::optional<UUID>(), "pendingSend");
        always(submitted_, std::optional<Composer>(), "submitted");
        assign(answeringApproval_, std::optional<std::string>(), "answeringApproval");
        assign(answerCommands_, {}, "answerCommands");
        assign(error_, std::optional<std::string>(), "error");
        assign(tasks_, {}, "tasks");
        always(workers_, {}, "workers");
    }
    refreshJournal();
}

void AssistantWorkspaceModel::close() {
    // Comes first, while `launch_` and `live_` still describe the launch that may have to be told
    // to stop.
    stopVoice();
    if (session_) {
        auto saved = drafts_;
        // Saved before `session_` is emptied, because the draft is filed under its id; `open`
        // takes it from here when the session is shown again.
        saved[session_->id()] = {draft_, attachments_};
        always(drafts_, std::move(saved), "drafts");
    }
    assign(project_, std::optional<VelmarCore::VelmarProject>(), "project");
    assign(persona_, std::optional<VelmarCore::Persona>(), "persona");
    assign(session_, std::optional<AgentSession>(), "session");
    clear(launch_, "launch");
    assign(live_, false, "live");
    resetConversation();
    always(workers_, {}, "workers");
    assign(tasks_, {}, "tasks");
    assign(pendingSend_, std::optional<UUID>(), "pendingSend");
    always(submitted_, std::optional<Composer>(), "submitted");
}

// Ends voice at both ends: the local link closes at once, and a live launch whose voice is running
// is sent `/voice stop`. If that write fails and the journal goes on reporting active voice,
// `synchronizeVoice` comes back here on the next pass, because `voiceRequested_` is now false.
void AssistantWorkspaceModel::stopVoice() {
    assign(voiceRequested_, false, "voiceRequested");
    voice_->stop();
    if (live_ && launch_ && isVoiceRunning(conversation_.voiceState())) {
        auto command = AssistantCommand::make(launch_->launchID, AssistantCommand::Action::send, "/voice stop");
        (void)files::send(command, *launch_);  // best effort
    }
}

// ---- the journal ----------------------------------------------------------------

void AssistantWorkspaceModel::refreshJournal() {
    if (!project_ || !session_) {
        assign(live_, false, "live");
        voice_->stop();
        assign(voiceRequested_, false, "voiceRequested");
        return;
    }
    const fs::path root = storageRoot(session_->id()).lexically_normal();
    auto current = files::launch(session_->id(), project_->id(), root);
    if (!current) {
        assign(live_, false, "live");
        voice_->stop();
        assign(voiceRequested_, false, "voiceRequested");
        return;
    }
    // Another launch id means the assistant was started anew. A send still waiting can no longer
    // be settled, since only receipts of the current launch count, so it is given up with an
    // error. The draft stays, as it is cleared on success alone.
    if (!launch_ || launch_->launchID != current->launchID) {
        resetConversation();
        if (pendingSend_) assign(error_, std::optional<std::string>(std::string(restartedMessage)), "error");
        assign(pendingSend_, std::optional<UUID>(), "pendingSend");
        always(submitted_, std::optional<Composer>(), "submitted");
    }
    assign(launch_, std::optional(*current), "launch");

    // Both the listing and the record name the current folder the same way,
    // so its journal has one key and is never read twice.
    const std::string currentName = current->launchID.lowercaseString();
    std::vector<std::string> folders;
    // Offsets are empty on the first pass after a reset: that pass reads up to `historyLaunches`
    // folders, later ones just the current journal. One successful read ends the history phase, as
    // its offset is stored even when zero.
    if (!offsets_.empty()) folders.push_back(currentName);
    else folders = orderedLaunchFolders(listLaunchFolders(root), historyLaunches);

    for (const auto& name : folders) {
        const fs::path journal = root / name / "events.jsonl";
        const std::string key = journal.string();
        const auto stored = offsets_.find(key);
        // Reads on from the stored offset, or from 0 for a journal not met before. A failed read
        // leaves the offset alone, so the next read of that journal starts at the same place.
        auto batch = files::events(journal, stored == offsets_.end() ? 0 : stored->second);
        if (!batch) continue;
        if (stored == offsets_.end() || stored->second != batch->offset) {
            offsets_[key] = batch->offset;
            changed.emit("offsets");
        }
        if (batch->events.empty()) continue;
        for (const auto& event : batch->events) {
            conversation_.consume(event, current->launchID);
            // Receipts in older journals are replayed history and must not settle a command of
            // this launch.
            if (event.launchID == current->launchID && event.kind == "receipt") settle(event);
        }
        changed.emit("conversation");
    }
    // The launch is live while its folder has an entry `active`; a link counts even if its target
    // is gone. The flag is set after the events are taken in, because `synchronizeVoice` goes by
    // both.
    assign(live_, fs::exists(fs::symlink_status(root / currentName / "active")), "live");
    synchronizeVoice();
}

void AssistantWorkspaceModel::settle(const AssistantEvent& receipt) {
    // Approval answers and ordinary sends are tracked apart: answers by command id in
    // `answerCommands_`, the one open send in `pendingSend_`. An answer's receipt ends the waiting
    // whether it succeeded or not, and a refusal sets the error as well.
    if (receipt.commandID) {
        if (auto answer = answerCommands_.find(*receipt.commandID); answer != answerCommands_.end()) {
            answerCommands_.erase(answer);
            changed.emit("answerCommands");
            assign(answeringApproval_, std::optional<std::string>(), "answeringApproval");
            if (receipt.success != true)
                assign(error_, std::optional(receipt.text.value_or(std::string(answerRefusedMessage))), "error");
        }
    }
    if (receipt.commandID != pendingSend_) return;
    if (receipt.success == true) {
        // Clears the composer only if it still holds what was sent: with "hello" sent and "hello
        // again" typed since, the text stays. `submitted_` is empty for sends that keep the draft.
        if (submitted_ && submitted_->first == draft_ && submitted_->second == attachments_) {
            assign(draft_, std::string(), "draft");
            assign(attachments_, std::vector<std::string>(), "attachments");
        }
    } else {
        assign(error_, std::optional(receipt.text.value_or(std::string(refusedMessage))), "error");
    }
    assign(pendingSend_, std::optional<UUID>(), "pendingSend");
    always(submitted_, std::optional<Composer>(), "submitted");
}

void AssistantWorkspaceModel::synchronizeVoice() {
    // While voice is "starting" the link stays closed but `voiceRequested_` stands, so the link
    // opens on the pass that first finds the voice active.
    if (!live_ || !isVoiceActive(conversation_.voiceState())) {
        voice_->stop();
        return;
    }
    // Voice that this model did not ask for, or has since given up, is ended and not joined.
    if (!voiceRequested_ || !launch_) {
        stopVoice();
        return;
    }
    if (!voice_->connected()) {
        // The handler travels with the link's posted turns, so a strong reference would keep the
        // model, and with it the heartbeat, alive after its last user is gone.
        std::weak_ptr<AssistantWorkspaceModel> weak = weak_from_this();
        auto started = voice_->start(*launch_, [weak](const std::string& message) {
            if (auto self = weak.lock()) {
                self->assign(self->error_, std::optional(message), "error");
                self->stopVoice();
            }
        });
        if (!started) {
            assign(error_, std::optional(std::string(audioFailedMessage)), "error");
            stopVoice();
            return;
        }
    }
    // Needed right after a start too: `AssistantVoiceAudio::stop` resets mute, so voice that is
    // already muted would otherwise show as open.
    voice_->setMuted(conversation_.voiceState() == "muted");
}

// ---- the team -------------------------------------------------------------------

void AssistantWorkspaceModel::refresh(std::shared_ptr<const AssistantWorkspaceSource> workspace,
                                      std::function<void()> done) {
    // A caller that works like `AssistantRefreshLoop` posts its next pass from `done`, so a path
    // that forgot it would end the polling. `finish` holds it by reference for the early returns;
    // the background path takes it over by move.
    auto finish = [&done] {
        if (done) done();
    };
    auto nothingToShow = [this] {
        assign(live_, false, "live");
        voice_->stop();
        assign(voiceRequested_, false, "voiceRequested");
    };
    if (!project_ || !persona_ || !session_) {
        nothingToShow();
        return finish();
    }
    // The records are looked up again by id, as the copies held here may be out of date. If one
    // was removed, or the session is not an assistant's, there is nothing to show.
    const UUID projectID = project_->id(), personaID = persona_->id(), sessionID = session_->id();
    const VelmarCore::VelmarProject* project = nullptr;
    for (const auto& p : workspace->projects())
        if (p.id() == projectID) project = &p;
    const VelmarCore::Persona* persona = nullptr;
    const AgentSession* session = nullptr;
    if (project) {
        for (const auto& p : project->personas)
            if (p.id() == personaID) persona = &p;
        for (const auto& s : project->sessions)
            if (s.id() == sessionID && s.isAssistant()) session = &s;
    }
    if (!persona || !session) {
        nothingToShow();
        return finish();
    }
    assign(project_, std::optional(*project), "project");
    assign(persona_, std::optional(*persona), "persona");
    assign(session_, std::optional(*session), "session");
    refreshJournal();

    const double now = main_.now();
    // The journal is read on each call that gets this far, the team at most once per
    // `teamInterval`. The time is noted before the background work begins, so calls in the
    // meantime do not start it again.
    if (lastTeamRefresh_ && now - *lastTeamRefresh_ < teamInterval) return finish();
    lastTeamRefresh_ = now;

    const auto root = workspace->controlRoot();
    const auto background = workspace->background();
    // Another session may be opened while the background steps run. Checking again on the main
    // thread before storing keeps one session's tasks and workers from appearing in the next.
    auto stillOpen = [sessionID](const AssistantWorkspaceModel& self) {
        return self.session_ && self.session_->id() == sessionID;
    };
    using Caller = std::optional<VelmarControl::ControlCaller>;
    // First the caller record the ledger asks for, then the tasks, and the workers last, because
    // `rebuildWorkers` matches sessions against `tasks_`. Without a caller or a snapshot the
    // workers are still rebuilt, from the tasks already held.
    awaitOnMain<AssistantWorkspaceModel, Caller>(
        background, main_, weak_from_this(),
        [root, sessionID]() -> Caller {
            auto caller = VelmarControl::ControlCredentials(root).currentCaller(sessionID);
            return caller ? *caller : std::nullopt;
        },
        [workspace, root, background, projectID, personaID, stillOpen,
         done = std::move(done)](AssistantWorkspaceModel& self, Caller caller) mutable {
            // Holds its own reference to the workspace, so the source is still there when the
            // background steps end.
            auto workers = [workspace, stillOpen, done](AssistantWorkspaceModel& model) {
                if (stillOpen(model)) model.rebuildWorkers(*workspace);
                if (done) done();
            };
            if (!caller) return workers(self);
            using Snapshot = std::optional<VelmarControl::ControlTaskSnapshot>;
            awaitOnMain<AssistantWorkspaceModel, Snapshot>(
                background, self.main_, self.weak_from_this(),
                [root, caller = *caller]() -> Snapshot {
                    auto snapshot = VelmarControl::ControlLedger(root).tasksSnapshot(caller);
                    if (!snapshot) return std::nullopt;
                    return std::move(*snapshot);
                },
                [projectID, personaID, stillOpen, workers](AssistantWorkspaceModel& model, Snapshot snapshot) {
                    if (snapshot && stillOpen(model)) {
                        std::vector<VelmarControl::ControlTask> mine;
                        for (const auto& task : snapshot->tasks) {
                            if (snapshot->archivedTaskIDs.contains(task.id)) continue;
                            // The origin's session is not compared, so tasks from the same
                            // persona's other sessions stay in.
                            if (task.origin.projectID != projectID || task.origin.personaID != personaID) continue;
                            mine.push_back(task);
                        }
                        model.assign(model.tasks_, std::move(mine), "tasks");
                    }
                    workers(model);
                });
        });
}

void AssistantWorkspaceModel::rebuildWorkers(const AssistantWorkspaceSource& workspace) {
    // A session is a worker if this very session started it, with project, persona and session all
    // matching, or if one of `tasks_` is assigned to it.
    if (!project_ || !persona_ || !session_) return;
    const UUID projectID = project_->id(), personaID = persona_->id(), sessionID = session_->id();
    std::vector<AssistantWorker> found;
    for (const auto& project : workspace.projects()) {
        for (const auto& session : project.sessions) {
            if (session.id() == sessionID) continue;
            const auto& provenance = session.controlProvenance();
            const bool started = provenance && provenance->callerProjectID == projectID &&
                                 provenance->callerPersonaID == personaID && provenance->callerSessionID == sessionID;
            // Of several tasks assigned to the session, the one updated last is shown: of updates
            // at 10, 30 and 20, the second. On a tie the earlier in the list stays.
            const VelmarControl::ControlTask* latest = nullptr;
            for (const auto& task : tasks_)
                if (task.assignedSessionID == session.id() && (!latest || task.updatedAt > latest->updatedAt))
                    latest = &task;
            if (!started && !latest) continue;
            // Unknown and inactive is what a session missing from the status and active tables
            // keeps.
            AssistantWorker worker{project, session, VelmarCore::AgentStatus::unknown, std::nullopt, false};
            if (auto statuses = workspace.statuses().find(project.id()); statuses != workspace.statuses().end())
                if (auto status = statuses->second.find(session.tmuxName()); status != statuses->second.end())
                    worker.status = status->second;
            if (latest) worker.task = *latest;
            if (auto live = workspace.active().find(project.id()); live != workspace.active().end())
                worker.active = live->second.contains(session.tmuxName());
            found.push_back(std::move(worker));
        }
    }
    // Stable, so sessions with equal numbers keep the workspace's order and do not swap places
    // between refreshes.
    std::stable_sort(found.begin(), found.end(), [](const AssistantWorker& a, const AssistantWorker& b) {
        return a.session.number() < b.session.number();
    });
    always(workers_, std::move(found), "workers");
}

// ---- sending --------------------------------------------------------------------

void AssistantWorkspaceModel::sendText(std::string text, std::vector<std::string> files, bool retainDraft) {
    if (!live_ || !launch_ || pendingSend_ || requestingMicrophone_) return;
    bool microphone = false;
    if (launch_->harnessID == "codex") {
        // The microphone is needed where the command begins voice: a bare `/voice` while voice is
        // not running, or one whose first argument is `start`. `/voice stop`, or a bare `/voice`
        // while it runs, is sent without asking.
        if (auto slash = VelmarCore::AssistantSlashCommand::parse(text); slash && slash->name == "voice") {
            microphone = (slash->argument.empty() && !isVoiceRunning(conversation_.voiceState())) ||
                         slash->firstArgumentWord() == "start";
        }
    }
    // Set for ordinary sends as well as voice: it bars a second send until `finishSend` has set
    // `pendingSend_`. Each way out of the posted steps therefore has to clear it, or sending stays
    // blocked.
    assign(requestingMicrophone_, true, "requestingMicrophone");
    auto self = shared_from_this();
    // The launch is copied so that `finishSend` can tell whether it was replaced in the meantime.
    // `self` keeps the model alive until then.
    main_.post([self, launch = *launch_, text = std::move(text), files = std::move(files), retainDraft, microphone] {
        if (!microphone || self->microphone_->authorized())
            return self->finishSend(launch, text, files, retainDraft, microphone);
        self->microphone_->request([self, launch, text, files, retainDraft](bool granted) {
            // Posted, so the state is touched on the main executor whichever thread the answer
            // comes on.
            self->main_.post([self, launch, text, files, retainDraft, granted] {
                if (!granted) {
                    self->assign(self->error_, std::optional(std::string(microphoneRefusedMessage)), "error");
                    self->assign(self->requestingMicrophone_, false, "requestingMicrophone");
                    return;
                }
                self->finishSend(launch, text, files, retainDraft, true);
            });
        });
    });
}

void AssistantWorkspaceModel::finishSend(const AssistantLaunchInfo& launch, const std::string& text,
                                         const std::vector<std::string>& files, bool retainDraft, bool microphone) {
    // A permission prompt can stay open for long. If the launch has ended or been replaced by
    // then, the text is not sent to the new one and the draft is left as it was.
    if (!launch_ || launch_->launchID != launch.launchID || !live_) {
        assign(requestingMicrophone_, false, "requestingMicrophone");
        return;
    }
    auto command = AssistantCommand::make(launch.launchID, AssistantCommand::Action::send, text, files);
    if (auto written = files::send(command, launch); !written) {
        // `pendingSend_` stays empty after a failed write, so sending again is possible at once.
        assign(error_, std::optional(std::string(unavailableMessage)), "error");
    } else {
        assign(pendingSend_, std::optional(command.id), "pendingSend");
        always(submitted_, retainDraft ? std::optional<Composer>() : std::optional(Composer{text, files}), "submitted");
        assign(error_, std::optional<std::string>(), "error");
        // This is what `synchronizeVoice` looks for once the voice is active; without it, it would
        // stop the voice again.
        if (microphone) assign(voiceRequested_, true, "voiceRequested");
    }
    assign(requestingMicrophone_, false, "requestingMicrophone");
}

void AssistantWorkspaceModel::voiceControl(const std::string& argument) {
    // Retains the draft, since the receipt of a voice command must not clear text the user is
    // writing.
    sendText(argument.empty() ? std::string("/voice") : "/voice " + argument, {}, true);
}

void AssistantWorkspaceModel::interrupt() {
    if (!launch_ || !live_) return;
    // The command's id is not kept, so a receipt for it settles nothing and a pending send goes on
    // waiting.
    auto command = AssistantCommand::make(launch_->launchID, AssistantCommand::Action::interrupt);
    if (!files::send(command, *launch_)) assign(error_, std::optional(std::string(commandRefusedMessage)), "error");
}

void AssistantWorkspaceModel::command(AssistantCommand::Action action, const std::optional<std::string>& approval,
                                      std::optional<bool> allow,
                                      const std::optional<std::map<std::string, std::vector<std::string>>>& answers) {
    if (!launch_ || !live_) return;
    auto command = AssistantCommand::make(launch_->launchID, action, std::nullopt, {}, approval, allow, answers);
    if (!files::send(command, *launch_)) {
        assign(error_, std::optional(std::string(commandRefusedMessage)), "error");
        return;
    }
    // Noted after the write has succeeded; otherwise a failed answer would wait for a receipt that
    // cannot come. `settle` finds the answer by its command id.
    if (approval) {
        assign(answeringApproval_, approval, "answeringApproval");
        answerCommands_[command.id] = *approval;
        changed.emit("answerCommands");
    }
}

void AssistantWorkspaceModel::attachFiles() {
    if (!chooser_) return;
    std::optional<std::string> start;
    if (project_) start = project_->rootPath();
    auto chosen = chooser_->chooseFiles(start);
    if (!chosen) return;
    std::vector<std::string> merged = attachments_;
    merged.insert(merged.end(), chosen->begin(), chosen->end());
    // `unique` drops neighbours only, so the paths are sorted first: b and a, with b picked again,
    // become a, b. The limit comes last and keeps the paths that sort first, not those picked
    // first.
    std::sort(merged.begin(), merged.end());
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    if (merged.size() > maximumAttachments) merged.resize(maximumAttachments);
    assign(attachments_, std::move(merged), "attachments");
}

}  // namespace Velmarix
