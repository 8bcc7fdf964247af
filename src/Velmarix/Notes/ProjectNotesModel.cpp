/*
 * Keeps the list, selection, editor text and drafts of one project's notes, and beside them the
 * documents opened by text-hook requests. Disk work goes through onStore or onHookStore to a
 * runner, and its result returns through the main executor, where the state changes. Closing or
 * switching the project renews token_, which marks earlier results as stale; reloadEpoch_ does the
 * same for scans overtaken by a local change. A scan passes through reload, load, recordChanges,
 * applySnapshot and followSnapshot. Typing passes through changeText, scheduleSave and saveNow:
 * the draft is written first, the file after a pause.
 */
#include "Velmarix/Notes/ProjectNotesModel.h"


#include <algorithm>
#include <mutex>
#include <stop_token>

#include "VelmarCore/TextRules.h"
#include "VelmarNotes/DocumentPath.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"

namespace Velmarix {

using VelmarNotes::NoteDraft;
using VelmarNotes::NotesError;
using VelmarNotes::NotesFailure;
using VelmarNotes::ProjectDocumentSource;
using VelmarNotes::ProjectNote;
using VelmarNotes::ProjectDocumentsSnapshot;
// The list the filter works on, with each document's folded text made once
// for all the runs over the same list.
struct ProjectNotesModel::FilterInput {
    // Members are initialised in the order they are declared, so notes already holds the moved
    // list when folded takes its size. Moving notes below folded would break this.
    explicit FilterInput(std::vector<ProjectNote> list) : notes(std::move(list)), folded(notes.size()) {}
    const std::vector<ProjectNote> notes;
    // Guards folded alone. The list is const, so filter runs that overlap on the same input read
    // it without a lock.
    std::mutex mutex;
    std::vector<std::optional<std::string>> folded;

