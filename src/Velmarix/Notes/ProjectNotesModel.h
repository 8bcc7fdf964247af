#pragma once
// The notes pane's one model, on the main thread. It binds to the project
// whose notes are shown, lists its notes and documentation (reloading every
// 2 seconds while the pane is visible) and keeps the selected document's
// text safe: a draft file at every change, a save 0.7 s after the last one
// against the version the text was based on, and a conflict instead of an
// overwrite when the file changed on disk meanwhile. Store calls run on one
// FIFO worker per store; their results come back through the executor.
#include <filesystem>
#include <functional>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarNotes/NoteRecords.h"
#include "VelmarNotes/NotesTextHookStore.h"
#include "VelmarNotes/ProjectDocumentsStore.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Hotkeys/HotkeyAction.h"
#include "Velmarix/Hotkeys/HotkeyKeyEvent.h"
#include "Velmarix/Notes/NotesSerialRunner.h"

namespace Velmarix {

class HotkeyStore;

using NotesFailure = VelmarNotes::NotesFailure;

// Where the keyboard is in the notes pane, in the order of its cycle.
enum class NotesFocus { search, list, content };

// The preview state of one document, which the preview reads and updates
// in place.
struct NotesPreviewPosition {
    double y = 0;
    std::optional<VelmarCore::UUID> appliedAnchorRequest;
    std::optional<VelmarCore::UUID> appliedLocationRequest;
};

// The find bar of a preview, shared by the bar and the page. Every find
// command is a fresh `request`; `requested` tells the page to run it.
struct NotesPreviewSearch {
    std::string query;
    bool presented = false;
    VelmarCore::UUID request = VelmarCore::UUID::random();
    bool backwards = false;
    VelmarPlatform::Property<bool> found{true};
    VelmarPlatform::Signal<> requested;
    void find(bool backwards) {
        this->backwards = backwards;
        request = VelmarCore::UUID::random();
        requested.emit();
    }
};


// A file a terminal text hook opened in the notes pane that is not one of
// the project's documents. The pane and the model share it; it lives as
// long as the model, with its unsaved text.
class NotesHookDocument {
public:
    NotesHookDocument(std::shared_ptr<VelmarNotes::NotesTextHookStore> store, VelmarNotes::ProjectNote snapshot,
                      NotesStoreRunner runner);
    const std::filesystem::path url;
    std::shared_ptr<VelmarNotes::NotesTextHookStore> store;
    NotesStoreRunner runner;  // the store's own FIFO runner
    VelmarPlatform::Property<VelmarNotes::ProjectNote> snapshot;
    VelmarPlatform::Property<std::string> text;
    VelmarPlatform::Property<bool> canEdit{false};
    VelmarPlatform::Property<bool> editing{false};
    VelmarPlatform::Property<bool> saving{false};
    VelmarPlatform::Property<bool> conflict{false};
    VelmarPlatform::Property<std::optional<int>> line;
    VelmarPlatform::Property<std::optional<int>> column;
    VelmarPlatform::Property<VelmarCore::UUID> locationRequest{VelmarCore::UUID::random()};
    const std::shared_ptr<NotesPreviewPosition> position = std::make_shared<NotesPreviewPosition>();
    bool dirty() const { return text.get() != snapshot.get().body; }
};

// What a text hook asks the notes pane to open.
struct NotesTextHookRequest {
    std::filesystem::path url;
    bool editable = false;
    VelmarCore::VelmarProject project;
    std::vector<std::filesystem::path> editableRoots;
    std::optional<int> line;
    std::optional<int> column;
};

// The key event as the workspace hands it on, with whether its window has a
// sheet attached.
struct NotesKeyEvent {
    HotkeyKeyEvent event;
    bool sheetAttached = false;
};

class ProjectNotesModel {
public:
    struct Environment {
        // Without one, store calls and their results run inline and nothing
        // is delayed: no polling and no autosave (the text still goes to
        // drafts and is saved on request).
        VelmarPlatform::Executor* main = nullptr;
        // A new FIFO runner for each store (`makeSerialNotesRunner` in the
        // application); none runs the calls inline.
        std::function<NotesStoreRunner()> makeRunner;
        // The filter's background work; none runs it inline.
        NotesStoreRunner background;
        std::optional<std::filesystem::path> hookRecoveryDirectory;
        VelmarPlatform::WallClock clock;
        // The general pasteboard, as plain text.
        std::function<void(const std::string&)> copyToClipboard;
    };
    static constexpr double hookDraftDelay = 0.15;
    static constexpr double autosaveDelay = 0.7;
    static constexpr double pollInterval = 2;
    static constexpr std::size_t previewPositionLimit = 128;

