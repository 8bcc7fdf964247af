#pragma once
// The command palette's state and keyboard logic: the page shown, the
// query, the selected row, the way back, and the handoff of the keyboard
// from the panes to the search field without losing keys typed meanwhile.
// Rows are computed from the workspace when they are needed, and kept only
// while nothing they were made from has changed.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/PersonaTheme.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/CommandPalette/DiagnosticRecording.h"
#include "Velmarix/CommandPalette/PaletteDiagnostics.h"
#include "Velmarix/CommandPalette/PaletteWorkspace.h"
#include "Velmarix/Hotkeys/WorkspaceKeyEvent.h"

namespace Velmarix {

class CommandPaletteModel : public std::enable_shared_from_this<CommandPaletteModel> {
public:
    using UUID = VelmarCore::UUID;
    using Setup = VelmarOnboarding::OnboardingModel;

    enum class Page { search, project, agents, terminate, confirm, resource };

    struct Action {
        enum class Kind {
            project, openProject, start, agents, terminate, configureAgent, notes, editor, startTerminal, resource,
            showProject, createPersona, persona, open, restart, confirm, kill, deletePersona, checkForUpdates, back,
        };
        Kind kind = Kind::back;
        std::optional<UUID> project;
        std::optional<UUID> target;  // a session or a persona
        bool operator==(const Action&) const = default;
        // The kind of the same name, without the identifiers.
        PaletteDiagnosticActionKind diagnosticKind() const;
    };

    struct Entry {
        std::string id;
        std::string title;
        std::string detail;
        std::string icon;
        Action action;
        std::optional<std::string> projectColor;
        std::optional<std::string> agentColor;
        std::optional<VelmarCore::AgentStatus> agentStatus;
        std::optional<VelmarCore::PersonaTheme> personaTheme;
        bool inactivePersona = false;
        bool isTerminal = false;
        int depth = 0;
        std::optional<Action> contextAction;
        bool directMatch = true;
        bool operator==(const Entry&) const = default;
    };

    // Rows as `entries` lists them, most of them shared with a list kept for
    // the same facts rather than copied.
    class EntryList {
    public:
        std::size_t size() const { return rows_.size(); }
        bool empty() const { return rows_.empty(); }
        const Entry& operator[](std::size_t i) const { return *rows_[i]; }
        // The same row as the other list's at `j` (its id at least).
        bool sameID(std::size_t i, const EntryList& other, std::size_t j) const {
            return rows_[i] == other.rows_[j] || rows_[i]->id == other.rows_[j]->id;
        }
        std::vector<Entry> copy() const;

    private:
        friend class CommandPaletteModel;
        std::shared_ptr<const std::vector<Entry>> kept_;
        std::deque<Entry> own_;  // rows of this list alone
        std::vector<const Entry*> rows_;
        std::vector<std::uint32_t> sources_;  // search rows: the place in the kept list
    };

    struct TextRange {
        int location = 0;
        int length = 0;
        bool operator==(const TextRange&) const = default;
    };

    struct HistoryRecord {
        Page page = Page::search;
        std::string query;
        int selected = 0;
        std::optional<UUID> projectID;
        std::optional<UUID> sessionID;
    };

    // An empty clock reads the system's uptime.
    explicit CommandPaletteModel(std::shared_ptr<DiagnosticRecording> recording = nullptr,
                                 std::function<double()> uptime = {});

    // Names the field that changed: "presented", "query", "selected", "page",
    // "projectID", "sessionID", "busy", "errorKey", "history", "inputFocusRequest".
    VelmarPlatform::Signal<std::string_view> changed;