    // The returned reference stays valid after the lock is released, because folded is not resized
    // and an entry, once set, is not replaced. Folding happens outside the lock: two overlapping
    // runs may both fold the same document, and the first result stored is the one both return.
    const std::string& foldedText(std::size_t i) {
        {
            std::lock_guard lock(mutex);
            if (folded[i]) return *folded[i];
        }
        const auto& note = notes[i];
        std::string text = VelmarCore::foldForSearch(note.title + "\n" + note.relativePath() + "\n" + note.body);
        std::lock_guard lock(mutex);
        if (!folded[i]) folded[i] = std::move(text);
        return *folded[i];
    }
};

namespace {

// A document matches when each search term occurs somewhere in its folded title, path or body, so
// one term may be found in the title and another in the body. A query without terms lets through
// all documents of the chosen source. On a stop the result is empty and cancelled is set, which
// lets the caller tell it from a search without matches.
std::vector<ProjectNote> matching(ProjectNotesModel::FilterInput& input, const std::string& query,
                                  std::optional<ProjectDocumentSource> source, std::stop_token stop, bool& cancelled) {
    const auto terms = VelmarCore::searchTokens(VelmarCore::foldForSearch(query));
    std::vector<ProjectNote> out;
    for (std::size_t i = 0; i < input.notes.size(); ++i) {
        const auto& note = input.notes[i];
        if (stop.stop_requested()) {
            cancelled = true;
            return {};
        }
        // Tested before the text, so documents of the other source are not folded for nothing.
        if (source && note.source() != *source) continue;
        if (!terms.empty()) {
            const std::string& text = input.foldedText(i);
            if (!std::all_of(terms.begin(), terms.end(), [&](const auto& t) { return text.find(t) != std::string::npos; }))
                continue;
        }
        out.push_back(note);
    }
    return out;
}

// No title longer than the store takes reaches it.
std::string shortened(std::string title) {
    // The length is counted in graphemes, so the cut does not fall inside a character made of
    // several code points.
    if (VelmarCore::graphemeCount(title) <= ProjectNotesModel::maximumTitleCharacters) return title;
    return VelmarCore::graphemePrefix(title, ProjectNotesModel::maximumTitleCharacters).first;
}

// Covers the four bits from 0x20000 to 0x100000, of which shiftFlag is the lowest. handleKey masks
// the event's flags with it before comparing them with 0 or shiftFlag, so bits outside the mask do
// not spoil the comparison.
constexpr std::uint64_t modifierMask = 0x1e0000;
constexpr std::uint64_t shiftFlag = 0x20000;

// Steps round the three focus areas. Going back adds 2 instead of subtracting 1, which keeps the
// number from going negative: from 0 back gives 2, and from 2 forward gives 3 % 3 = 0. The enum's
// values must stay 0, 1 and 2 for this to hold.
NotesFocus nextFocus(NotesFocus f, bool backwards) {
    const int n = static_cast<int>(f);
    return static_cast<NotesFocus>(backwards ? (n + 2) % 3 : (n + 1) % 3);
}

}  // namespace

// ---- plumbing -------------------------------------------------------------------------------------

ProjectNotesModel::ProjectNotesModel() : ProjectNotesModel(Environment{}) {}

ProjectNotesModel::ProjectNotesModel(Environment environment) : env_(std::move(environment)) {
    // Any change of the list makes both the folded search texts and the summary of the last scan
    // out of date. Code that sets notes and wants to keep a summary must therefore store the
    // summary afterwards, as applySnapshot does.
    notesChanged_ = notes.changed.connect([this](const auto&) {
        sharedNotes_.reset();
        appliedSummary_.reset();
    });
}

// Callbacks still queued on the main executor test the alive flag and return before they touch the
// model. Jobs already given to a runner hold their store themselves, so draft writes under way
// still reach the disk.
ProjectNotesModel::~ProjectNotesModel() {
    *alive_ = false;
    for (auto* task : {&loadTask_, &saveTask_, &pollTask_, &filterTask_}) cancel(*task);
}

// Without a main executor the work runs at once, inside the caller's own call, so a caller must
// not count on it happening later.
void ProjectNotesModel::post(std::function<void()> work) {
    if (env_.main)
        env_.main->post(std::move(work));
    else
        work();
}

// Without a main executor the work is not run, and the result is 0, the value a task's timer field
// holds when no timer is set.
VelmarPlatform::ExecutorHandle ProjectNotesModel::after(double seconds, std::function<void()> work) {
    if (!env_.main) return 0;
    return env_.main->postAfter(seconds, std::move(work));
}

// Reaches a task in three places: the flag is read by its callbacks, the stop token by work on
// another thread, and the timer is taken off the executor. The pointer is left set, so code that
// tests it, as reload does with loadTask_, needs a reset as well. Cancelling twice does no harm.
void ProjectNotesModel::cancel(TaskRef& task) {
    if (!task) return;
    task->cancelled = true;
    task->stop.request_stop();
    if (task->timer && env_.main) env_.main->cancel(task->timer);
    task->timer = 0;
}

VelmarCore::Date ProjectNotesModel::now() const { return VelmarCore::Date::fromUnixSeconds(VelmarPlatform::now(env_.clock)); }

// A copy of the store together with its runner. A write that starts with it goes to that project's
// store even if open replaces both members meanwhile. It is empty when no project is open, so
// callers check store_ before they dereference it.
std::optional<ProjectNotesModel::Binding> ProjectNotesModel::binding() const {
    if (!store_) return std::nullopt;
    return Binding{store_, runner_};
}

// The call runs on the runner and must not touch the model; the continuation runs through the main
// executor and may. Both the weak pointer and the flag are tested, since the flag is cleared at
// the start of the destructor while the pointer expires only when the member goes. Without a
// runner and an executor everything happens before this returns.
template <typename Call, typename Then>
void ProjectNotesModel::onRunner(const NotesStoreRunner& runner, Call call, Then then) {
    std::weak_ptr<bool> alive = alive_;
    // The job may outlive the model: it reaches only the executor, and the
    // result only while the model lives.
    auto job = [main = env_.main, alive, call = std::move(call), then = std::move(then)]() mutable {
        auto result = call();
        auto deliver = [alive, result = std::move(result), then = std::move(then)]() mutable {
            auto living = alive.lock();
            if (!living || !*living) return;
            then(std::move(result));
        };
        if (main)
            main->post(std::move(deliver));
        else
            deliver();
    };
    if (runner)
        runner(std::move(job));
    else
        job();
}

// The job takes its own reference to the store, so the store lives until the call has ended even
// when close has reset store_.
template <typename Call, typename Then>
void ProjectNotesModel::onStore(const Binding& b, Call call, Then then) {
    onRunner(b.runner, [store = b.store, call = std::move(call)]() mutable { return call(*store); }, std::move(then));
}

// Needs a selection. The version is the one the editor's text started from, not the one now on
// disk; later comparisons with the disk's version are what reveal a conflict.
NoteDraft ProjectNotesModel::draftOfEditor() const {
    return NoteDraft{selected.get()->fileName, draftText.get(), selected.get()->version, now()};
}

void ProjectNotesModel::fail(const NotesError& error) { errorKey.set(key(error)); }

// Errors that are not a failure, and failures without a text of their own, share the general key.
std::string ProjectNotesModel::key(const NotesError& error) {
    if (error.kind != NotesError::Kind::failure) return "notes.error";
    switch (error.failure) {
        case NotesFailure::unsafePath: return "notes.unsafe_path";
        case NotesFailure::tooLarge: return "notes.too_large";
        case NotesFailure::conflict: return "notes.conflict";
        case NotesFailure::invalidTitle: return "notes.invalid_title";
        default: return "notes.error";
    }
}

// ---- state ----------------------------------------------------------------------------------------

void ProjectNotesModel::setProject(std::optional<VelmarCore::VelmarProject> project) {
    if (project == project_) return;
    project_ = std::move(project);
    changed.emit("project");
}

void ProjectNotesModel::setRevisions(std::vector<VelmarNotes::NoteRevision> revisions) {
    revisions_ = std::move(revisions);
    revisionsChanged.emit();
}

// The filter runs again on each call. Code that changes the query and the source together sets one
// member directly and uses the setter for the other, so that the filter runs once with both
// values.
void ProjectNotesModel::setQuery(std::string query) {
    query_ = std::move(query);
    filter();
}

void ProjectNotesModel::setSourceFilter(std::optional<ProjectDocumentSource> source) {
    sourceFilter_ = source;
    filter();
}

void ProjectNotesModel::setSelectedAnchor(std::optional<std::string> anchor) {
    selectedAnchor_ = std::move(anchor);
    // A fresh id makes this a new request even when the anchor is the same as before, so the view
    // can scroll to it again.
    anchorRequest.set(VelmarCore::UUID::random());
}

// Compares the texts and keeps no edit flag, so typing the saved body back makes the note clean
// again.
bool ProjectNotesModel::dirty() const { return selected.get() && draftText.get() != selected.get()->body; }

// Keys are left to others while a hotkey is being recorded or while the creation, deletion,
// discard or history prompt is up.
bool ProjectNotesModel::shortcutsEnabled() const {
    return active_ && !(hotkeys && hotkeys->isRecording.get()) && !creating.get() && !deleting.get() &&
           !discardingDraft.get() && !historyPresented.get();
}

// ---- lifecycle ------------------------------------------------------------------------------------

void ProjectNotesModel::open(const VelmarCore::VelmarProject& project, bool preservingHookRequest) {
    // Navigation from elsewhere ends a hook request still in progress, since openTextHookFile
    // compares this id with its own. The hook code passes true so that this call does not end its
    // own request.
    if (!preservingHookRequest) hookNavigation_ = VelmarCore::UUID::random();
    preserveHookDrafts();
    setHookDocument(nullptr);
    hookLine.set(std::nullopt);
    hookColumn.set(std::nullopt);
    hookOriginalURL.set(std::nullopt);
    // Opening the project already shown refreshes its details and starts a scan, but keeps the
    // selection, unsaved text, query and filter. A different root path counts as another project,
    // because the store is bound to the root.
    if (project_ && project_->id() == project.id() && project_->rootPath() == project.rootPath()) {
        setProject(project);
        reload(false);
        return;
    }
    // Must come before the members below are replaced: the draft is built from the old selection
    // and written through the old store.
    preserveDraft();
    cancel(saveTask_);
    cancel(loadTask_);
    loadTask_.reset();
    cancel(pollTask_);
    cancel(filterTask_);
    // From here on, results begun for the previous project no longer match and are dropped by
    // their callbacks.
    token_ = VelmarCore::UUID::random();
    {
        // Waiters are run and not discarded, since a hook request's done callback may depend on
        // one. The list is moved out first, so a waiter that registers again does not change the
        // vector being walked.
        auto waiters = std::move(loadWaiters_);
        loadWaiters_.clear();
        for (auto& w : waiters) w();
    }
    // A save of the previous project may still be running. With its operation forgotten, its
    // callback leaves the saving flag of the new project alone.
    savingOperation_.reset();
    saving.set(false);
    store_ = std::make_shared<Store>(project.rootPath(), env_.clock);
    runner_ = env_.makeRunner ? env_.makeRunner() : NotesStoreRunner{};
    appliedSummary_.reset();
    notes.set({});
    filteredNotes.set({});
    selected.set(std::nullopt);
    draftText.set("");
    restoredDrafts_.clear();
    setProject(project);
    setQuery("");
    setSourceFilter(std::nullopt);
    documentationFolders.set({""});
    loadIssues.set({});
    setSelectedAnchor(std::nullopt);
    conflict.set(false);
    editing.set(false);
    historyPresented.set(false);
    errorKey.set(std::nullopt);
    // Drafts are read from the store here, on the first scan of a project; the later polls pass
    // false and rely on restoredDrafts_.
    reload(true);
    if (active_) startPolling();
}

void ProjectNotesModel::select(const ProjectNote& note, bool preservingHookRequest) {
    if (!preservingHookRequest) hookNavigation_ = VelmarCore::UUID::random();
    // Choosing the selected note again must not reset the editor, so unsaved text, edit mode and
    // anchor stay as they are.
    if (selected.get() && selected.get()->fileName == note.fileName) return;
    hookOriginalURL.set(std::nullopt);
    hookLine.set(std::nullopt);
    hookColumn.set(std::nullopt);
    // Runs while the old note is still selected, because the draft takes its name, text and
    // version from the selection.
    preserveDraft();
    cancel(saveTask_);
    selected.set(note);
    conflict.set(false);
    errorKey.set(std::nullopt);
    editing.set(false);
    setSelectedAnchor(std::nullopt);
    auto draft = restoredDrafts_.find(note.fileName);
    if (draft != restoredDrafts_.end() && draft->second.body != note.body) {
        draftText.set(draft->second.body);
        editing.set(true);
        if (draft->second.baseVersion != note.version) {
            // The draft was started from another version than the one now on disk. Say it is based
            // on v1 and the disk has v2: the selection keeps the disk's body but carries v1, so
            // the text stays dirty and a save would still be checked against v1. The conflict flag
            // holds back the autosave until the user decides.
            conflict.set(true);
            selected.set(ProjectNote(note.fileName, note.body, draft->second.baseVersion, note.modified, note.pinned));
        } else {
            // The draft fits the version on disk, so the interrupted autosave is simply taken up
            // again.
            scheduleSave();
        }
    } else {
        draftText.set(note.body);
    }
    setRevisions({});
}

// Drafts are preserved first, while the selection and the store still exist; their writes carry
// their own binding and finish after the store is released here. Renewing the token then makes the
// other late results stale.
void ProjectNotesModel::close() {
    preserveHookDrafts();
    setHookDocument(nullptr);
    hookNavigation_ = VelmarCore::UUID::random();
    preserveDraft();
    cancel(saveTask_);
    cancel(loadTask_);
    cancel(pollTask_);
    token_ = VelmarCore::UUID::random();
    // Remembered so that the signal can go out at the end, when listeners find the model fully
    // cleared.
    const bool wasActive = active_;
    active_ = false;
    store_.reset();
    runner_ = {};
    selected.set(std::nullopt);
    savingOperation_.reset();
    saving.set(false);
    appliedSummary_.reset();
    notes.set({});
    filteredNotes.set({});
    draftText.set("");
    loadIssues.set({});
    setProject(std::nullopt);
    if (wasActive) changed.emit("active");
}

void ProjectNotesModel::setActive(bool value) {
    const bool was = active_;
    active_ = value;
    // Cancelled in both directions, so that activating twice does not leave two polling chains
    // running.
    cancel(pollTask_);
    if (!value) {
        // Going inactive writes the drafts but keeps the project, its store and the selection, so
        // activation needs just a scan to catch up.
        preserveDraft();
        preserveHookDrafts();
    }
    if (value) {
        reload(false);
        startPolling();
    }
    if (was != value) changed.emit("active");
}

void ProjectNotesModel::startPolling() {
    if (!env_.main) return;
    pollTask_ = std::make_shared<Task>();
    pollTick(pollTask_);
}

// Polling is a chain of single timers, where each one starts a scan and arms the next. The timer
// holds its task weakly, so replacing or cancelling pollTask_ ends the chain. A tick during a scan
// or a save still arms the next one, while reload itself returns without doing anything.
void ProjectNotesModel::pollTick(std::weak_ptr<Task> weakTask) {
    auto task = weakTask.lock();
    if (!task || task->cancelled) return;
    std::weak_ptr<bool> alive = alive_;
    task->timer = env_.main->postAfter(pollInterval, [this, alive, weakTask] {
        auto living = alive.lock();
        if (!living || !*living) return;
        auto task = weakTask.lock();
        if (!task || task->cancelled || !active_) return;
        task->timer = 0;
        reload(false);
        pollTick(weakTask);
    });
}

// Remembers reading positions for a limited number of documents, with the least recently asked for
// dropped first. Asking moves the key to the end of the order: after a, b, a the order is b, a, so
// b is the next to go. A view that holds a dropped position keeps it through its own pointer.
std::shared_ptr<NotesPreviewPosition> ProjectNotesModel::previewPosition(const ProjectNote& note) {
    if (!project_) return nullptr;
    // The root path is part of the key, so notes of the same name in two projects do not share a
    // position.
    const std::string key = (std::filesystem::path(project_->rootPath()) / note.relativePath()).lexically_normal().string();
    std::erase(previewPositionOrder_, key);
    previewPositionOrder_.push_back(key);
    if (auto found = previewPositions_.find(key); found != previewPositions_.end()) return found->second;
    auto position = std::make_shared<NotesPreviewPosition>();
    previewPositions_[key] = position;
    if (previewPositionOrder_.size() > previewPositionLimit) {
        previewPositions_.erase(previewPositionOrder_.front());
        previewPositionOrder_.erase(previewPositionOrder_.begin());
    }
    return position;
}

// ---- drafts and flush -----------------------------------------------------------------------------

void ProjectNotesModel::preserveDraft() {
    // Only unsaved text of an open project is worth a draft; in the other cases there is nothing
    // to write or nowhere to write it.
    if (!dirty() || !selected.get() || !store_ || !project_) return;
    const NoteDraft draft = draftOfEditor();
    // Stored in memory at once, so that choosing the note again finds the text even before the
    // disk write has finished.
    restoredDrafts_[draft.fileName] = draft;
    const auto id = VelmarCore::UUID::random();
    // Marks the write as under way until its callback; flushNotes waits for this map to become
    // empty.
    pendingDraftWrites_[id] = 1;
    const auto b = *binding();
    const auto project = *project_;
    onStore(b, [draft](Store& s) { return s.saveDraft(draft); },
            [this, id, b, draft, project](VelmarNotes::NotesResult<void> result) {
                if (!result) {
                    // Recorded before the write is taken off the pending map, so a waiting flush
                    // already sees it and tries again. The entry keeps its own store and project,
                    // because another project may be open by then.
                    failedDraftWrites_.insert_or_assign(id, FailedDraft{b, draft, project});
                    fail(result.error());
                }
                pendingDraftWrites_.erase(id);
                // Waiters run when the last write has ended, whether it succeeded or failed.
                if (pendingDraftWrites_.empty()) {
                    auto waiters = std::move(pendingDraftWaiters_);
                    pendingDraftWaiters_.clear();
                    for (auto& w : waiters) w();
                }
            });
}

void ProjectNotesModel::afterPendingDrafts(std::function<void()> then) {
    if (pendingDraftWrites_.empty())
        then();
    else
        pendingDraftWaiters_.push_back(std::move(then));
}

// Gives true once the unsaved texts are stored as drafts: first the hook documents, then writes
// that failed earlier, then the editor. The first failure ends the chain with false, so a caller
// can hold back whatever would lose the text. The files themselves are not saved here.
void ProjectNotesModel::flush(std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    preserveHookDrafts();
    // Sends the writes that are still waiting for their delay to the runners now.
    for (const auto& [url, _] : hookDraftWrites_) runPendingHookDraft(url);
    // The writes sent above report errors but not their completion. The dirty documents are
    // therefore written once more, one after another, with each result awaited.
    auto documents = std::make_shared<std::vector<std::shared_ptr<NotesHookDocument>>>();
    for (const auto& [_, d] : hookDocuments_)
        if (d->dirty() && d->store->editable()) documents->push_back(d);
    flushHookDocuments(documents, 0, [this, done](bool ok) {
        if (!ok) {
            done(false);
            return;
        }
        flushNotes(done);
    });
}

void ProjectNotesModel::flushHookDocuments(std::shared_ptr<std::vector<std::shared_ptr<NotesHookDocument>>> documents,
                                           std::size_t index, std::function<void(bool)> done) {
    // Each document starts in the callback of the one before it, so the index past the end means
    // that all were written.
    if (index >= documents->size()) {
        done(true);
        return;
    }
    const auto d = (*documents)[index];
    onHookStore(d, [text = d->text.get(), version = d->snapshot.get().version](VelmarNotes::NotesTextHookStore& s) {
        return s.saveDraft(text, version);
    },
                [this, documents, index, done](VelmarNotes::NotesResult<void> result) {
                    if (!result) {
                        fail(result.error());
                        failedDraftProject.set(project_);
                        done(false);
                        return;
                    }
                    flushHookDocuments(documents, index + 1, done);
                });
}

void ProjectNotesModel::flushNotes(std::function<void(bool)> done) {
    // An autosave must not start in the middle of the flush; the editor's text is stored as a
    // draft by the last step instead.
    cancel(saveTask_);
    failedDraftProject.set(std::nullopt);
    // Waiting first means that a write under way has either landed or joined failedDraftWrites_
    // before the ids are collected.
    afterPendingDrafts([this, done] {
        // The ids are copied because entries are erased from the map as the retries succeed.
        auto ids = std::make_shared<std::vector<VelmarCore::UUID>>();
        for (const auto& [id, _] : failedDraftWrites_) ids->push_back(id);
        flushFailedDrafts(ids, 0, done);
    });
}

void ProjectNotesModel::flushFailedDrafts(std::shared_ptr<std::vector<VelmarCore::UUID>> ids, std::size_t index,
                                          std::function<void(bool)> done) {
    if (index >= ids->size()) {
        flushEditor(done);
        return;
    }
    auto found = failedDraftWrites_.find((*ids)[index]);
    // The entry may have been written and erased by another flush since the ids were collected.
    if (found == failedDraftWrites_.end()) {
        flushFailedDrafts(ids, index + 1, done);
        return;
    }
    // A copy, since the retry goes through the entry's own store and the callback needs its
    // project if it fails again.
    const auto entry = found->second;
    const auto id = found->first;
    onStore(entry.binding, [draft = entry.draft](Store& s) { return s.saveDraft(draft); },
            [this, ids, index, done, id, entry](VelmarNotes::NotesResult<void> result) {
                if (!result) {
                    failedDraftProject.set(entry.project);
                    fail(result.error());
                    done(false);
                    return;
                }
                failedDraftWrites_.erase(id);
                flushFailedDrafts(ids, index + 1, done);
            });
}

void ProjectNotesModel::flushEditor(std::function<void(bool)> done) {
    // Nothing unsaved, or no open project, counts as success.
    if (!dirty() || !store_) {
        done(true);
        return;
    }
    const NoteDraft draft = draftOfEditor();
    onStore(*binding(), [draft](Store& s) { return s.saveDraft(draft); },
            [this, done](VelmarNotes::NotesResult<void> result) {
                if (!result) {
                    failedDraftProject.set(project_);
                    fail(result.error());
                    done(false);
                    return;
                }
                done(true);
            });
}

// ---- loading --------------------------------------------------------------------------------------

void ProjectNotesModel::reload(bool restoreDrafts) {
    // One scan at a time, and none during a save. A request that comes in between is dropped and
    // not queued: the poll asks again, and saveNow starts a scan of its own when it ends.
    if (!store_ || loadTask_ || saving.get()) return;
    const auto token = token_;
    const auto epoch = reloadEpoch_;
    // The loading state shows just for an empty list, so polls over a filled one do not disturb
    // the view.
    loading.set(notes.get().empty());
    loadTask_ = std::make_shared<Task>();
    load(loadTask_, restoreDrafts, token, epoch);
}

void ProjectNotesModel::invalidateReload() {
    // Called before a local change, because a scan begun earlier would bring back the list from
    // before it. The new epoch makes that scan's result stale, and dropping loadTask_ lets the
    // next reload start at once. Those who wait for the scan are let go here, since its own
    // finishLoad will no longer do it.
    reloadEpoch_ = VelmarCore::UUID::random();
    cancel(loadTask_);
    loadTask_.reset();
    loading.set(false);
    auto waiters = std::move(loadWaiters_);
    loadWaiters_.clear();
    for (auto& w : waiters) w();
}

void ProjectNotesModel::load(TaskRef task, bool restoreDrafts, VelmarCore::UUID token, VelmarCore::UUID epoch) {
    // True while the scan still belongs to the open project, was not overtaken by a local change
    // and was not cancelled.
    auto guard = [this, task, token, epoch] { return tokenIs(token) && epoch == reloadEpoch_ && !task->cancelled; };
    const auto b = *binding();
    struct Loaded {
        VelmarNotes::NotesResult<ProjectDocumentsSnapshot> snapshot;
        std::optional<VelmarNotes::NotesResult<std::vector<NoteDraft>>> drafts;
        std::shared_ptr<const ProjectDocumentsSnapshot> summary;
        bool unchanged = false;
    };
    // A cancelled load stops the scan at its next folder. A poll compares
    // what it read with the list applied last while still on the worker.
    onStore(
        b,
        [restoreDrafts, stop = task->stop.get_token(), applied = restoreDrafts ? nullptr : appliedSummary_](Store& s) {
            // The list applied last is passed as null when drafts are restored, so that first scan
            // cannot count as unchanged and its documents reach the model in full.
            Loaded out{s.snapshot(stop), std::nullopt, nullptr, false};
            if (out.snapshot && restoreDrafts) out.drafts = s.drafts();
            if (out.snapshot) {
                // The bodies are left out, so the summary is cheap to keep until the next poll,
                // and comparing two of them does not go through the texts.
                auto summary = std::make_shared<ProjectDocumentsSnapshot>();
                summary->folders = out.snapshot->folders;
                summary->issues = out.snapshot->issues;
                summary->documents.reserve(out.snapshot->documents.size());
                for (const auto& d : out.snapshot->documents) {
                    auto& kept = summary->documents.emplace_back();
                    kept.fileName = d.fileName;
                    kept.version = d.version;
                    kept.modified = d.modified;
                    kept.pinned = d.pinned;
                    kept.title = d.title;
                }
                out.unchanged = applied && *applied == *summary;
                // The version is the hash of the bytes: same versions, same bodies.
                if (out.unchanged) out.snapshot->documents.clear();
                out.summary = std::move(summary);
            }
            return out;
        },
        [this, task, token, epoch, guard](Loaded loaded) {
            if (!loaded.snapshot) {
                if (guard()) fail(loaded.snapshot.error());
                finishLoad(token, epoch);
                return;
            }
            std::vector<NoteDraft> drafts;
            // The outer optional says whether drafts were asked for, the inner result whether
            // reading them worked. Failing to read them is reported but does not stop the
            // documents from being shown.
            if (loaded.drafts) {
                if (*loaded.drafts)
                    drafts = std::move(**loaded.drafts);
                else if (tokenIs(token))
                    fail(loaded.drafts->error());
            }
            if (!guard()) {
                finishLoad(token, epoch);
                return;
            }
            // The summary is reset whenever notes changes, and the documents of an unchanged
            // result were cleared on the worker, so this result has nothing left to apply.
            if (loaded.unchanged && appliedSummary_ == nullptr) {
                // The list changed here meanwhile: read again, in full.
                load(task, false, token, epoch);
                return;
            }
            if (loaded.unchanged) {
                // The list is the same, but the selection may have changed since the last scan, so
                // it is matched against the list again.
                followSnapshot();
                finishLoad(token, epoch);
                return;
            }
            for (auto& d : drafts) restoredDrafts_[d.fileName] = d;
            auto snapshot = std::make_shared<ProjectDocumentsSnapshot>(std::move(*loaded.snapshot));
            // Only the changed or vanished documents are copied for the history.
            auto previous = std::make_shared<std::vector<ProjectNote>>();
            // The keys are views into the names held by the snapshot, so the snapshot's documents
            // must not change while this map is in use.
            std::map<std::string_view, const ProjectNote*> now;
            for (const auto& d : snapshot->documents) now.emplace(d.fileName, &d);
            for (const auto& n : notes.get()) {
                auto found = now.find(n.fileName);
                // With v1 in the shown list and v2 in the snapshot, the v1 note is copied here and
                // later recorded as a revision.
                if (found == now.end() || found->second->version != n.version) previous->push_back(n);
            }
            recordChanges(task, token, epoch, snapshot, previous, 0, std::move(loaded.summary));
        });
}

void ProjectNotesModel::recordChanges(TaskRef task, VelmarCore::UUID token, VelmarCore::UUID epoch,
                                      std::shared_ptr<ProjectDocumentsSnapshot> snapshot,
                                      std::shared_ptr<std::vector<ProjectNote>> previous, std::size_t index,
                                      std::shared_ptr<const ProjectDocumentsSnapshot> summary) {
    // Records the replaced texts in the history before the new list takes their place, one store
    // call at a time: the callback continues with index + 1. A failed recording is reported and
    // the rest goes on.
    for (; index < previous->size(); ++index) {
        const auto& note = (*previous)[index];
        auto found = std::find_if(snapshot->documents.begin(), snapshot->documents.end(),
                                  [&](const ProjectNote& d) { return d.fileName == note.fileName; });
        if (found != snapshot->documents.end() && found->version == note.version) continue;
        onStore(*binding(), [note](Store& s) { return s.recordRevision(note); },
                [this, task, token, epoch, snapshot, previous, index, summary](VelmarNotes::NotesResult<void> result) {
                    if (!result && tokenIs(token)) fail(result.error());
                    // The next step dereferences binding(), which needs an open store, and the
                    // rest of the list belongs to the project that was open when the scan began.
                    if (!store_ || !tokenIs(token)) {
                        finishLoad(token, epoch);
                        return;
                    }
                    recordChanges(task, token, epoch, snapshot, previous, index + 1, summary);
                });
        // Leaves the loop; the callback above carries on from here.
        return;
    }
    // The epoch matters just for showing the result. Revisions are recorded even when a local
    // change has overtaken the scan.
    if (tokenIs(token) && epoch == reloadEpoch_ && !task->cancelled) applySnapshot(std::move(*snapshot), std::move(summary));
    finishLoad(token, epoch);
}

void ProjectNotesModel::applySnapshot(ProjectDocumentsSnapshot snapshot,
                                      std::shared_ptr<const ProjectDocumentsSnapshot> summary) {
    notes.set(std::move(snapshot.documents));
    documentationFolders.set(std::move(snapshot.folders));
    loadIssues.set(std::move(snapshot.issues));
    // Has to follow notes.set, whose change signal resets the summary. Set earlier, it would be
    // lost and each poll would read the list in full again.
    appliedSummary_ = std::move(summary);
    filter();
    followSnapshot();
}

void ProjectNotesModel::followSnapshot() {
    // Brings the selection in line with the list. A clean note takes over the text from disk, or
    // is deselected when its file is gone. A dirty one keeps its text: with v1 selected and v2 on
    // disk, only the conflict flag is set.
    const auto& documents = notes.get();
    auto findDocument = [&](const std::string& fileName) {
        return std::find_if(documents.begin(), documents.end(), [&](const ProjectNote& d) { return d.fileName == fileName; });
    };
    if (const auto current = selected.get()) {
        const bool wasDirty = dirty();
        auto found = findDocument(current->fileName);
        if (found == documents.end()) {
            if (wasDirty) {
                // The file is gone but the text is unsaved, so the note stays selected and the
                // user decides what becomes of it.
                conflict.set(true);
            } else {
                selected.set(std::nullopt);
                draftText.set("");
            }
        } else if (wasDirty) {
            if (found->version != current->version) conflict.set(true);
        } else {
            selected.set(*found);
            draftText.set(found->body);
        }
    }
    // With nothing selected, the rest looks for a draft to bring back.
    if (selected.get()) return;
    std::vector<NoteDraft> drafts;
    for (const auto& [_, d] : restoredDrafts_) drafts.push_back(d);
    std::stable_sort(drafts.begin(), drafts.end(), [](const auto& a, const auto& b) { return a.savedAt > b.savedAt; });
    if (!drafts.empty() && findDocument(drafts.front().fileName) == documents.end()) {
        const auto& d = drafts.front();
        selected.set(ProjectNote(d.fileName, "", d.baseVersion, d.savedAt, false));
        draftText.set(d.body);
        conflict.set(true);
        editing.set(true);
        return;
    }
    // Otherwise the first document of the list that has a draft is chosen, and select puts the
    // draft's text into the editor.
    for (const auto& d : documents) {
        if (restoredDrafts_.contains(d.fileName)) {
            select(d, true);
            return;
        }
    }
}

void ProjectNotesModel::finishLoad(VelmarCore::UUID token, VelmarCore::UUID epoch) {
    // A stale scan must not touch loadTask_ or the waiters, which may already belong to a newer
    // one.
    if (!tokenIs(token) || epoch != reloadEpoch_) return;
    loading.set(false);
    loadTask_.reset();
    auto waiters = std::move(loadWaiters_);
    loadWaiters_.clear();
    for (auto& w : waiters) w();
}

// Runs the work after the current scan, or at once if there is none. It also runs when the scan is
// overtaken or the project changes, so the work has to check again what it relies on.
void ProjectNotesModel::whenLoaded(std::function<void()> then) {
    if (!loadTask_)
        then();
    else
        loadWaiters_.push_back(std::move(then));
}

// ---- editing --------------------------------------------------------------------------------------

void ProjectNotesModel::changeText(std::string text) {
    draftText.set(std::move(text));
    const auto current = selected.get();
    if (!current) return;
    // During a conflict the text is kept as a draft even when it equals the selected body, since
    // the conflict is still undecided.
    if (dirty() || conflict.get() || !store_) {
        restoredDrafts_[current->fileName] = NoteDraft{current->fileName, draftText.get(), current->version, now()};
        scheduleSave();
        return;
    }
    // The text is back to the saved body: the waiting autosave is dropped and the draft removed in
    // memory and on disk. The store's runner keeps order, so the removal comes after draft writes
    // queued earlier.
    cancel(saveTask_);
    restoredDrafts_.erase(current->fileName);
    onStore(*binding(), [name = current->fileName](Store& s) { return s.clearDraft(name); },
            [](VelmarNotes::NotesResult<void>) {});
}


// Each change writes a draft right away and restarts the wait for the real save, so the file is
// written once the typing pauses for autosaveDelay.
void ProjectNotesModel::scheduleSave() {
    cancel(saveTask_);
    if (!store_ || !selected.get()) return;
    const NoteDraft draft = draftOfEditor();
    const auto token = token_;
    auto task = std::make_shared<Task>();
    saveTask_ = task;
    // The draft write of a cancelled autosave still lands; its wait and save do not happen.
    onStore(*binding(), [draft](Store& s) { return s.saveDraft(draft); },
            [this, task, token, draft](VelmarNotes::NotesResult<void> result) {
                // A newer change or an explicit cancel has taken over, so this one neither reports
                // its result nor starts a timer.
                if (task->cancelled) return;
                if (!result) {
                    if (tokenIs(token)) fail(result.error());
                    return;
                }
                // Without a main executor there is no delayed save; the text is kept as a draft
                // until saveNow is called.
                if (!env_.main) return;
                std::weak_ptr<bool> alive = alive_;
                task->timer = env_.main->postAfter(autosaveDelay, [this, alive, task, token, draft] {
                    auto living = alive.lock();
                    if (!living || !*living || task->cancelled) return;
                    task->timer = 0;
                    // The draft serves just to check that the same note is still selected; saveNow
                    // takes the editor's text as it is at that moment.
                    if (tokenIs(token) && selected.get() && selected.get()->fileName == draft.fileName && !conflict.get())
                        saveNow();
                });
            });
}

void ProjectNotesModel::saveNow(std::function<void()> done) {
    if (!done) done = [] {};
    // In these cases nothing is written, but done still runs, so callers can chain on it. A
    // conflict has to be settled before the text may reach the file.
    if (!dirty() || saving.get() || conflict.get() || !selected.get() || !store_) {
        done();
        return;
    }
    // Copies of the state at the start. Typing may go on while the store works, and the callback
    // compares the editor with what was really sent.
    const auto token = token_;
    const std::string fileName = selected.get()->fileName;
    const std::string baseVersion = selected.get()->version;
    const std::string text = draftText.get();
    const auto operation = VelmarCore::UUID::random();
    savingOperation_ = operation;
    // Has to end the running scan, which may have read the file before this save and would bring
    // back the old text.
    invalidateReload();
    saving.set(true);
    struct Saved {
        VelmarNotes::NotesResult<ProjectNote> note;
        VelmarNotes::NotesResult<void> reconciled;
    };
    onStore(
        *binding(),
        [fileName, text, baseVersion](Store& s) {
            Saved out{s.save(fileName, text, baseVersion), {}};
            // The stored draft is brought in line only after the file was written, with both the
            // version it started from and the new one.
            if (out.note) out.reconciled = s.reconcileDraft(fileName, text, baseVersion, out.note->version);
            return out;
        },
        [this, token, fileName, text, baseVersion, operation, done](Saved result) {
            const bool saved = result.note && result.reconciled;
            if (saved && tokenIs(token)) {
                const ProjectNote& note = *result.note;
                // Does the same for the draft in memory. If it equals the saved text it is
                // dropped. If typing went on, it is moved to the new version: a draft based on v1
                // now names v2, so that selecting the note later does not report a conflict with
                // our own save.
                if (auto d = restoredDrafts_.find(fileName); d != restoredDrafts_.end() && d->second.baseVersion == baseVersion) {
                    if (d->second.body == text)
                        restoredDrafts_.erase(d);
                    else
                        d->second.baseVersion = note.version;
                }
                // The saved note replaces its entry at once, so the list and the search do not
                // wait for the next scan.
                auto list = notes.get();
                if (auto it = std::find_if(list.begin(), list.end(), [&](const auto& n) { return n.fileName == fileName; });
                    it != list.end()) {
                    *it = note;
                    notes.set(std::move(list));
                    filter();
                }
                if (selected.get() && selected.get()->fileName == fileName) {
                    selected.set(note);
                    // Text typed during the save differs from the new body and needs a save of its
                    // own.
                    if (draftText.get() != text) scheduleSave();
                }
            } else if (!saved) {
                // Takes the error of whichever of the two steps failed.
                const NotesError error = result.note ? result.reconciled.error() : result.note.error();
                if (error.is(NotesFailure::conflict)) {
                    if (tokenIs(token) && selected.get() && selected.get()->fileName == fileName) conflict.set(true);
                } else if (tokenIs(token)) {
                    fail(error);
                }
            }
            // Only the save that set the flag may clear it. After a change of project
            // savingOperation_ is empty or names a newer save.
            if (savingOperation_ == operation) {
                saving.set(false);
                savingOperation_.reset();
                if (tokenIs(token)) {
                    // Must come after saving is cleared, since reload returns without scanning
                    // while it is set.
                    reload(false);
                    if (saved && dirty() && !conflict.get()) scheduleSave();
                }
            }
            done();
        });
}

// ---- commands -------------------------------------------------------------------------------------

std::string ProjectNotesModel::folder(std::string_view fileName) {
    // Gives the folders between "docs" and the file name: "docs/a/b/c.md" gives "a/b", while
    // "docs/c.md" and names outside docs give an empty string.
    if (!fileName.starts_with("docs/")) return "";
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The last part ends at the size of the name, which puts start one past it and ends the loop.
    // Empty parts, as between two slashes, are skipped.
    while (start <= fileName.size()) {
        auto slash = fileName.find('/', start);
        if (slash == std::string_view::npos) slash = fileName.size();
        if (slash > start) parts.emplace_back(fileName.substr(start, slash - start));
        start = slash + 1;
    }
    std::string out;
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        if (!out.empty()) out += '/';
        out += parts[i];
    }
    return out;
}