    ProjectNotesModel();
    explicit ProjectNotesModel(Environment environment);
    virtual ~ProjectNotesModel();
    ProjectNotesModel(const ProjectNotesModel&) = delete;
    ProjectNotesModel& operator=(const ProjectNotesModel&) = delete;

    VelmarPlatform::Signal<std::string_view> changed;  // "project", "active"

    // The key bindings; the application assigns the workspace's store.
    HotkeyStore* hotkeys = nullptr;

    // Observed state.
    VelmarPlatform::Property<bool> loadIssuesExpanded{false};
    VelmarPlatform::Property<std::vector<VelmarNotes::ProjectNote>> notes;
    VelmarPlatform::Property<std::vector<VelmarNotes::ProjectNote>> filteredNotes;
    VelmarPlatform::Property<std::optional<VelmarNotes::ProjectNote>> selected;
    VelmarPlatform::Property<std::string> draftText;
    VelmarPlatform::Property<bool> loading{false};
    VelmarPlatform::Property<bool> saving{false};
    VelmarPlatform::Property<bool> conflict{false};
    // Notifies on every assignment.
    VelmarPlatform::Signal<> revisionsChanged;
    VelmarPlatform::Property<std::vector<std::string>> archivedTopics;
    VelmarPlatform::Property<std::vector<std::string>> documentationFolders{std::vector<std::string>{""}};
    VelmarPlatform::Property<std::vector<VelmarNotes::ProjectDocumentIssue>> loadIssues;
    VelmarPlatform::Property<VelmarCore::UUID> anchorRequest{VelmarCore::UUID::random()};
    VelmarPlatform::Property<bool> editing{false};
    VelmarPlatform::Property<bool> historyPresented{false};
    VelmarPlatform::Property<bool> creating{false};
    VelmarPlatform::Property<bool> deleting{false};
    VelmarPlatform::Property<bool> discardingDraft{false};
    VelmarPlatform::Property<std::optional<std::string>> errorKey;
    VelmarPlatform::Property<NotesFocus> focusRequest{NotesFocus::list};
    VelmarPlatform::Property<VelmarCore::UUID> focusToken{VelmarCore::UUID::random()};
    VelmarPlatform::Property<VelmarCore::UUID> hookSearchRequest{VelmarCore::UUID::random()};
    VelmarPlatform::Property<std::optional<VelmarCore::VelmarProject>> failedDraftProject;

    // Actions the view installs while it is shown.
    std::function<void()> keepMineAction;
    std::function<void()> openInEditorAction;
    std::function<void()> copyReferenceAction;

    const std::optional<VelmarCore::VelmarProject>& project() const { return project_; }
    bool active() const { return active_; }
    const std::vector<VelmarNotes::NoteRevision>& revisions() const { return revisions_; }
    const std::string& query() const { return query_; }
    const std::optional<VelmarNotes::ProjectDocumentSource>& sourceFilter() const { return sourceFilter_; }
    const std::optional<std::string>& selectedAnchor() const { return selectedAnchor_; }
    // Every assignment filters again, also of the same value.
    void setQuery(std::string query);
    void setSourceFilter(std::optional<VelmarNotes::ProjectDocumentSource> source);
    // Every assignment renews `anchorRequest`.
    void setSelectedAnchor(std::optional<std::string> anchor);

    bool dirty() const;
    bool shortcutsEnabled() const;

    // Lifecycle.
    void open(const VelmarCore::VelmarProject& project, bool preservingHookRequest);
    void select(const VelmarNotes::ProjectNote& note, bool preservingHookRequest);
    void close();
    void setActive(bool active);
    std::shared_ptr<NotesPreviewPosition> previewPosition(const VelmarNotes::ProjectNote& note);

    // Drafts: `done` gets true when every unsaved text was written.
    virtual void flush(std::function<void(bool)> done);

    // Loading.
    void reload(bool restoreDrafts);
    void invalidateReload();
    bool reloadRunning() const { return loadTask_ != nullptr; }