    bool presented() const { return presented_; }
    bool busy() const { return busy_; }
    const std::string& query() const { return query_; }
    int selected() const { return selected_; }
    Page page() const { return page_; }
    const std::optional<UUID>& projectID() const { return projectID_; }
    const std::optional<UUID>& sessionID() const { return sessionID_; }
    const std::optional<std::string>& errorKey() const { return errorKey_; }
    const UUID& inputFocusRequest() const { return inputFocusRequest_; }
    const std::optional<UUID>& pendingInputFocus() const { return pendingInputFocus_; }
    TextRange bufferedSelection() const { return bufferedSelection_; }
    const std::vector<HistoryRecord>& history() const { return history_; }
    bool optionArmed() const { return optionArmed_; }
    const std::shared_ptr<DiagnosticRecording>& extendedRecording() const { return recording_; }
    PaletteDiagnosticRecorder& diagnosticRecorder() { return recorder_; }
    const PaletteDiagnosticRecorder& diagnosticRecorder() const { return recorder_; }

    // Appends to the trail with the palette's state of this moment.
    void recordDiagnosticEvent(PaletteDiagnosticEvent::Kind kind,
                               std::optional<PaletteDiagnosticActionKind> actionKind = std::nullopt);
    // Starts the extended recording with this palette's state as its samples;
    // the palette and the workspace are held weakly.
    void startExtendedRecording(std::weak_ptr<const PaletteWorkspace> workspace, const Setup* setup);
    // The whole state for the support report; changes nothing.
    PaletteDiagnosticSnapshot diagnosticSnapshot(const PaletteWorkspace& workspace, const Setup* setup) const;

    void setPresented(bool presented);
    void setBusy(bool busy);
    // A typed edit of the search field.
    void setQuery(std::string query);
    void setSelected(int selected);
    // Hides unless busy, without giving the keyboard back (the workspace does).
    void dismiss();

    // The window and the search field; held weakly.
    void setInputSurface(std::weak_ptr<PaletteInputSurface> surface) { surface_ = std::move(surface); }

    void toggle(PaletteWorkspace& workspace, const Setup* setup);
    bool handle(const WorkspaceKeyEvent& event, PaletteWorkspace& workspace, const Setup* setup);
    // Hides unless busy and gives the keyboard back to the selected tab.
    void dismiss(PaletteWorkspace& workspace);
    void back(PaletteWorkspace& workspace);
    void showActions(PaletteWorkspace& workspace, const Setup* setup);
    int preferredSelection(PaletteWorkspace& workspace, const Setup* setup) const;
    void execute(const Action& action, PaletteWorkspace& workspace, const Setup* setup);
    std::vector<Entry> entries(const PaletteWorkspace& workspace, const Setup* setup) const;
    // The same rows without a copy: kept while the page, the query, the
    // context and the workspace's facts stay as they were, so the key, the
    // selection and the view share one computation.
    std::shared_ptr<const EntryList> sharedEntries(const PaletteWorkspace& workspace, const Setup* setup) const;

    // Called by the search field on every update and when it enters a window.
    void registerSearchField(const UUID& request);
    // The registered field was taken down.
    void unregisterSearchField(const UUID& request);
    bool searchOwnsKeyboard() const;

private:
    void setQueryValue(std::string query);
    void setPage(Page page);
    void setProjectID(std::optional<UUID> id);
    void setSessionID(std::optional<UUID> id);
    void setErrorKey(std::optional<std::string> key);
    void rememberPage();
    void traceEvent(DiagnosticTraceEvent::Kind kind);
    void beginInputHandoff();
    bool bufferInput(const WorkspaceKeyEvent& event, PaletteWorkspace& workspace, const Setup* setup);
    void completeHandoff(const UUID& request);
    std::shared_ptr<PaletteInputSurface> surface() const { return surface_.lock(); }
    // `entries` without the search page (that is `searchRows`).
    std::vector<Entry> pageRows(const PaletteWorkspace& workspace, const Setup* setup) const;