// Adds the note to the list without waiting for a scan. It does not change the selection; callers
// call select themselves afterwards.
void ProjectNotesModel::appendAndSelect(const ProjectNote& note) {
    auto list = notes.get();
    list.push_back(note);
    notes.set(std::move(list));
}

void ProjectNotesModel::create(std::string title, ProjectDocumentSource source, std::string folderText) {
    if (!store_) return;
    const auto token = token_;
    invalidateReload();
    onStore(*binding(),
            [title = std::move(title), source, folderText = std::move(folderText)](Store& s) {
                return s.create(title, std::nullopt, source, folderText);
            },
            [this, token](VelmarNotes::NotesResult<ProjectNote> created) {
                if (!created) {
                    fail(created.error());
                    return;
                }
                // The file exists by now even if the project was changed meanwhile; only the steps
                // that show it are left out.
                if (!tokenIs(token)) return;
                appendAndSelect(*created);
                // The query is cleared without its setter because setSourceFilter starts the
                // filter right after it. With both set this way the new note passes the filter.
                query_ = "";
                setSourceFilter(created->source());
                select(*created, false);
                creating.set(false);
                editing.set(true);
                focusRequest.set(NotesFocus::content);
                focusToken.set(VelmarCore::UUID::random());
            });
}

// Settles a conflict by storing the editor's text as a new note beside the original and leaving
// the file on disk as it is.
void ProjectNotesModel::keepBoth(std::string copyTitle) {
    if (!store_ || !selected.get()) return;
    cancel(saveTask_);
    const auto token = token_;
    invalidateReload();
    const ProjectNote current = *selected.get();
    const std::string title = shortened(std::move(copyTitle));
    // Title "Plan" with the text "abc" becomes "# Plan", an empty line, then "abc".
    const std::string body = "# " + title + "\n\n" + draftText.get();
    onStore(*binding(),
            [title, body, current](Store& s) -> VelmarNotes::NotesResult<ProjectNote> {
                // The copy is made before the draft is cleared, so if creating it fails, the draft
                // is still on disk.
                auto copy = s.create(title, body, current.source(), folder(current.fileName));
                if (!copy) return copy;
                if (auto cleared = s.clearDraft(current.fileName); !cleared) return std::unexpected(cleared.error());
                return copy;
            },
            [this, token, current](VelmarNotes::NotesResult<ProjectNote> copy) {
                if (!copy) {
                    fail(copy.error());
                    return;
                }
                if (!tokenIs(token)) return;
                restoredDrafts_.erase(current.fileName);
                // Makes the original clean before another note is selected. Otherwise select would
                // call preserveDraft and write the draft that was just cleared.
                draftText.set(selected.get() ? selected.get()->body : "");
                appendAndSelect(*copy);
                select(*copy, false);
                conflict.set(false);
                reload(false);
            });
}