    // Editing.
    void changeText(std::string text);
    void saveNow(std::function<void()> done = {});
    static std::string key(const VelmarNotes::NotesError& error);

    // Commands. Folders are the path below "docs/" ("" for "docs/" itself).
    void create(std::string title, VelmarNotes::ProjectDocumentSource source, std::string folder);
    void keepBoth(std::string copyTitle);
    void useExternal();
    void deleteSelected();
    void togglePin();
    void showHistory(std::optional<std::string> fileName);
    void restore(const VelmarNotes::NoteRevision& revision, std::string title);
    // The folder of a document below "docs/"; "" for a note or docs/ itself.
    static std::string folder(std::string_view fileName);
    struct FilterInput;
    static constexpr std::size_t maximumTitleCharacters = 180;

    // Links and keys.
    void openDocument(std::string identifier, std::optional<std::string> anchor);
    void toggleEditing();
    virtual bool handleKey(const HotkeyKeyEvent& event) { return handleKey(NotesKeyEvent{event, false}); }
    bool handleKey(const NotesKeyEvent& event);

    // Text-hook documents. `done` gets true when the file is shown, false
    // when the request went stale (`isCurrent` answered no, or a newer
    // request came), or the failure of opening it.
    virtual void openTextHookFile(NotesTextHookRequest request, std::function<bool()> isCurrent,
                                  std::function<void(std::expected<bool, VelmarNotes::NotesError>)> done);
    const std::shared_ptr<NotesHookDocument>& hookDocument() const { return hookDocument_; }
    // Notifies on every assignment.
    VelmarPlatform::Signal<> hookDocumentChanged;
    void closeHookDocument();
    void changeHookText(std::string text);
    void saveHookDocument(std::function<void()> done = {});
    void reloadHookDocument(std::function<void()> done = {});
    void preserveHookDrafts();
    VelmarPlatform::Property<std::optional<int>> hookLine;
    VelmarPlatform::Property<std::optional<int>> hookColumn;
    VelmarPlatform::Property<std::optional<std::filesystem::path>> hookOriginalURL;
    VelmarPlatform::Property<VelmarCore::UUID> hookLocationRequest{VelmarCore::UUID::random()};

    // For tests: the store of the binding.
    VelmarNotes::ProjectDocumentsStore* store() const { return store_.get(); }
    bool polling() const { return pollTask_ != nullptr && !pollTask_->cancelled; }

private:
    struct Task {
        bool cancelled = false;
        VelmarPlatform::ExecutorHandle timer = 0;
        // Stops the store or filter work of the task at its next check.
        std::stop_source stop;
    };
    using TaskRef = std::shared_ptr<Task>;
    using Store = VelmarNotes::ProjectDocumentsStore;
    struct Binding {
        std::shared_ptr<Store> store;
        NotesStoreRunner runner;
    };
    struct FailedDraft {
        Binding binding;
        VelmarNotes::NoteDraft draft;
        VelmarCore::VelmarProject project;
    };

    // Runs `call` on the binding's runner and hands its result to `then` on
    // the main thread while the model lives.
    template <typename Call, typename Then>
    void onStore(const Binding& binding, Call call, Then then);
    template <typename Call, typename Then>
    void onRunner(const NotesStoreRunner& runner, Call call, Then then);
    void post(std::function<void()> work);
    VelmarPlatform::ExecutorHandle after(double seconds, std::function<void()> work);
    void cancel(TaskRef& task);
    VelmarCore::Date now() const;
    VelmarNotes::NoteDraft draftOfEditor() const;
    std::optional<Binding> binding() const;

