#pragma once
// The project editor's one model, on the main thread: the sessions of the
// projects shown in the editor with their documents, and every operation
// that opens, polls, saves, closes and keeps them. The web editor is reached
// only through the bridge; until its page exists the bridge is never ready,
// and every disk operation works all the same.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarEditor/EditorFailure.h"
#include "VelmarEditor/EditorRecovery.h"
#include "VelmarEditor/EditorTextWorker.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Editor/EditorBridging.h"
#include "Velmarix/Editor/EditorCompletion.h"
#include "Velmarix/Editor/EditorDocument.h"
#include "Velmarix/Hotkeys/WorkspaceKeyEvent.h"

namespace Velmarix {

class HotkeyStore;

using EditorFailure = VelmarEditor::EditorFailure;
class WorkspaceFocus;
class EditorSerialWorker;

// Restoring would pass the limits of open documents or text.
enum class EditorRestoreFailure { capacity };

class ProjectEditorModel : public std::enable_shared_from_this<ProjectEditorModel> {
public:
    static constexpr std::size_t maximumDocuments = 24;
    static constexpr std::size_t maximumTextBytes = 67'108'864;
    static constexpr double pollInterval = 2.0;
    static constexpr double recoveryDelay = 0.5;
    static constexpr double barrierTimeout = 3.0;

    using IsCurrent = std::function<bool()>;

    struct Dependencies {
        // None: nothing is kept between runs.
        std::shared_ptr<VelmarEditor::EditorRecovery> recovery;
        // None: work runs at once on the caller's thread and nothing waits
        // for time (no polling, no delayed recovery writes).
        VelmarPlatform::Executor* main = nullptr;
        // Where waiting work runs; none: a serial worker per service.
        RunWaitingWork background;
        std::shared_ptr<EditorBridging> bridge;
        HotkeyStore* hotkeys = nullptr;
        WorkspaceFocus* focus = nullptr;
    };

    // A model that keeps nothing and waits for nothing.
    ProjectEditorModel();
    explicit ProjectEditorModel(Dependencies dependencies);
    virtual ~ProjectEditorModel();
    ProjectEditorModel(const ProjectEditorModel&) = delete;
    ProjectEditorModel& operator=(const ProjectEditorModel&) = delete;

    // "project", "active", "current", "hotkeys", "pendingClose" (these two on
    // every write) and every other observed field by its name.
    VelmarPlatform::Signal<std::string_view> changed;

    // The observed fields.
    HotkeyStore* hotkeys = nullptr;
    void setHotkeys(HotkeyStore* store);
    const std::shared_ptr<EditorProjectSession>& current() const { return current_; }
    const std::string& query() const { return query_; }
    // Every assignment, also of the same text, searches again.
    void setQuery(std::string query);
    VelmarPlatform::Property<std::vector<VelmarEditor::EditorFileEntry>> results;
    VelmarPlatform::Property<bool> searchPresented{false};
    VelmarPlatform::Property<std::int64_t> searchSelection{0};
    VelmarPlatform::Property<bool> sidebarVisible{true};
    VelmarPlatform::Property<bool> comparing{false};
    VelmarPlatform::Property<bool> discardingExternal{false};
    const std::shared_ptr<EditorDocument>& pendingClose() const { return pendingClose_; }
    void setPendingClose(std::shared_ptr<EditorDocument> document);
    VelmarPlatform::Property<std::optional<std::string>> errorKey;
    VelmarPlatform::Property<bool> loading{false};
    VelmarPlatform::Property<bool> saving{false};
    bool active() const { return active_; }
    // Each new value moves the keyboard into the web editor.
    VelmarPlatform::Property<VelmarCore::UUID> focusToken{VelmarCore::UUID::random()};
    // Each new value moves the keyboard into the file tree.
    VelmarPlatform::Property<VelmarCore::UUID> treeFocus{VelmarCore::UUID::random()};
    VelmarPlatform::Property<std::optional<std::string>> revealedPath;
    VelmarPlatform::Property<std::optional<std::filesystem::path>> revealedURL;

    EditorBridging& bridge() const { return *bridge_; }
    // Asked whether a key's window has a sheet attached.
    void setFocus(WorkspaceFocus* focus) { deps_.focus = focus; }
    const std::map<std::string, std::shared_ptr<EditorProjectSession>>& sessions() const { return sessions_; }

    // Derived.
    std::optional<VelmarCore::VelmarProject> project() const;
    bool shortcutsEnabled() const;

    // Rendering and the page's messages.
    std::optional<VelmarCore::JSON> renderConfiguration(std::string_view language) const;
    std::string renderKey() const;
    void receive(const VelmarCore::JSON& message);

    // Opening.
    void open(const VelmarCore::VelmarProject& project, const std::optional<std::string>& path,
              bool preservingHookRequest, IsCurrent isCurrent = {});
    void refreshIndex(std::shared_ptr<EditorProjectSession> session, IsCurrent isCurrent, std::function<void()> done);
    void openFile(const std::string& path, bool preservingHookRequest, IsCurrent isCurrent,
                  std::function<void()> done = {});
    static std::string key(const VelmarEditor::EditorError& error);
    // Resolves once the latest opening has ended.
    std::shared_ptr<EditorCompletion> opening() const { return opening_; }