void ProjectNotesModel::useExternal() {
    if (!store_ || !selected.get()) return;
    cancel(saveTask_);
    const auto token = token_;
    invalidateReload();
    const std::string fileName = selected.get()->fileName;
    onStore(*binding(),
            [fileName](Store& s) -> VelmarNotes::NotesResult<ProjectNote> {
                // Takes the version on disk and gives up the editor's text. The file is read
                // first, so a failed read leaves the draft in place.
                auto note = s.read(fileName);
                if (!note) return note;
                if (auto cleared = s.clearDraft(fileName); !cleared) return std::unexpected(cleared.error());
                return note;
            },
            [this, token, fileName](VelmarNotes::NotesResult<ProjectNote> note) {
                if (!note) {
                    fail(note.error());
                    return;
                }
                if (!tokenIs(token)) return;
                restoredDrafts_.erase(fileName);
                selected.set(*note);
                draftText.set(note->body);
                conflict.set(false);
                reload(false);
            });
}

void ProjectNotesModel::deleteSelected() {
    // During a save the version to delete is about to change, so deletion has to wait for it.
    if (saving.get() || !store_ || !selected.get()) return;
    cancel(saveTask_);
    const auto token = token_;
    invalidateReload();
    const ProjectNote current = *selected.get();
    // The version goes along so that the store can refuse with a conflict when the file is no
    // longer the one the user saw.
    onStore(*binding(), [current](Store& s) { return s.remove(current.fileName, current.version); },
            [this, token, current](VelmarNotes::NotesResult<void> result) {
                if (!result) {
                    if (result.error().is(NotesFailure::conflict)) {
                        // The delete prompt gives way to the conflict display; after other errors
                        // the prompt stays open.
                        conflict.set(true);
                        deleting.set(false);
                    } else {
                        fail(result.error());
                    }
                    return;
                }
                if (!tokenIs(token)) return;
                restoredDrafts_.erase(current.fileName);
                // The selection is cleared directly and without preserveDraft, so no draft is
                // written for a note that was just deleted.
                selected.set(std::nullopt);
                draftText.set("");
                deleting.set(false);
                reload(false);
            });
}