    void setProject(std::optional<VelmarCore::VelmarProject> project);
    void setHookDocument(std::shared_ptr<NotesHookDocument> document);
    void preserveHookDraft(const std::shared_ptr<NotesHookDocument>& document);
    // Runs the pending draft write of a hook document now instead of after
    // its delay, so that what is queued after it comes after it.
    void runPendingHookDraft(const std::filesystem::path& url);
    void whenLoaded(std::function<void()> then);
    void flushHookDocuments(std::shared_ptr<std::vector<std::shared_ptr<NotesHookDocument>>> documents, std::size_t index,
                            std::function<void(bool)> done);
    template <typename Call, typename Then>
    void onHookStore(const std::shared_ptr<NotesHookDocument>& document, Call call, Then then);
    void setRevisions(std::vector<VelmarNotes::NoteRevision> revisions);
    void preserveDraft();
    void startPolling();
    void pollTick(std::weak_ptr<Task> task);
    void filter();
    void applyFilter(std::vector<VelmarNotes::ProjectNote> result);
    void scheduleSave();
    void load(TaskRef task, bool restoreDrafts, VelmarCore::UUID token, VelmarCore::UUID epoch);
    void recordChanges(TaskRef task, VelmarCore::UUID token, VelmarCore::UUID epoch,
                       std::shared_ptr<VelmarNotes::ProjectDocumentsSnapshot> snapshot,
                       std::shared_ptr<std::vector<VelmarNotes::ProjectNote>> previous, std::size_t index,
                       std::shared_ptr<const VelmarNotes::ProjectDocumentsSnapshot> summary);
    void applySnapshot(VelmarNotes::ProjectDocumentsSnapshot snapshot,
                       std::shared_ptr<const VelmarNotes::ProjectDocumentsSnapshot> summary);
    // The selection and the restored drafts, after the list was read.
    void followSnapshot();
    void finishLoad(VelmarCore::UUID token, VelmarCore::UUID epoch);
    void flushFailedDrafts(std::shared_ptr<std::vector<VelmarCore::UUID>> ids, std::size_t index,
                           std::function<void(bool)> done);
    void flushEditor(std::function<void(bool)> done);
    void flushNotes(std::function<void(bool)> done);
    void afterPendingDrafts(std::function<void()> then);
    void fail(const VelmarNotes::NotesError& error);
    void appendAndSelect(const VelmarNotes::ProjectNote& note);
    bool matches(HotkeyAction action, const HotkeyKeyEvent& event) const;
    bool tokenIs(const VelmarCore::UUID& token) const { return token == token_; }

    Environment env_;
    std::weak_ptr<bool> aliveWeak() const { return alive_; }
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::optional<VelmarCore::VelmarProject> project_;
    bool active_ = false;
    std::vector<VelmarNotes::NoteRevision> revisions_;
    std::string query_;
    std::optional<VelmarNotes::ProjectDocumentSource> sourceFilter_;
    std::optional<std::string> selectedAnchor_;
    VelmarCore::UUID hookNavigation_ = VelmarCore::UUID::random();

    std::shared_ptr<Store> store_;
    NotesStoreRunner runner_;
    VelmarCore::UUID token_ = VelmarCore::UUID::random();
    TaskRef loadTask_;
    TaskRef saveTask_;
    TaskRef pollTask_;
    TaskRef filterTask_;
    std::map<std::string, VelmarNotes::NoteDraft> restoredDrafts_;
    VelmarCore::UUID reloadEpoch_ = VelmarCore::UUID::random();
    // Draft writes in flight, and the waiters of `flush` for them.
    std::map<VelmarCore::UUID, int> pendingDraftWrites_;
    std::vector<std::function<void()>> pendingDraftWaiters_;
    std::map<VelmarCore::UUID, FailedDraft> failedDraftWrites_;
    std::optional<VelmarCore::UUID> savingOperation_;
    std::map<std::string, std::shared_ptr<NotesPreviewPosition>> previewPositions_;
    std::shared_ptr<NotesHookDocument> hookDocument_;
    std::map<std::filesystem::path, std::shared_ptr<NotesHookDocument>> hookDocuments_;
    struct HookDraftWrite {
        TaskRef task;
        std::function<void()> fire;  // the write itself, once
    };
    std::map<std::filesystem::path, HookDraftWrite> hookDraftWrites_;
    std::vector<std::function<void()>> loadWaiters_;
    // `notes` as the filter's background work reads it, made once per change.
    std::shared_ptr<FilterInput> sharedNotes_;
    // The last snapshot applied, without the documents' bodies: a poll that
    // reads the same again is compared on the worker and leaves the list,
    // the folders, the issues and the filter as they are.
    std::shared_ptr<const VelmarNotes::ProjectDocumentsSnapshot> appliedSummary_;
    VelmarPlatform::Connection notesChanged_;
    std::vector<std::string> previewPositionOrder_;
};

}  // namespace Velmarix