    // Texts in a comparison form, kept by their source text between calls,
    // so that a key folds only the texts it has not met before.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    struct FormCache {
        std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> forms;
        std::size_t used = 0;  // lookups since the last `prepare`
        const void* owner = nullptr;
        std::string locale;
        // Drops every form when `owner` or `locale` differ, or when far more
        // forms are held than the last call used.
        void prepare(const void* owner, std::string_view locale = {});
        template <typename Fold>
        const std::string& of(std::string_view text, Fold&& fold) {
            ++used;
            if (const auto it = forms.find(text); it != forms.end()) return it->second;
            return forms.emplace(std::string(text), fold(text)).first->second;
        }
    };
    // The search forms of each project's texts, by the project's place in
    // the workspace's list; a form is kept while its source text is unchanged.
    struct SearchForm {
        std::optional<std::string> source;
        std::string form;
        template <typename Fold>
        const std::string& of(const std::string& text, Fold&& fold) {
            if (!source || *source != text) {
                form = fold(text);
                source = text;
            }
            return form;
        }
    };
    struct ProjectForms {
        SearchForm name, abbreviation, root;
        std::vector<SearchForm> sessions;  // by the session's place in the project
        std::vector<SearchForm> personas;
    };
    mutable std::vector<ProjectForms> searchForms_;
    mutable const void* searchFormsOwner_ = nullptr;

    // The search page for an empty query, made once for the same facts: a
    // query only picks rows from it, since neither a row nor the order of a
    // project's rows depends on the query (a project's row only says
    // whether the project matched).
    struct SearchBlock {
        std::size_t first = 0;  // the project's row in `all`, its rows after it
        std::size_t count = 0;  // the rows after it
        std::string name, abbreviation, root;
        ProjectForms* forms = nullptr;
    };
    struct PreparedSearch {
        std::optional<PaletteWorkspace::FactsRevision> facts;
        const Setup* setup = nullptr;
        int language = -1;
        bool updates = false;
        std::shared_ptr<const std::vector<Entry>> all;  // with the update row last, when there is one
        std::shared_ptr<const EntryList> everything;    // all of `all`, for a query without words
        std::vector<SearchBlock> blocks;
        std::vector<SearchForm*> rowForms;  // by row of `all`; none for project and update rows
        std::vector<const std::string*> titleForms;  // by row of `all`, into `titleForms_`, made when asked
        // The last query's words and the blocks it listed: a query whose
        // words each hold one of these lists no other block.
        std::vector<std::string> words;
        std::vector<std::size_t> listed;
    };
    void prepareSearch(const PaletteWorkspace& workspace, const Setup* setup) const;
    std::shared_ptr<const EntryList> searchRows(const PaletteWorkspace& workspace, const Setup* setup) const;
    // The comparison form of the kept list's title at `source`, made once
    // for the same facts (`preferredSelection`).
    const std::string& titleForm(std::uint32_t source) const;
    // Drops the title forms when the locale they were made in changed.
    void keepTitleLocale() const;
    mutable PreparedSearch prepared_;

    // The rows of the last call, for the same page, query, context and facts.
    struct RowsKey {
        PaletteWorkspace::FactsRevision facts;
        const Setup* setup = nullptr;
        int language = -1;
        bool updates = false;
        Page page = Page::search;
        std::string query;
        std::optional<UUID> projectID, sessionID;
        bool operator==(const RowsKey&) const = default;
    };
    mutable std::optional<RowsKey> rowsKey_;
    mutable std::shared_ptr<const EntryList> rows_;
    mutable FormCache titleForms_;

    bool presented_ = false;
    std::vector<HistoryRecord> history_;
    bool optionArmed_ = false;
    std::string query_;
    int selected_ = 0;
    Page page_ = Page::search;
    std::optional<UUID> projectID_;
    std::optional<UUID> sessionID_;
    bool busy_ = false;
    std::optional<std::string> errorKey_;
    UUID inputFocusRequest_;
    std::optional<UUID> registeredField_;
    std::optional<UUID> pendingInputFocus_;
    TextRange bufferedSelection_;
    bool editingBufferedInput_ = false;
    std::shared_ptr<DiagnosticRecording> recording_;
    PaletteDiagnosticRecorder recorder_;
    std::weak_ptr<PaletteInputSurface> surface_;
};

}  // namespace Velmarix