void ProjectNotesModel::togglePin() {
    if (!store_ || !selected.get()) return;
    // A scan begun before the change would bring back the old pin state. The model does not alter
    // its own copy; the reload below fetches the new one.
    invalidateReload();
    const ProjectNote current = *selected.get();
    onStore(*binding(), [current](Store& s) { return s.setPinned(current.fileName, !current.pinned); },
            [this](VelmarNotes::NotesResult<void> result) {
                if (!result) {
                    fail(result.error());
                    return;
                }
                reload(false);
            });
}

void ProjectNotesModel::showHistory(std::optional<std::string> fileName) {
    if (!store_) return;
    const auto token = token_;
    // Without a name the selected note is meant. With neither, only the archived topics are read
    // and the revision list is emptied.
    if (!fileName && selected.get()) fileName = selected.get()->fileName;
    struct History {
        VelmarNotes::NotesResult<std::vector<std::string>> topics;
        std::optional<VelmarNotes::NotesResult<std::vector<VelmarNotes::NoteRevision>>> revisions;
    };
    onStore(*binding(),
            [fileName](Store& s) {
                History out{s.archivedTopics(), std::nullopt};
                if (out.topics && fileName) out.revisions = s.history(*fileName);
                return out;
            },
            [this, token](History result) {
                if (!result.topics) {
                    fail(result.topics.error());
                    return;
                }
                if (result.revisions && !*result.revisions) {
                    fail(result.revisions->error());
                    return;
                }
                if (!tokenIs(token)) return;
                archivedTopics.set(*result.topics);
                setRevisions(result.revisions ? **result.revisions : std::vector<VelmarNotes::NoteRevision>{});
                historyPresented.set(true);
            });
}