    // A file or folder named in terminal text: true when shown, false when
    // the request went stale.
    virtual void revealTextHookFile(const std::filesystem::path& url, const VelmarCore::VelmarProject& project,
                                    std::optional<std::int64_t> line, std::optional<std::int64_t> column,
                                    IsCurrent isCurrent, std::function<void(VelmarEditor::EditorResult<bool>)> done);

    // Activity and polling.
    void setActive(bool active);
    void refreshExternal(std::function<void()> done);

    // Search and tree.
    void showSearch();
    void updateResults();
    void toggleFolder(const std::string& path);
    std::vector<VelmarEditor::EditorFileEntry> visibleEntries() const;
    std::shared_ptr<EditorCompletion> searching() const { return searching_; }

    // Saving, conflicts and closing.
    void save(std::function<void()> done = {});
    void resolve(bool useDisk);
    void requestClose(std::shared_ptr<EditorDocument> document);
    void closeDocument(const std::shared_ptr<EditorDocument>& document);
    void saveAndClose(std::function<void()> done = {});
    void cycleFile(bool forward);

    // Recovery.
    void scheduleRecovery();
    void persist(std::function<void(VelmarEditor::EditorResult<void>)> done);
    virtual void flush(std::function<void(bool)> done);

    // Keys.
    virtual bool handleKey(const WorkspaceKeyEvent& event);

private:
    struct Tasks;
    struct RestoreRun;
    struct PollRun;
    struct PersistRun;

    void post(std::function<void()> work);
    VelmarPlatform::ExecutorHandle after(double seconds, std::function<void()> work);
    void cancel(VelmarPlatform::ExecutorHandle handle);
    // Waiting work on `run`, its result back on the main thread while the model lives.
    template <typename Result>
    void await(const RunWaitingWork& run, std::function<Result()> work, std::function<void(Result)> apply);
    // The flush barrier: the bridge's barrier within its time-out, then the
    // pending edits. `whileBusy` (a save): the time-out counts from the
    // page's last message, so a page still working through typed keys is
    // waited for.
    struct BarrierWait;
    void barrier(std::function<void(bool)> done, bool whileBusy = false);
    void armBarrier(const std::shared_ptr<BarrierWait>& wait);
    void finishBarrier(const std::shared_ptr<BarrierWait>& wait, bool ok);
    void afterPendingEdits(std::function<void()> next);

    std::shared_ptr<EditorProjectSession> sessionFor(const VelmarCore::VelmarProject& project);
    void setCurrent(std::shared_ptr<EditorProjectSession> session);
    void restore(std::shared_ptr<EditorProjectSession> session, IsCurrent isCurrent,
                 std::function<void(std::optional<VelmarEditor::EditorError>, bool capacity, bool refused)> done);
    void restoreNext(std::shared_ptr<RestoreRun> run);
    void pollNext(std::shared_ptr<PollRun> run);
    void persistNext(std::shared_ptr<PersistRun> run);
    void selectFile(const std::string& path);
    std::shared_ptr<EditorDocument> findDocument(const std::string& id) const;
    std::size_t openDocuments() const;
    std::size_t openTextBytes() const;
    void pollLoop(std::uint64_t loop);
    void applyChanges(const std::shared_ptr<EditorDocument>& document, std::vector<VelmarEditor::EditorChange> changes);

    Dependencies deps_;
    std::shared_ptr<EditorBridging> bridge_;
    std::shared_ptr<VelmarEditor::EditorTextWorker> worker_;
    std::unique_ptr<Tasks> tasks_;
    std::shared_ptr<EditorProjectSession> current_;
    std::string query_;
    std::shared_ptr<EditorDocument> pendingClose_;
    bool active_ = false;
    VelmarCore::UUID revealRequest_ = VelmarCore::UUID::random();
    std::map<std::string, std::shared_ptr<EditorProjectSession>> sessions_;
    VelmarCore::UUID navigation_ = VelmarCore::UUID::random();
    VelmarCore::UUID fileNavigation_ = VelmarCore::UUID::random();
    std::shared_ptr<EditorCompletion> opening_;
    std::shared_ptr<EditorCompletion> persistenceWrite_;
    std::shared_ptr<EditorCompletion> pendingEdits_;
    VelmarPlatform::ExecutorHandle recoveryTask_ = 0;
    std::uint64_t recoveryGeneration_ = 0;
    // Every message received from the page: its sign of progress.
    std::uint64_t pageMessages_ = 0;
    std::uint64_t pollingLoop_ = 0;
    VelmarPlatform::ExecutorHandle pollingWait_ = 0;
    std::shared_ptr<EditorCompletion> searching_;
    std::uint64_t searchGeneration_ = 0;
    bool pollingBusy_ = false;
    bool recoveryRefusedShown_ = false;
};

}  // namespace Velmarix
