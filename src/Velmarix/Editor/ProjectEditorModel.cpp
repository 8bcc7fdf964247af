/*
 * Drives the editor: opens projects and files, takes in the page's messages and keeps the
 * documents in step with them. Work that waits for the disk goes through await to a runner and its
 * result comes back to the main executor, where sessions and documents are changed. Before a
 * project or file is switched, barrier has the page send its unsent edits and afterPendingEdits
 * waits until they are applied. The state can change during such waits, so open, openFile and
 * revealTextHookFile each take a fresh token and check it after every wait; a superseded run
 * changes nothing more and calls its completion.
 */
#include "Velmarix/Editor/ProjectEditorModel.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "VelmarCore/NaturalOrder.h"
#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/SystemLog.h"
#include "Velmarix/Editor/EditorModelTasks.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"

namespace Velmarix {

using VelmarCore::JSON;
using VelmarCore::UUID;
using VelmarEditor::EditorError;
using VelmarEditor::EditorFailure;
using VelmarEditor::EditorFile;
using VelmarEditor::EditorFileIndex;
using VelmarEditor::EditorResult;

namespace {

std::string freshUUID() { return UUID::random().uuidString(); }

// Integers from the page may come as doubles: an integral one within
// ±2^53 counts, anything else is the wrong type.
std::optional<std::int64_t> integerIn(const JSON& value) {
    if (value.is_number_integer()) {
        // A larger unsigned value would come out negative from the signed conversion below.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        constexpr double limit = 9007199254740992.0;  // 2^53
        // 12.0 gives 12, while 12.5, NaN and infinities are refused. The range test also keeps the
        // cast defined, since converting a double that does not fit the integer type is undefined.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= limit) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The result points into `object`, so it is valid only while the message lives.
const JSON* member(const JSON& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> textIn(const JSON& object, const char* key) {
    const JSON* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

VelmarPlatform::SystemLog& log() {
    static VelmarPlatform::SystemLog instance("com.velmarix.app", "editor");
    return instance;
}

}  // namespace

ProjectEditorModel::ProjectEditorModel() : ProjectEditorModel(Dependencies{}) {}

// bridge_ and tasks_ are built from deps_, so deps_ has to be declared before them in the class.
// Without a bridge the model talks to one that is never ready, which lets the other methods call
// bridge_ without a null check.
ProjectEditorModel::ProjectEditorModel(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      bridge_(deps_.bridge ? deps_.bridge : std::make_shared<NeverReadyEditorBridge>()),
      worker_(std::make_shared<VelmarEditor::EditorTextWorker>()),
      tasks_(std::make_unique<Tasks>(deps_.background)) {
    hotkeys = deps_.hotkeys;
    // The handler holds the model weakly: a message after its end is dropped.
    auto* self = this;
    // The flag is shared, so a callback can still read it after the model is destroyed; it must be
    // tested before `self` is touched.
    auto alive = tasks_->alive;
    bridge_->setMessageHandler([self, alive](const JSON& message) {
        if (*alive) self->receive(message);
    });
}

// Cleared before any member is destroyed. A serial worker still finishes its queued jobs while
// tasks_ goes away, and the results those jobs post find the flag false and are dropped.
ProjectEditorModel::~ProjectEditorModel() {
    *tasks_->alive = false;
}

// Without an executor the work runs before post returns, so callers must have their own state set
// up first, as open does with opening_.
void ProjectEditorModel::post(std::function<void()> work) {
    if (deps_.main) deps_.main->post(std::move(work));
    else work();
}

// The handle 0 stands for "no timer", and cancel ignores it. Without an executor a barrier
// therefore has no time-out and ends only with the bridge's answer.
VelmarPlatform::ExecutorHandle ProjectEditorModel::after(double seconds, std::function<void()> work) {
    if (!deps_.main) return 0;  // a model without a clock waits for nothing
    return deps_.main->postAfter(seconds, std::move(work));
}

void ProjectEditorModel::cancel(VelmarPlatform::ExecutorHandle handle) {
    if (deps_.main && handle != 0) deps_.main->cancel(handle);
}

void ProjectEditorModel::setHotkeys(HotkeyStore* store) {
    if (store == hotkeys) return;
    hotkeys = store;
    changed.emit("hotkeys");
}

void ProjectEditorModel::setQuery(std::string query) {
    const bool differs = query != query_;
    query_ = std::move(query);
    if (differs) changed.emit("query");
    // Runs even when the query is the same: open calls setQuery("") right after it has switched
    // the session, and the results must then follow the new session's entries.
    updateResults();
}

void ProjectEditorModel::setPendingClose(std::shared_ptr<EditorDocument> document) {
    pendingClose_ = std::move(document);
    changed.emit("pendingClose");
}

std::optional<VelmarCore::VelmarProject> ProjectEditorModel::project() const {
    if (!current_) return std::nullopt;
    return current_->project;
}

bool ProjectEditorModel::shortcutsEnabled() const {
    if (!active_) return false;
    if (hotkeys && hotkeys->isRecording.get()) return false;
    return !pendingClose_ && !discardingExternal.get() && !searchPresented.get();
}

// One wait shared by the bridge's answer and the timer. Whichever comes first sets `answered`, so
// `done` runs once and the later one has no effect.
struct ProjectEditorModel::BarrierWait {
    std::function<void(bool)> done;
    bool whileBusy = false;
    bool answered = false;
    VelmarPlatform::ExecutorHandle timeout = 0;
    std::uint64_t seen = 0;  // `pageMessages_` when the time-out was last armed
};

void ProjectEditorModel::barrier(std::function<void(bool)> done, bool whileBusy) {
    auto wait = std::make_shared<BarrierWait>();
    wait->done = std::move(done);
    wait->whileBusy = whileBusy;
    auto alive = tasks_->alive;
    // Armed before the bridge is asked, because a bridge may answer at once, as the never-ready
    // one does. In the other order finishBarrier would find no handle to cancel, and the timer
    // would start after the wait was over.
    armBarrier(wait);
    auto finish = [this, wait, alive](bool ok) {
        if (wait->answered) return;
        if (*alive) return finishBarrier(wait, ok);
        // The model is gone, so only `wait` may be used here, not `this`. The caller still gets
        // its answer and is not left waiting.
        wait->answered = true;
        auto done = std::move(wait->done);
        done(ok);
    };
    if (whileBusy) bridge_->synchronizeWhileBusy(finish);
    else bridge_->synchronize(finish);
}

// Ends the wait with false when the time-out passes. A busy wait is renewed if messages came in
// meanwhile: armed at count 7 and fired at count 9, it arms again with `seen` = 9; if the count is
// still 9 at the next firing, it gives up. An ordinary wait is not renewed.
void ProjectEditorModel::armBarrier(const std::shared_ptr<BarrierWait>& wait) {
    wait->seen = pageMessages_;
    auto alive = tasks_->alive;
    wait->timeout = after(barrierTimeout, [this, alive, wait] {
        if (!*alive || wait->answered) return;
        if (wait->whileBusy && pageMessages_ != wait->seen) return armBarrier(wait);
        finishBarrier(wait, false);
    });
}

void ProjectEditorModel::finishBarrier(const std::shared_ptr<BarrierWait>& wait, bool ok) {
    if (wait->answered) return;
    // Set before `done` runs, so an answer that arrives from inside it is ignored. `done` is moved
    // out of the wait first, so that what it captured is released after the call even if the
    // bridge still holds the wait.
    wait->answered = true;
    cancel(wait->timeout);
    auto done = std::move(wait->done);
    done(ok);
}

// pendingEdits_ is the newest link of the chain built in applyChanges, so waiting for it covers
// the batches received so far. Callers run barrier first; otherwise edits the page has not yet
// sent would be missed.
void ProjectEditorModel::afterPendingEdits(std::function<void()> next) { afterCompletion(pendingEdits_, std::move(next)); }

// Searches all sessions, not just the current one, because a message may still arrive for a
// document of a project that was just left. Ids contain the session's key, so equal paths in two
// projects do not clash.
std::shared_ptr<EditorDocument> ProjectEditorModel::findDocument(const std::string& id) const {
    for (const auto& [key, session] : sessions_)
        for (const auto& d : session->documents)
            if (d->id == id) return d;
    return nullptr;
}

std::size_t ProjectEditorModel::openDocuments() const {
    std::size_t n = 0;
    for (const auto& [key, session] : sessions_) n += session->documents.size();
    return n;
}

// Counted over all sessions, as in openDocuments: the limits on documents and text apply to the
// whole model, not to one project.
std::size_t ProjectEditorModel::openTextBytes() const {
    std::size_t n = 0;
    for (const auto& [key, session] : sessions_)
        for (const auto& d : session->documents) n += d->text.size();
    return n;
}

std::string ProjectEditorModel::key(const EditorError& error) {
    if (const auto failure = error.failure()) {
        switch (*failure) {
            case EditorFailure::unsafePath: return "editor.unsafe";
            case EditorFailure::binary: return "editor.binary";
            case EditorFailure::tooLarge: return "editor.too_large";
            case EditorFailure::conflict: return "editor.conflict";
            // These two share the general key below with plain system errors, which carry no
            // failure value.
            case EditorFailure::unavailable:
            case EditorFailure::missing: break;
        }
    }
    return "editor.read_failed";
}

// Rendering and messages.

std::optional<JSON> ProjectEditorModel::renderConfiguration(std::string_view language) const {
    const auto document = current_ ? current_->document() : nullptr;
    if (!document) return std::nullopt;
    JSON out = JSON::object();
    if (comparing.get() && document->external) {
        out["local"] = document->text;
        out["external"] = document->external->text;
        return out;
    }
    out["id"] = document->id;
    out["path"] = document->path;
    out["text"] = document->text;
    out["generation"] = document->generation;
    out["cursor"] = document->cursor;
    out["scroll"] = document->scroll;
    out["language"] = std::string(language);
    out["focus"] = active_ && !searchPresented.get();
    if (!document->locationRequest.empty()) out["locationRequest"] = document->locationRequest;
    // Gives the page the text its unsent edits were based on after an outside refresh; it can
    // answer with a "rebase" message, which receive handles.
    if (document->replacedBaseline) out["previousText"] = document->replacedBaseline->text;
    return out;
}

// Changes when the page must be given its content anew: another document, a new generation, a new
// location request, or a switch between editing and comparing. Text, cursor and scroll are left
// out, so typing does not change the key. While comparing, the outside file's revision is
// included, so a newer outside version changes it too.
std::string ProjectEditorModel::renderKey() const {
    const auto document = current_ ? current_->document() : nullptr;
    if (!document) return "empty";
    std::string key = document->id + document->generation + document->locationRequest;
    if (comparing.get()) key += "compare" + (document->external ? document->external->revision : std::string());
    else key += "edit";
    return key;
}

void ProjectEditorModel::receive(const JSON& message) {
    // Counted before any check, since even a message that is ignored below shows the page is alive
    // and renews a busy barrier.
    ++pageMessages_;
    if (!message.is_object()) return;
    const auto kind = textIn(message, "kind");
    if (!kind) return;
    if (*kind == "ready") {
        // Clears only the error that a ready page disproves; an error about a file or the recovery
        // stays visible.
        if (errorKey.get() == std::optional<std::string>("editor.web_failed")) errorKey.set(std::nullopt);
        return;
    }
    if (*kind == "failed") {
        errorKey.set("editor.web_failed");
        return;
    }
    const auto id = textIn(message, "id");
    if (!id) return;
    const auto document = findDocument(*id);
    if (!document) return;
    const auto generation = textIn(message, "generation");
    // A message made for an earlier generation refers to text the model has since replaced, so its
    // offsets no longer fit. A message without a generation counts as such too.
    const bool sameGeneration = generation && *generation == document->generation;
    if (*kind == "rebase") {
        const auto text = textIn(message, "text");
        if (!sameGeneration || !text || !document->replacedBaseline) return;
        const EditorFile previous = *document->replacedBaseline;
        // Turns a refresh that crossed unsent typing into a conflict. Say the base was "a", the
        // disk version "b" was accepted, and the page had typed "ax" on "a". Then `external`
        // becomes "b", the text "ax" and the base "a" again, and the document is dirty. `external`
        // must be set first, because baseline() reads the fields overwritten next. The generation
        // stays, as the page already shows this text.
        document->assign(document->external, std::optional(document->baseline()), "external", true);
        document->assign(document->text, *text, "text");
        document->assign(document->baseText, previous.text, "baseText");
        document->assign(document->revision, previous.revision, "revision");
        document->assign(document->crlf, previous.crlf, "crlf");
        document->assign(document->bom, previous.bom, "bom");
        document->assign(document->dirty, document->text != previous.text, "dirty");
        document->assign(document->replacedBaseline, std::optional<EditorFile>(), "replacedBaseline", true);
        scheduleRecovery();
        return;
    }
    if (*kind == "position") {
        if (!sameGeneration) return;
        const JSON* cursor = member(message, "cursor");
        const JSON* scroll = member(message, "scroll");
        // A missing or non-integral cursor counts as 0 and does not reject the message; the scroll
        // is treated the same way when it is not a number.
        document->assign(document->cursor, cursor ? integerIn(*cursor).value_or(0) : 0, "cursor");
        document->assign(document->scroll, scroll && scroll->is_number() ? scroll->get<double>() : 0.0, "scroll");
        scheduleRecovery();
        return;
    }
    if (*kind == "changes") {
        if (!sameGeneration) return;
        const JSON* list = member(message, "changes");
        // The page has applied this batch already; its next offsets would
        // land in a text without it. Render the model's text again instead.
        const auto unreadable = [&] {
            errorKey.set("editor.web_failed");
            // The new generation changes the render key, and later batches that still carry the
            // old one are dropped by the check above.
            document->renewGeneration();
        };
        if (!list || !list->is_array()) return unreadable();
        std::vector<VelmarEditor::EditorChange> changes;
        changes.reserve(list->size());
        // The whole batch is read before anything is applied, so one malformed change leaves the
        // document's text untouched.
        for (const auto& element : *list) {
            const JSON* from = element.is_object() ? member(element, "from") : nullptr;
            const JSON* to = element.is_object() ? member(element, "to") : nullptr;
            const JSON* text = element.is_object() ? member(element, "text") : nullptr;
            const auto f = from ? integerIn(*from) : std::nullopt;
            const auto t = to ? integerIn(*to) : std::nullopt;
            if (!f || !t || !text || !text->is_string()) return unreadable();
            changes.push_back({*f, *t, text->get<std::string>()});
        }
        applyChanges(document, std::move(changes));
    }
}

void ProjectEditorModel::applyChanges(const std::shared_ptr<EditorDocument>& document,
                                      std::vector<VelmarEditor::EditorChange> changes) {
    // Counted on arrival, before the batch is applied and even if it is later dropped.
    document->assign(document->editCount, document->editCount + 1, "editCount");
    auto previous = pendingEdits_;
    auto mine = EditorCompletion::make();
    // Each batch becomes the new end of the chain and waits for the one before it, so batches are
    // applied in the order they came, and afterPendingEdits has one completion to wait for.
    pendingEdits_ = mine;
    const std::string generation = document->generation;
    auto alive = tasks_->alive;
    auto worker = worker_;
    afterCompletion(previous, [this, alive, document, generation, mine, worker, changes = std::move(changes)] {
        if (!*alive) return;
        // An earlier batch of the chain may have failed and renewed the generation. This batch
        // then no longer fits and is dropped, but it still completes, or everything waiting behind
        // it would hang.
        if (document->generation != generation) return mine->complete();
        // Applied where the text lies: a key into a large file moves only the
        // bytes after it, instead of copying and comparing the whole text.
        if (auto applied = worker->applyInPlace(changes, document->text); !applied) {
            errorKey.set(key(applied.error()));
            document->renewGeneration();
        } else {
            // The text was changed in place, past assign, so the signal has to be sent by hand.
            // `dirty` compares contents: typing a letter and deleting it again makes the document
            // clean.
            if (!changes.empty()) document->changed.emit("text");
            document->assign(document->dirty, document->text != document->baseText, "dirty");
            scheduleRecovery();
        }
        // Last, so that waiters see the new text and dirty flag.
        mine->complete();
    });
}

// Sessions and opening.

std::shared_ptr<EditorProjectSession> ProjectEditorModel::sessionFor(const VelmarCore::VelmarProject& project) {
    // A session is found by project id and root. A known one keeps its documents and only takes
    // over the new project data, such as a changed name; if it is the current session, the model's
    // own project changes with it and is announced.
    const std::string key = EditorProjectSession::keyOf(project);
    if (auto it = sessions_.find(key); it != sessions_.end()) {
        const auto before = this->project();
        it->second->assign(it->second->project, project, "project");
        if (this->project() != before) changed.emit("project");
        return it->second;
    }
    auto session = std::make_shared<EditorProjectSession>(project, tasks_->files(key));
    sessions_.emplace(key, session);
    return session;
}

void ProjectEditorModel::setCurrent(std::shared_ptr<EditorProjectSession> session) {
    // Taken before the switch, so that "project" is emitted only when the value really differs,
    // while "current" is emitted on each call.
    const auto before = project();
    current_ = std::move(session);
    changed.emit("current");
    if (project() != before) changed.emit("project");
}

void ProjectEditorModel::open(const VelmarCore::VelmarProject& project, const std::optional<std::string>& path,
                              bool preservingHookRequest, IsCurrent isCurrent) {
    if (!isCurrent) isCurrent = [] { return true; };
    if (!isCurrent()) return;
    // A direct open ends a reveal that is under way. The reveal itself passes true, since a new
    // token here would cancel its own request.
    if (!preservingHookRequest) revealRequest_ = UUID::random();
    revealedPath.set(std::nullopt);
    revealedURL.set(std::nullopt);
    navigation_ = UUID::random();
    const UUID token = navigation_;
    loading.set(true);
    // Opens form a chain: this one starts after the previous has ended, even if that one was
    // superseded. opening_ is replaced at once, so a caller can wait for this open right after the
    // call returns.
    auto previous = opening_;
    auto mine = EditorCompletion::make();
    opening_ = mine;
    // Keeps the model alive until the open has ended, which requires the model to be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    auto valid = [self, token, isCurrent] { return self->navigation_ == token && isCurrent(); };
    // Every branch below has to come here, or later opens would wait for this one forever. Only
    // the newest open may clear `loading`; an older one ending late would hide that another is
    // still running.
    auto end = [self, token, mine] {
        if (self->navigation_ == token) self->loading.set(false);
        mine->complete();
    };
    post([=] {
        afterCompletion(previous, [=] {
            if (!valid()) return end();
            // The page's unsent edits must reach the old document before the session changes, so
            // the barrier and the pending edits come before sessionFor.
            self->barrier([=](bool ok) {
                if (!valid()) return end();
                if (!ok) {
                    self->errorKey.set("editor.web_failed");
                    self->loading.set(false);
                    return end();
                }
                self->afterPendingEdits([=] {
                    if (!valid()) return end();
                    auto session = self->sessionFor(project);
                    auto proceed = [=] {
                        if (!valid()) return end();
                        // The session is switched before the query is reset, because setQuery
                        // refreshes the results.
                        self->setCurrent(session);
                        self->comparing.set(false);
                        self->setQuery("");
                        self->searchPresented.set(false);
                        self->await<EditorResult<EditorFileIndex>>(
                            session->run, [files = session->files] { return files->index(); },
                            [=](EditorResult<EditorFileIndex> index) {
                                if (valid()) {
                                    if (index) {
                                        session->setEntries(std::move(index->entries));
                                        session->assign(session->limited, index->limited, "limited");
                                        self->updateResults();
                                    } else {
                                        self->errorKey.set("editor.read_failed");
                                    }
                                }
                                // Checked again, because the signals emitted just above run
                                // observers, and one of them may have started another open.
                                if (!valid()) return end();
                                self->loading.set(false);
                                if (path) {
                                    self->openFile(*path, false, {}, [=] {
                                        self->scheduleRecovery();
                                        end();
                                    });
                                } else {
                                    self->focusToken.set(UUID::random());
                                    self->scheduleRecovery();
                                    end();
                                }
                            });
                    };
                    // A session is restored once. If the restore failed or hit the limits,
                    // recoveryReady stays false and the next open of the project tries again.
                    if (session->recoveryReady) return proceed();
                    self->restore(session, valid,
                                  [=](std::optional<EditorError> error, bool capacity, bool refused) {
                                      if (valid()) {
                                          if (refused) self->errorKey.set("editor.recovery_failed");
                                          else if (capacity) self->errorKey.set("editor.open_limit");
                                          else if (error) self->errorKey.set("editor.recovery_failed");
                                          else self->errorKey.set(std::nullopt);
                                      }
                                      // Goes on even after an error, so the project's files are
                                      // still listed; openFile refuses to open any of them until
                                      // the session is ready.
                                      proceed();
                                  });
                });
            });
        });
    });
}

// State carried from one restoreNext to the next. The documents are collected here and reach the
// session only at the end, so a run that is stopped halfway leaves the session as it was.
struct ProjectEditorModel::RestoreRun {
    std::shared_ptr<EditorProjectSession> session;
    IsCurrent isCurrent;
    std::function<void(std::optional<EditorError>, bool, bool)> done;
    VelmarEditor::EditorSavedProject saved;
    std::size_t next = 0;
    std::size_t total = 0;
    std::vector<std::shared_ptr<EditorDocument>> restored;
};

// `done` receives an error, whether a limit was exceeded, and whether the record was refused and
// moved aside. A superseded run passes none of these and leaves the session not ready.
void ProjectEditorModel::restore(std::shared_ptr<EditorProjectSession> session, IsCurrent isCurrent,
                                 std::function<void(std::optional<EditorError>, bool, bool)> done) {
    auto recovery = deps_.recovery;
    if (!recovery) {
        if (isCurrent()) session->assign(session->recoveryReady, true, "recoveryReady");
        return done(std::nullopt, false, false);
    }
    const std::string key = session->key;
    await<EditorResult<std::optional<VelmarEditor::EditorSavedProject>>>(
        tasks_->recovery(), [recovery, key] { return recovery->load(key); },
        [this, session, isCurrent, done, recovery, key](
            EditorResult<std::optional<VelmarEditor::EditorSavedProject>> loaded) {
            if (!loaded) {
                // Another kind of error leaves the record where it is and the session not ready,
                // so that a later open can read it again.
                if (!VelmarEditor::EditorRecovery::refusesRecord(loaded.error()))
                    return done(loaded.error(), false, false);
                // A record that can never be read would lock the project's
                // editor for good: keep it aside and start without it.
                const std::string why = loaded.error().description();
                await<EditorResult<std::string>>(
                    tasks_->recovery(), [recovery, key] { return recovery->moveAside(key); },
                    [session, isCurrent, done, why](EditorResult<std::string> moved) {
                        if (!moved) return done(moved.error(), false, false);
                        log().error("a recovery record that cannot be used was moved aside as " + *moved + ": " + why);
                        if (!isCurrent()) return done(std::nullopt, false, false);
                        session->assign(session->recoveryReady, true, "recoveryReady");
                        done(std::nullopt, false, true);
                    });
                return;
            }
            if (!isCurrent()) return done(std::nullopt, false, false);
            if (!*loaded) {
                session->assign(session->recoveryReady, true, "recoveryReady");
                return done(std::nullopt, false, false);
            }
            auto run = std::make_shared<RestoreRun>();
            run->session = session;
            run->isCurrent = isCurrent;
            run->done = done;
            run->saved = std::move(**loaded);
            // The count is known before any file is read, so too many documents are refused early.
            // Text size is added up during the run, starting from what is already open in all
            // sessions.
            if (openDocuments() + run->saved.documents.size() > maximumDocuments) return done(std::nullopt, true, false);
            run->total = openTextBytes();
            restoreNext(run);
        });
}

void ProjectEditorModel::restoreNext(std::shared_ptr<RestoreRun> run) {
    auto& session = run->session;
    // All saved documents are done, so the result is published. The saved selection is kept only
    // if that document was restored; otherwise the first one is selected, or none if the list is
    // empty. recoveryReady is set last, when the session is complete.
    if (run->next == run->saved.documents.size()) {
        session->assign(session->documents, std::move(run->restored), "documents", true);
        session->assign(session->expanded, run->saved.expanded, "expanded");
        std::optional<std::string> selected;
        for (const auto& d : session->documents)
            if (run->saved.selected && d->path == *run->saved.selected) {
                selected = d->path;
                break;
            }
        if (!selected && !session->documents.empty()) selected = session->documents.front()->path;
        session->assign(session->selected, selected, "selected");
        session->assign(session->recoveryReady, true, "recoveryReady");
        return run->done(std::nullopt, false, false);
    }
    const std::string path = run->saved.documents[run->next].path;
    await<EditorResult<EditorFile>>(
        session->run, [files = session->files, path] { return files->read(path); },
        [this, run](EditorResult<EditorFile> read) {
            if (!run->isCurrent()) return run->done(std::nullopt, false, false);
            const auto& saved = run->saved.documents[run->next++];
            std::optional<EditorFile> disk;
            if (read) disk = std::move(*read);
            // Neither a disk version nor saved text exists, so there is nothing to show; the
            // document is left out and the run goes on.
            if (!disk && !saved.text) return restoreNext(run);
            const std::string& text = saved.text ? *saved.text : disk->text;
            run->total += text.size();
            if (run->total > maximumTextBytes) return run->done(std::nullopt, true, false);
            // Without a readable file the record stands in for it, which gives the document its
            // path and an empty base text if none was saved.
            const EditorFile base =
                disk ? *disk : EditorFile{saved.path, saved.baseText.value_or(""), saved.revision, saved.crlf, saved.bom};
            auto document = std::make_shared<EditorDocument>(base, run->session->key);
            if (saved.text) {
                document->text = *saved.text;
                document->baseText = saved.baseText.value_or("");
                document->revision = saved.revision;
                document->crlf = saved.crlf;
                document->bom = saved.bom;
                document->dirty = document->text != document->baseText;
                // Saved text meets the disk. With equal revisions the file has not changed since,
                // and the edits simply continue. With r1 saved and r2 on disk, the disk version
                // becomes `external`. With no disk version `external` stays empty and `missing` is
                // set.
                if (!(disk && disk->revision == saved.revision)) {
                    document->external = disk;
                    document->missing = !disk;
                }
            }
            document->cursor = std::max<std::int64_t>(saved.cursor, 0);
            // NaN needs its own test, because NaN < 0 is false.
            document->scroll = (std::isnan(saved.scroll) || saved.scroll < 0) ? 0 : saved.scroll;
            run->restored.push_back(std::move(document));
            restoreNext(run);
        });
}

void ProjectEditorModel::refreshIndex(std::shared_ptr<EditorProjectSession> session, IsCurrent isCurrent,
                                      std::function<void()> done) {
    if (!isCurrent) isCurrent = [] { return true; };
    // The session is fixed here and captured, so the result goes to the project it was read from,
    // even if another one becomes current meanwhile. When indexing fails, the old entries stay.
    if (!session) session = current_;
    if (!session) {
        if (done) done();
        return;
    }
    await<EditorResult<EditorFileIndex>>(
        session->run, [files = session->files] { return files->index(); },
        [this, session, isCurrent, done](EditorResult<EditorFileIndex> index) {
            if (isCurrent()) {
                if (index) {
                    session->setEntries(std::move(index->entries));
                    session->assign(session->limited, index->limited, "limited");
                    updateResults();
                } else {
                    errorKey.set("editor.read_failed");
                }
            }
            if (done) done();
        });
}

// Needs a current session, and `path` should belong to one of its open documents, or document()
// finds nothing to show. The new focus token asks for the keyboard even when the file was already
// selected.
void ProjectEditorModel::selectFile(const std::string& path) {
    current_->assign(current_->selected, std::optional(path), "selected");
    searchPresented.set(false);
    comparing.set(false);
    errorKey.set(std::nullopt);
    focusToken.set(UUID::random());
    scheduleRecovery();
}

void ProjectEditorModel::openFile(const std::string& path, bool preservingHookRequest, IsCurrent isCurrent,
                                  std::function<void()> done) {
    if (!done) done = [] {};
    if (!isCurrent) isCurrent = [] { return true; };
    if (!isCurrent()) return done();
    if (!preservingHookRequest) revealRequest_ = UUID::random();
    revealedPath.set(std::nullopt);
    revealedURL.set(std::nullopt);
    auto session = current_;
    if (!session) return done();
    if (!session->recoveryReady) {
        // An error already shown, such as the open limit, says more precisely why the session is
        // not ready and is kept.
        if (!errorKey.get()) errorKey.set("editor.recovery_failed");
        return done();
    }
    const UUID projectToken = navigation_;
    fileNavigation_ = UUID::random();
    const UUID fileToken = fileNavigation_;
    auto alive = tasks_->alive;
    // Valid until another project or file is opened. A second call for the same path thus ends the
    // first one before it can add its document, and the file is not listed twice.
    auto valid = [this, alive, projectToken, fileToken, isCurrent] {
        return *alive && navigation_ == projectToken && fileNavigation_ == fileToken && isCurrent();
    };
    barrier([=, this](bool ok) {
        if (!valid()) return done();
        if (!ok) {
            errorKey.set("editor.web_failed");
            return done();
        }
        afterPendingEdits([=, this] {
            if (!valid()) return done();
            // A file that is already open is only selected: it is not read again, its edits stay,
            // and the limits do not apply.
            for (const auto& d : session->documents)
                if (d->path == path) {
                    selectFile(path);
                    return done();
                }
            if (openDocuments() >= maximumDocuments) {
                errorKey.set("editor.open_limit");
                return done();
            }
            await<EditorResult<EditorFile>>(
                session->run, [files = session->files, path] { return files->read(path); },
                [=, this](EditorResult<EditorFile> file) {
                    if (!file) {
                        if (valid()) errorKey.set(key(file.error()));
                        return done();
                    }
                    if (!valid()) return done();
                    // The size is known only after the read, so this limit is checked here, while
                    // the document count is checked before any disk work.
                    if (openTextBytes() + file->text.size() > maximumTextBytes) {
                        errorKey.set("editor.open_limit");
                        return done();
                    }
                    auto documents = session->documents;
                    documents.push_back(std::make_shared<EditorDocument>(*file, session->key));
                    session->assign(session->documents, std::move(documents), "documents", true);
                    selectFile(path);
                    done();
                });
        });
    });
}

// Revealing a location named in terminal text.

void ProjectEditorModel::revealTextHookFile(const std::filesystem::path& url, const VelmarCore::VelmarProject& project,
                                            std::optional<std::int64_t> line, std::optional<std::int64_t> column,
                                            IsCurrent isCurrent,
                                            std::function<void(EditorResult<bool>)> done) {
    namespace fs = std::filesystem;
    // Shows a file or folder in the tree and, for a file with a line, places the caret. `done`
    // gets true once the location is shown, false when a newer request took over or the project
    // could not be switched, and an error when the path itself cannot be used.
    if (!isCurrent) isCurrent = [] { return true; };
    if (!isCurrent()) return done(false);
    if (!url.is_absolute()) return done(std::unexpected(EditorError(EditorFailure::unsafePath)));
    std::error_code ec;
    // Resolves symbolic links and fails if the path does not exist. The project's root is resolved
    // in the same way below, so that the two texts can be compared.
    const fs::path target = fs::canonical(url.lexically_normal(), ec);
    if (ec) return done(std::unexpected(EditorError::system(ec.value(), url.string())));
    const fs::file_status status = fs::status(target, ec);
    if (ec) return done(std::unexpected(EditorError::system(ec.value(), url.string())));
    const bool isFolder = fs::is_directory(status);
    const bool isFile = fs::is_regular_file(status);
    if (!isFolder && !isFile) return done(std::unexpected(EditorError(EditorFailure::unsafePath)));

    fs::path projectRoot = fs::canonical(fs::path(project.rootPath()).lexically_normal(), ec);
    if (ec) projectRoot = fs::path(project.rootPath()).lexically_normal();
    const std::string targetText = target.string();
    const std::string rootText = projectRoot.string();
    // The added slash keeps sibling folders apart: for the root "/w/app", "/w/app/src/a.c" is
    // inside and "/w/application/a.c" is not.
    const bool inside = targetText == rootText || targetText.starts_with(rootText + "/");
    // A folder becomes the root itself, a file in the project keeps the project's root, and any
    // other file uses its parent: "/etc/hosts" gives the root "/etc" and the relative path
    // "hosts".
    const fs::path revealRoot = isFolder ? target : inside ? projectRoot : target.parent_path();
    std::optional<std::string> relative;
    if (targetText != revealRoot.string()) relative = target.lexically_relative(revealRoot).generic_string();
    // The id stays the same, but the root is the one to reveal; since the session key contains the
    // root, a different root gets a session of its own.
    const VelmarCore::VelmarProject scoped(project.id(), project.name(), project.abbreviation(), project.colorHex(),
                                           revealRoot.string(), project.harnessID(), project.nextAgentNumber,
                                           project.sessions, project.personas);

    revealRequest_ = UUID::random();
    const UUID token = revealRequest_;
    auto self = shared_from_this();
    // Passed to open and openFile as their isCurrent, so that a newer reveal also stops the steps
    // this one has started.
    auto check = [self, token, isCurrent] { return self->revealRequest_ == token && isCurrent(); };
    if (check()) open(scoped, std::nullopt, true, check);
    afterCompletion(opening_, [=] {
        auto session = self->current_;
        // The open may have ended early, for instance when the page did not answer, and then the
        // old session is still current.
        if (!check() || !session || session->project.rootPath() != revealRoot.string()) return done(false);
        // Must run after open and openFile, because both clear revealedPath and revealedURL.
        auto finish = [=] {
            self->sidebarVisible.set(true);
            self->setQuery("");
            self->revealedPath.set(relative);
            self->revealedURL.set(target);
            self->updateResults();
            self->treeFocus.set(UUID::random());
            self->scheduleRecovery();
            done(true);
        };
        if (!relative) return finish();
        std::vector<std::string> components;
        for (const auto& piece : fs::path(*relative)) components.push_back(piece.string());
        auto entries = session->entries;
        auto expanded = session->expanded;
        std::string prefix;
        // The index may not contain the target, so the missing entries are added. "src/ui/a.c"
        // gives "src", "src/ui" and "src/ui/a.c"; the first two are folders and are expanded, so
        // that the file is visible.
        for (std::size_t n = 0; n < components.size(); ++n) {
            prefix += (n ? "/" : "") + components[n];
            const bool folder = n + 1 < components.size() || isFolder;
            if (std::none_of(entries.begin(), entries.end(),
                             [&](const VelmarEditor::EditorFileEntry& e) { return e.path == prefix; }))
                entries.push_back({prefix, folder});
            if (folder) expanded.insert(prefix);
        }
        std::vector<std::pair<std::string, VelmarEditor::EditorFileEntry>> keyed;
        keyed.reserve(entries.size());
        // Puts added entries in their natural place. The key is computed once per entry, and
        // emplace_back moves the entry only after its key has been built.
        for (auto& e : entries) keyed.emplace_back(VelmarCore::localizedStandardSortKey(e.path), std::move(e));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        entries.clear();
        for (auto& [k, e] : keyed) entries.push_back(std::move(e));
        session->setEntries(std::move(entries));
        session->assign(session->expanded, std::move(expanded), "expanded");
        auto caret = [=] {
            const auto document = session->document();
            if (document && document->path == *relative && line && *line >= 1) {
                const std::string& text = document->text;
                std::vector<std::string_view> lines;
                std::size_t start = 0;
                for (;;) {
                    const std::size_t lf = text.find('\n', start);
                    lines.push_back(std::string_view(text).substr(start, lf == std::string::npos ? lf : lf - start));
                    if (lf == std::string::npos) break;
                    start = lf + 1;
                }
                // `lines` holds at least one element, even for an empty text, so size() - 1 cannot
                // wrap. A line beyond the end lands on the last one.
                const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(*line - 1), lines.size() - 1);
                std::int64_t offset = 0;
                for (std::size_t i = 0; i < index; ++i)
                    offset += static_cast<std::int64_t>(VelmarEditor::utf16Length(lines[i])) + 1;
                const std::int64_t col = column.value_or(1);
                if (col > 1) {
                    const auto prefix =
                        VelmarCore::graphemePrefix(lines[index], static_cast<std::size_t>(col - 1)).first;
                    offset += static_cast<std::int64_t>(VelmarEditor::utf16Length(prefix));
                }
                document->assign(document->cursor, offset, "cursor");
                // A fresh value each time changes the render key, so revealing the same place
                // twice moves the page there twice.
                document->assign(document->locationRequest, freshUUID(), "locationRequest");
            }
            finish();
        };
        if (!isFile) return caret();
        // The `true` keeps the reveal's own token. openFile also calls back when the file could
        // not be opened; the caret is then left alone, but the location is still shown in the
        // tree.
        self->openFile(*relative, true, check, [=] {
            if (!check() || self->current_ != session) return done(false);
            caret();
        });
    });
}

}  // namespace Velmarix