// Puts an old revision back as a new note and does not overwrite the current file. For a revision
// of "docs/a/x.md" the new note goes to the documentation source, folder "a".
void ProjectNotesModel::restore(const VelmarNotes::NoteRevision& revision, std::string title) {
    if (!store_) return;
    const auto token = token_;
    invalidateReload();
    const auto source =
        revision.fileName.starts_with("docs/") ? ProjectDocumentSource::documentation : ProjectDocumentSource::notes;
    onStore(*binding(),
            [title = shortened(std::move(title)), body = revision.body, source,
             folderText = folder(revision.fileName)](Store& s) { return s.create(title, body, source, folderText); },
            [this, token](VelmarNotes::NotesResult<ProjectNote> created) {
                if (!created) {
                    fail(created.error());
                    return;
                }
                if (!tokenIs(token)) return;
                appendAndSelect(*created);
                // Set without its setter, because setQuery starts the filter right after it.
                sourceFilter_ = created->source();
                setQuery("");
                select(*created, false);
                historyPresented.set(false);
                reload(false);
            });
}

// ---- links, keys and search -----------------------------------------------------------------------

void ProjectNotesModel::openDocument(std::string identifier, std::optional<std::string> anchor) {
    hookNavigation_ = VelmarCore::UUID::random();
    // An identifier that does not give a document path is ignored without an error.
    if (!store_ || !VelmarNotes::ProjectDocumentPath::relativePath(identifier)) return;
    const auto token = token_;
    // Read from the store and not looked up in the list, which may not yet hold a file made since
    // the last scan.
    onStore(*binding(), [identifier](Store& s) { return s.read(identifier); },
            [this, token, identifier, anchor](VelmarNotes::NotesResult<ProjectNote> note) {
                if (!tokenIs(token)) return;
                if (!note) {
                    errorKey.set("notes.link_missing");
                    return;
                }
                const auto& list = notes.get();
                if (std::none_of(list.begin(), list.end(), [&](const auto& n) { return n.fileName == identifier; }))
                    appendAndSelect(*note);
                query_ = "";
                setSourceFilter(std::nullopt);
                select(*note, false);
                // Has to follow select, which clears the anchor when it changes the note.
                setSelectedAnchor(anchor);
                focusRequest.set(NotesFocus::content);
                focusToken.set(VelmarCore::UUID::random());
            });
}

void ProjectNotesModel::toggleEditing() {
    if (!selected.get()) return;
    editing.set(!editing.get());
    if (editing.get()) {
        focusRequest.set(NotesFocus::content);
        focusToken.set(VelmarCore::UUID::random());
    } else {
        // The save on leaving edit mode is posted, so that it runs after the current event has
        // been dealt with; the model may be gone by then, hence the check.
        post([this, alive = aliveWeak()] {
            if (auto living = alive.lock(); living && *living) saveNow();
        });
    }
}

bool ProjectNotesModel::matches(HotkeyAction action, const HotkeyKeyEvent& event) const {
    return hotkeys && hotkeys->matches(action, event);
}

// Returns true when the key was used up, even if the command had nothing to do. The order matters:
// a shown hook document comes first, then the fixed key codes, then the configurable hotkeys.
bool ProjectNotesModel::handleKey(const NotesKeyEvent& keyEvent) {
    const auto& event = keyEvent.event;
    if (!shortcutsEnabled()) return false;
    if (keyEvent.sheetAttached) return false;
    if (const auto document = hookDocument_) {
        if (matches(HotkeyAction::notesSearch, event)) {
            hookSearchRequest.set(VelmarCore::UUID::random());
            return true;
        }
        if (matches(HotkeyAction::notesSave, event)) {
            post([this, alive = aliveWeak()] {
                if (auto living = alive.lock(); living && *living) saveHookDocument();
            });
            return true;
        }
        if (matches(HotkeyAction::notesEdit, event)) {
            // The key is used up for a read-only document too, so it does not fall through to the
            // note behind it.
            if (document->canEdit.get()) document->editing.set(!document->editing.get());
            return true;
        }
        if (matches(HotkeyAction::notesCopyReference, event)) {
            if (env_.copyToClipboard) env_.copyToClipboard(document->url.string());
            return true;
        }
        // These commands belong to notes. They are swallowed while a hook document is shown, or
        // they would act on the selected note that it covers.
        for (auto action : {HotkeyAction::notesNew, HotkeyAction::notesDelete, HotkeyAction::notesPin,
                            HotkeyAction::notesHistory, HotkeyAction::notesKeepMine, HotkeyAction::notesUseDisk,
                            HotkeyAction::notesOpenInEditor, HotkeyAction::notesSourceFilter,
                            HotkeyAction::notesLoadIssues})
            if (matches(action, event)) return true;
        return false;
    }
    auto renewFocus = [this] {
        // The new token lets the view set the focus again even when the area is the same as
        // before.
        focusToken.set(VelmarCore::UUID::random());
        return true;
    };
    const std::uint64_t m = event.modifierFlags & modifierMask;
    if (event.type == HotkeyKeyEvent::Type::keyDown) {
        if (event.keyCode == 48 && (m == 0 || m == shiftFlag)) {
            // While the content area is shown but not edited, the key is passed on for the view to
            // handle.
            if (focusRequest.get() == NotesFocus::content && !editing.get()) return false;
            focusRequest.set(nextFocus(focusRequest.get(), m == shiftFlag));
            return renewFocus();
        }
        if (m == 0) {
            if (event.keyCode == 53) {
                // The search is cleared only when it has the focus. Edit mode ends from any area,
                // with a save, and the focus then goes to the list.
                if (focusRequest.get() == NotesFocus::search) setQuery("");
                if (editing.get()) {
                    editing.set(false);
                    post([this, alive = aliveWeak()] {
                        if (auto living = alive.lock(); living && *living) saveNow();
                    });
                }
                focusRequest.set(NotesFocus::list);
                return renewFocus();
            }
            if ((event.keyCode == 125 || event.keyCode == 126) && focusRequest.get() == NotesFocus::list) {
                const auto list = filteredNotes.get();
                if (list.empty()) return true;
                const auto count = static_cast<long>(list.size());
                // Starts just outside the list, so that without a visible selection the first step
                // lands on an end: with three notes, code 125 goes from -1 to 0 and code 126 from
                // 3 to 2. The clamp below keeps the selection in place at either end.
                long position = event.keyCode == 125 ? -1 : count;
                if (const auto& s = selected.get()) {
                    auto it = std::find_if(list.begin(), list.end(), [&](const auto& n) { return n.fileName == s->fileName; });
                    if (it != list.end()) position = it - list.begin();
                }
                const long target = std::clamp(position + (event.keyCode == 125 ? 1 : -1), 0L, count - 1);
                select(list[static_cast<std::size_t>(target)], false);
                return true;
            }
            if ((event.keyCode == 36 || event.keyCode == 76) && focusRequest.get() == NotesFocus::list) {
                focusRequest.set(NotesFocus::content);
                return renewFocus();
            }
        }
    }
    if (matches(HotkeyAction::notesNextArea, event) || matches(HotkeyAction::notesPreviousArea, event)) {
        focusRequest.set(nextFocus(focusRequest.get(), matches(HotkeyAction::notesPreviousArea, event)));
        return renewFocus();
    }
    if (matches(HotkeyAction::notesSearch, event)) {
        focusRequest.set(NotesFocus::search);
        return renewFocus();
    }
    static constexpr HotkeyAction table[] = {
        HotkeyAction::notesSourceFilter, HotkeyAction::notesNew,      HotkeyAction::notesSave,
        HotkeyAction::notesEdit,         HotkeyAction::notesDelete,   HotkeyAction::notesHistory,
        HotkeyAction::notesPin,          HotkeyAction::notesCopyReference, HotkeyAction::notesLoadIssues,
        HotkeyAction::notesKeepMine,     HotkeyAction::notesUseDisk,  HotkeyAction::notesOpenInEditor};
    // If two actions share a key, the one that stands first in the table wins.
    const auto* found = std::find_if(std::begin(table), std::end(table), [&](HotkeyAction a) { return matches(a, event); });
    if (found == std::end(table)) return false;
    // Holding the key down runs the command once; the repeats are used up so that they do not
    // reach the text field.
    if (event.isRepeat) return true;
    auto later = [this](std::function<void()> work) {
        post([alive = aliveWeak(), work = std::move(work)] {
            if (auto living = alive.lock(); living && *living) work();
        });
    };
    switch (*found) {
        case HotkeyAction::notesSourceFilter: {
            // Steps from all documents to notes, then to documentation, then back to all, for
            // which next stays empty.
            std::optional<ProjectDocumentSource> next;
            if (!sourceFilter_)
                next = ProjectDocumentSource::notes;
            else if (*sourceFilter_ == ProjectDocumentSource::notes)
                next = ProjectDocumentSource::documentation;
            setSourceFilter(next);
            focusRequest.set(NotesFocus::list);
            return renewFocus();
        }
        case HotkeyAction::notesNew: creating.set(true); break;
        case HotkeyAction::notesSave: later([this] { saveNow(); }); break;
        case HotkeyAction::notesEdit: toggleEditing(); break;
        case HotkeyAction::notesDelete:
            if (selected.get() && !saving.get()) deleting.set(true);
            break;
        case HotkeyAction::notesHistory: later([this] { showHistory(std::nullopt); }); break;
        case HotkeyAction::notesPin:
            if (selected.get()) later([this] { togglePin(); });
            break;
        case HotkeyAction::notesCopyReference:
            if (selected.get() && copyReferenceAction) copyReferenceAction();
            break;
        case HotkeyAction::notesLoadIssues:
            if (!loadIssues.get().empty()) loadIssuesExpanded.set(!loadIssuesExpanded.get());
            break;
        case HotkeyAction::notesKeepMine:
            if (conflict.get() && keepMineAction) keepMineAction();
            break;
        case HotkeyAction::notesUseDisk:
            // Only asks for confirmation; the unsaved text is still there until the user agrees.
            if (conflict.get()) discardingDraft.set(true);
            break;
        case HotkeyAction::notesOpenInEditor:
            if (selected.get() && openInEditorAction) openInEditorAction();
            break;
        default: break;
    }
    return true;
}

void ProjectNotesModel::filter() {
    // A newer query, filter or list makes the run in progress useless, so only the latest one
    // delivers a result.
    cancel(filterTask_);
    auto task = std::make_shared<Task>();
    filterTask_ = task;
    struct Filtered {
        std::vector<ProjectNote> notes;
        bool cancelled = false;
    };
    // Made again after the list has changed; until then, runs for further queries share it along
    // with the texts already folded.
    if (!sharedNotes_) sharedNotes_ = std::make_shared<FilterInput>(notes.get());
    auto work = [this, main = env_.main, task, stop = task->stop.get_token(), list = sharedNotes_, query = query_,
                 source = sourceFilter_, alive = aliveWeak()]() mutable {
        Filtered out;
        out.notes = matching(*list, query, source, stop, out.cancelled);
        // Gives up the input before the result is posted. If the list has changed meanwhile, this
        // may be the last reference, and the memory is then freed here.
        list.reset();
        auto deliver = [this, task, alive, out = std::move(out)]() mutable {
            auto living = alive.lock();
            // A cancelled run returns an empty list, which must not be shown as a search without
            // matches.
            if (!living || !*living || task->cancelled || out.cancelled) return;
            if (filterTask_ == task) filterTask_.reset();
            applyFilter(std::move(out.notes));
        };
        if (main)
            main->post(std::move(deliver));
        else
            deliver();
    };
    // Cancelling the task stops the background matching at its next document.
    if (env_.background)
        env_.background(std::move(work));
    else
        work();
}

void ProjectNotesModel::applyFilter(std::vector<ProjectNote> result) {
    filteredNotes.set(std::move(result));
    const auto& shown = filteredNotes.get();
    // Unsaved text keeps its note selected even when the filter hides it, so a search does not
    // take the editor away.
    if (dirty()) return;
    const auto& s = selected.get();
    if (s && std::any_of(shown.begin(), shown.end(), [&](const auto& n) { return n.fileName == s->fileName; })) return;
    if (!shown.empty()) {
        // Passed as a copy, because shown refers to filteredNotes, which a listener to the changes
        // made by select could replace.
        select(ProjectNote(shown.front()), false);
        return;
    }
    selected.set(std::nullopt);
    draftText.set("");
    editing.set(false);
    setSelectedAnchor(std::nullopt);
}

// ---- text-hook documents -------------------------------------------------------------------------

NotesHookDocument::NotesHookDocument(std::shared_ptr<VelmarNotes::NotesTextHookStore> s, ProjectNote snap,
                                     NotesStoreRunner r)
    : url(s->url()), store(std::move(s)), runner(std::move(r)), snapshot(snap), text(snap.body), canEdit(store->editable()) {}

void ProjectNotesModel::setHookDocument(std::shared_ptr<NotesHookDocument> document) {
    hookDocument_ = std::move(document);
    hookDocumentChanged.emit();
}

void ProjectNotesModel::closeHookDocument() {
    // The document stays in hookDocuments_, so opening the same file again finds the unsaved text
    // in memory.
    preserveHookDrafts();
    hookNavigation_ = VelmarCore::UUID::random();
    setHookDocument(nullptr);
}

// Uses the document's own runner: calls for one file keep their order and do not wait for the
// notes store.
template <typename Call, typename Then>
void ProjectNotesModel::onHookStore(const std::shared_ptr<NotesHookDocument>& document, Call call, Then then) {
    onRunner(document->runner, [store = document->store, call = std::move(call)]() mutable { return call(*store); },
             std::move(then));
}

void ProjectNotesModel::runPendingHookDraft(const std::filesystem::path& url) {
    auto found = hookDraftWrites_.find(url);
    // Nothing is waiting, or it was already sent.
    if (found == hookDraftWrites_.end() || !found->second.fire) return;
    // Taken out of the entry before it is called, so that neither the timer nor a second call
    // writes the same draft twice.
    auto fire = std::move(found->second.fire);
    found->second.fire = nullptr;
    cancel(found->second.task);
    fire();
}

void ProjectNotesModel::preserveHookDrafts() {
    for (const auto& [_, d] : hookDocuments_)
        if (d->dirty()) preserveHookDraft(d);
}

void ProjectNotesModel::preserveHookDraft(const std::shared_ptr<NotesHookDocument>& d) {
    if (!d->store->editable() || !d->dirty()) return;
    // There is one entry for each file, so new text replaces a write that is still waiting and
    // restarts the delay. Text and version are captured now, as they belong together.
    auto& entry = hookDraftWrites_[d->url];
    cancel(entry.task);
    auto task = std::make_shared<Task>();
    entry.task = task;
    // The store's FIFO runner keeps the writes and removals of one draft in order.
    entry.fire = [this, d, task, text = d->text.get(), version = d->snapshot.get().version, store = d->store] {
        onHookStore(d, [store, text, version](VelmarNotes::NotesTextHookStore&) { return store->saveDraft(text, version); },
                    [this](VelmarNotes::NotesResult<void> result) {
                        if (!result && result.error().kind != NotesError::Kind::cancelled) fail(result.error());
                    });
    };
    // Without a timer to wait for, the draft is written at once.
    if (!env_.main) {
        runPendingHookDraft(d->url);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    const auto url = d->url;
    task->timer = env_.main->postAfter(hookDraftDelay, [this, alive, task, url] {
        auto living = alive.lock();
        if (!living || !*living || task->cancelled) return;
        task->timer = 0;
        // The entry may hold a newer task by now, whose own timer will do the write.
        if (auto found = hookDraftWrites_.find(url); found != hookDraftWrites_.end() && found->second.task == task)
            runPendingHookDraft(url);
    });
}

void ProjectNotesModel::changeHookText(std::string text) {
    const auto d = hookDocument_;
    if (!d || !d->canEdit.get()) return;
    d->text.set(std::move(text));
    if (d->dirty()) {
        preserveHookDraft(d);
        return;
    }
    // The text is back to the snapshot, so the waiting write is dropped and the stored draft
    // removed.
    auto& entry = hookDraftWrites_[d->url];
    cancel(entry.task);
    entry.fire = nullptr;
    entry.task = std::make_shared<Task>();
    onHookStore(d, [](VelmarNotes::NotesTextHookStore& s) { return s.clearDraft(); },
                [this, d](VelmarNotes::NotesResult<void> result) {
                    if (!result) fail(result.error());
                    // Typing may have gone on during the removal; the current text then needs a
                    // new draft.
                    if (d->dirty()) preserveHookDraft(d);
                });
}

void ProjectNotesModel::saveHookDocument(std::function<void()> done) {
    if (!done) done = [] {};
    const auto d = hookDocument_;
    if (!d || !d->canEdit.get() || !d->dirty() || d->saving.get() || d->conflict.get()) {
        done();
        return;
    }
    // Holds back a second save and a reload until the callback clears it.
    d->saving.set(true);
    const std::string text = d->text.get();
    const std::string version = d->snapshot.get().version;
    // A draft write still waiting goes first, so that the removal below is last.
    runPendingHookDraft(d->url);
    struct Saved {
        VelmarNotes::NotesResult<ProjectNote> note;
        std::optional<VelmarNotes::NotesResult<void>> cleared;
    };
    onHookStore(d,
                [text, version](VelmarNotes::NotesTextHookStore& s) {
                    Saved out{s.save(text, version), std::nullopt};
                    // The draft is removed only when the store returns exactly the text that was
                    // sent. Otherwise the document still differs from its new snapshot and keeps a
                    // draft.
                    if (out.note && out.note->body == text) out.cleared = s.clearDraft();
                    return out;
                },
                [this, d, done](Saved result) {
                    if (!result.note) {
                        if (result.note.error().is(NotesFailure::conflict)) {
                            d->conflict.set(true);
                            errorKey.set("notes.conflict");
                        } else {
                            fail(result.note.error());
                        }
                    } else {
                        d->snapshot.set(*result.note);
                        if (result.cleared && !*result.cleared) fail(result.cleared->error());
                        // The snapshot is new, so text typed during the save gets a draft that
                        // names the version just written.
                        if (d->dirty()) preserveHookDraft(d);
                    }
                    d->saving.set(false);
                    done();
                });
}

void ProjectNotesModel::reloadHookDocument(std::function<void()> done) {
    if (!done) done = [] {};
    const auto d = hookDocument_;
    if (!d || d->saving.get()) {
        done();
        return;
    }
    // A waiting draft write is sent now, so that the removal below comes after it. Left to its
    // timer, it would store the discarded text again.
    runPendingHookDraft(d->url);
    onHookStore(d,
                [](VelmarNotes::NotesTextHookStore& s) -> VelmarNotes::NotesResult<ProjectNote> {
                    // Reading comes before the removal, so a file that cannot be read does not
                    // cost the draft.
                    auto note = s.read();
                    if (!note) return note;
                    if (s.editable())
                        if (auto cleared = s.clearDraft(); !cleared) return std::unexpected(cleared.error());
                    return note;
                },
                [this, d, done](VelmarNotes::NotesResult<ProjectNote> note) {
                    if (!note) {
                        fail(note.error());
                        done();
                        return;
                    }
                    d->snapshot.set(*note);
                    d->text.set(note->body);
                    d->conflict.set(false);
                    errorKey.set(std::nullopt);
                    done();
                });
}

// Calls done with true when the file is shown, with false when another navigation or the caller's
// own check has overtaken the request, and with an error when the file or its draft cannot be
// read. Since each wait gives room for other navigation, current() is asked again after it.
void ProjectNotesModel::openTextHookFile(NotesTextHookRequest request, std::function<bool()> isCurrent,
                                         std::function<void(std::expected<bool, NotesError>)> done) {
    if (!isCurrent()) {
        done(false);
        return;
    }
    const auto navigation = VelmarCore::UUID::random();
    hookNavigation_ = navigation;
    auto current = [this, navigation, isCurrent] { return hookNavigation_ == navigation && isCurrent(); };
    auto made = VelmarNotes::NotesTextHookStore::make(request.url, request.editable, request.editableRoots,
                                                      env_.hookRecoveryDirectory, env_.clock);
    if (!made) {
        done(std::unexpected(made.error()));
        return;
    }
    auto hookStore = *made;
    const auto url = hookStore->url();
    const bool known = hookDocuments_.contains(url);
    // A file opened before keeps its runner, so this read queues behind the writes already sent
    // for it. Its stored draft is not read, because the text in memory is at least as new.
    auto runner = known ? hookDocuments_[url]->runner : (env_.makeRunner ? env_.makeRunner() : NotesStoreRunner{});
    struct Read {
        VelmarNotes::NotesResult<ProjectNote> note;
        std::optional<VelmarNotes::NotesResult<std::optional<NoteDraft>>> draft;
    };
    auto shared = std::make_shared<NotesTextHookRequest>(std::move(request));
    onRunner(
        runner,
        [hookStore, wantDraft = shared->editable && !known]() {
            Read out{hookStore->read(), std::nullopt};
            if (out.note && wantDraft) out.draft = hookStore->draft();
            return out;
        },
        [this, shared, hookStore, runner, url, current, done](Read read) {
            if (!read.note) {
                done(std::unexpected(read.note.error()));
                return;
            }
            if (read.draft && !*read.draft) {
                done(std::unexpected(read.draft->error()));
                return;
            }
            if (!current()) {
                done(false);
                return;
            }
            const ProjectNote snapshot = *read.note;
            const std::optional<NoteDraft> draft = read.draft ? **read.draft : std::nullopt;
            std::optional<std::string> relative;
            // The root is resolved through symbolic links before the prefix is compared. The added
            // slash keeps a root /a/p from matching /a/pq/x. If the root cannot be resolved,
            // relative stays empty and the file is shown as a hook document.
            if (char* real = ::realpath(std::filesystem::path(shared->project.rootPath()).lexically_normal().c_str(), nullptr)) {
                const std::string root = std::string(real) + "/";
                std::free(real);
                if (url.string().starts_with(root)) relative = url.string().substr(root.size());
            }
            const auto identifier = relative ? VelmarNotes::ProjectDocumentPath::identifier(*relative) : std::nullopt;

            // The fallback way of showing the file, beside the notes and not as one of them. It is
            // kept as a function because three branches below end in it.
            auto showAsHookDocument = [this, shared, hookStore, runner, url, current, done, snapshot, draft, relative] {
                if (!current()) {
                    done(false);
                    return;
                }
                // Unsaved text of both kinds is preserved before the project or the document shown
                // may change.
                preserveDraft();
                preserveHookDrafts();
                if (!(project_ && project_->id() == shared->project.id() &&
                      project_->rootPath() == shared->project.rootPath()))
                    open(shared->project, true);
                // open changes properties and runs waiting callbacks, either of which may have
                // started another navigation.
                if (!current()) {
                    done(false);
                    return;
                }
                std::shared_ptr<NotesHookDocument> doc;
                if (auto found = hookDocuments_.find(url); found != hookDocuments_.end()) {
                    doc = found->second;
                    // A clean document takes the text just read. A dirty one keeps its text, and a
                    // differing version on disk is marked as a conflict.
                    if (!doc->dirty()) {
                        doc->snapshot.set(snapshot);
                        doc->text.set(snapshot.body);
                    } else if (doc->snapshot.get().version != snapshot.version) {
                        doc->conflict.set(true);
                    }
                    // A read-only request does not replace an editable store, which unsaved text
                    // still needs for its draft.
                    if (shared->editable || !doc->store->editable()) doc->store = hookStore;
                    doc->canEdit.set(shared->editable);
                    if (!shared->editable) doc->editing.set(false);
                } else {
                    doc = std::make_shared<NotesHookDocument>(hookStore, snapshot, runner);
                    // The stored draft wins over the file's text. The snapshot then carries the
                    // draft's base version, so a save is checked against the version the draft was
                    // started from.
                    if (draft && draft->body != snapshot.body) {
                        doc->text.set(draft->body);
                        doc->conflict.set(draft->baseVersion != snapshot.version);
                        doc->snapshot.set(
                            ProjectNote(snapshot.fileName, snapshot.body, draft->baseVersion, snapshot.modified, false));
                    }
                    // The same file is open in the notes editor with unsaved text. That text is
                    // taken over, together with the note it started from, in place of a stored
                    // draft.
                    if (relative && selected.get() && selected.get()->relativePath() == *relative && dirty()) {
                        doc->text.set(draftText.get());
                        doc->snapshot.set(*selected.get());
                    }
                    hookDocuments_[url] = doc;
                }
                doc->line.set(shared->line);
                doc->column.set(shared->column);
                doc->locationRequest.set(VelmarCore::UUID::random());
                // Set after the line, column and text, so listeners find the document complete.
                setHookDocument(doc);
                errorKey.set(std::nullopt);
                focusRequest.set(NotesFocus::content);
                focusToken.set(VelmarCore::UUID::random());
                done(true);
            };

            // An editable file inside the project that has a document identifier is opened as an
            // ordinary note; other files are shown as hook documents.
            if (!(shared->editable && identifier)) {
                showAsHookDocument();
                return;
            }
            open(shared->project, true);
            // Waits for the scan, so that its result does not change the list or selection after
            // the note was chosen.
            whenLoaded([this, shared, url, current, done, identifier, showAsHookDocument] {
                if (!current()) {
                    done(false);
                    return;
                }
                cancel(saveTask_);
                if (!store_) {
                    // The project was closed during the wait; the fallback opens it again.
                    showAsHookDocument();
                    return;
                }
                onStore(*binding(), [id = *identifier](Store& s) { return s.read(id); },
                        [this, shared, url, current, done, identifier, showAsHookDocument](
                            VelmarNotes::NotesResult<ProjectNote> note) {
                            if (!note) {
                                // The notes store cannot read the file, though the hook store
                                // could, so it is shown that way.
                                showAsHookDocument();
                                return;
                            }
                            if (!current()) {
                                done(false);
                                return;
                            }
                            const auto& list = notes.get();
                            if (std::none_of(list.begin(), list.end(),
                                             [&](const auto& n) { return n.fileName == *identifier; }))
                                appendAndSelect(*note);
                            query_ = "";
                            setSourceFilter(std::nullopt);
                            // The flag keeps this step from ending the request it belongs to.
                            select(*note, true);
                            setHookDocument(nullptr);
                            cancel(saveTask_);
                            setSelectedAnchor(std::nullopt);
                            focusRequest.set(NotesFocus::content);
                            focusToken.set(VelmarCore::UUID::random());
                            // Has to follow select, which clears the hook's line, column and
                            // address when it changes the note.
                            hookLine.set(shared->line);
                            hookColumn.set(shared->column);
                            hookLocationRequest.set(VelmarCore::UUID::random());
                            hookOriginalURL.set(url);
                            done(true);
                        });
            });
        });
}

}  // namespace Velmarix
