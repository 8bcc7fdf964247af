/*
 * Runs a keyboard-driven command palette: it turns a workspace's projects, sessions and personas
 * into rows, filters them by the query, and carries out the chosen row. Keys enter through handle,
 * which edits the query while the search field lacks the keyboard, moves the selection or calls
 * execute; execute opens another page or closes the palette and calls the workspace. Rows come
 * from sharedEntries, which reuses the last list while its key holds; the search page draws on a
 * table built by prepareSearch and kept across queries. State changes go through setters that emit
 * a change signal and, for some fields, record diagnostics, so the order of setter calls matters.
 * Giving the keyboard to the search field is a handshake on a request id: opening or changing page
 * issues a new id, and a registration under an older one is ignored.
 */
#include "Velmarix/CommandPalette/CommandPaletteModel.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <map>
#include <unordered_map>

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"

namespace Velmarix {

namespace {

constexpr std::uint64_t shiftFlag = 0x20000;
constexpr std::uint64_t controlFlag = 0x40000;
constexpr std::uint64_t optionFlag = 0x80000;
constexpr std::uint64_t commandFlag = 0x100000;
// Event flags are cut down to these four bits before they are compared, so an unrelated bit in the
// flags cannot spoil a test such as "Option and nothing else".
constexpr std::uint64_t modifierMask = shiftFlag | controlFlag | optionFlag | commandFlag;

using Kind = CommandPaletteModel::Action::Kind;
using Action = CommandPaletteModel::Action;
using Entry = CommandPaletteModel::Entry;
using VelmarCore::AgentSession;
using VelmarCore::VelmarProject;

// Selections, carets and lengths in this model count UTF-16 units, so text is converted here
// before any position is applied to it.
icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Counts UTF-16 units, not characters or bytes: a character outside the basic plane, such as most
// emoji, counts as 2.
int utf16Length(std::string_view text) { return utf16(text).length(); }

// The grapheme cluster holding `position`, as [start, end).
std::pair<int, int> clusterAt(const icu::UnicodeString& text, int position) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the cluster shrinks to a single unit, clipped to the end of the
    // text.
    if (U_FAILURE(status) || !it) return {position, std::min(position + 1, text.length())};
    it->setText(text);
    // The order of the two calls matters: following finds the first boundary after the position,
    // and previous steps back from there to the cluster's start. For "e", a combining accent and
    // "x", position 1 gives end 2 and then start 0, so the accent is never split from its letter.
    const int end = it->following(position);
    const int start = it->previous();
    return {start, end == icu::BreakIterator::DONE ? text.length() : end};
}

// Splits on Unicode white space. Runs of blanks and blanks at either end give no empty words, so "
// foo  bar " yields "foo" and "bar", and a blank query yields no words at all.
std::vector<std::string> tokens(const std::string& folded) {
    std::vector<std::string> out;
    const icu::UnicodeString text = utf16(folded);
    icu::UnicodeString current;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (u_isUWhiteSpace(c)) {
            if (!current.isEmpty()) out.push_back(utf8(current));
            current.remove();
        } else {
            current.append(c);
        }
        // Steps over a whole code point, one or two units, so a surrogate pair is not read a
        // second time from its middle.
        i += U16_LENGTH(c);
    }
    if (!current.isEmpty()) out.push_back(utf8(current));
    return out;
}

// Tests texts against a query split into folded words. A text matches when it contains every word,
// in any order and anywhere inside it, so "bar fo" matches "foo bar". It keeps a reference to the
// workspace for folding and must not outlive it.
class Matcher {
public:
    Matcher(const PaletteWorkspace& workspace, const std::string& query)
        : workspace_(workspace), words_(tokens(workspace.foldForSearch(query))) {}
    bool any() const { return !words_.empty(); }
    const std::vector<std::string>& words() const { return words_; }
    bool operator()(const std::string& text) const {
        // A query without words admits everything, and the text is not even folded.
        if (words_.empty()) return true;
        const std::string folded = workspace_.foldForSearch(text);
        return std::all_of(words_.begin(), words_.end(),
                           [&](const std::string& w) { return folded.find(w) != std::string::npos; });
    }
    // The same test over texts folded beforehand, each standing for one
    // space-joined part: a word holds no space, so it can only lie within a
    // part, and folding keeps the spaces between parts.
    bool folded(std::initializer_list<const std::string*> parts) const {
        // Different words may be found in different parts: with the parts "build agent" and
        // "atlas", the query "atlas build" matches although neither part holds both words. The
        // parts must already be folded, since the words are.
        return std::all_of(words_.begin(), words_.end(), [&](const std::string& w) {
            return std::any_of(parts.begin(), parts.end(),
                               [&](const std::string* part) { return part->find(w) != std::string::npos; });
        });
    }

private:
    const PaletteWorkspace& workspace_;
    std::vector<std::string> words_;
};

// Without a setup the key itself becomes the text, so rows can still be built and matched.
std::string text(const VelmarOnboarding::OnboardingModel* setup, std::string_view key) {
    return setup ? setup->text(key) : std::string(key);
}

std::string text(const VelmarOnboarding::OnboardingModel* setup, std::string_view key, const std::string& argument) {
    return setup ? setup->text(key, argument) : std::string(key);
}

// Hands back the project by value, so the caller keeps a usable project while later workspace
// calls change the list it came from. A missing id and an id that is no longer listed both give an
// empty result.
std::optional<VelmarProject> findProject(const PaletteWorkspace& workspace, const std::optional<VelmarCore::UUID>& id) {
    if (!id) return std::nullopt;
    for (const auto& p : workspace.projects())
        if (p.id() == *id) return p;
    return std::nullopt;
}

// A session counts as running when its tmux name is in the workspace's active set for the project;
// a project without an entry there has nothing running.
bool running(const PaletteWorkspace& workspace, const VelmarProject& project, const AgentSession& session) {
    const auto& active = workspace.active();
    const auto it = active.find(project.id());
    return it != active.end() && it->second.contains(session.tmuxName());
}

bool isTerminal(const AgentSession& session) {
    // A session that carries no kind is not treated as a terminal.
    return session.kind() && *session.kind() == VelmarCore::ProjectSessionKind::terminal;
}

std::vector<const AgentSession*> liveSessions(const PaletteWorkspace& workspace, const VelmarProject& project) {
    // A project marked unavailable shows no live sessions, whatever the workspace would list for
    // it. The returned pointers are borrowed, so they must not be kept beyond a change to the
    // projects.
    if (workspace.unavailable().contains(project.id())) return {};
    return workspace.overviewSessions(project);
}

// Same rule as above, for a caller that has already read the project's resource order and passes
// it on so that it is not worked out twice.
std::vector<const AgentSession*> liveSessions(const PaletteWorkspace& workspace, const VelmarProject& project,
                                              const std::vector<VelmarCore::UUID>& resources) {
    if (workspace.unavailable().contains(project.id())) return {};
    return workspace.overviewSessions(project, resources);
}

// `uuidString` written at once: the search page names thousands of rows by it.
std::string idText(const VelmarCore::UUID& id, std::string_view prefix = {}) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // The string starts out as all dashes, so skipping a place leaves a dash there. The 36 places
    // are 32 hex digits and 4 dashes: before byte 4 the index moves from 8 to 9, which leaves the
    // first dash at 8. A prefix shifts all of this by its own length.
    std::string out(prefix.size() + 36, '-');
    prefix.copy(out.data(), prefix.size());
    std::size_t at = prefix.size();
    const auto& bytes = id.bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        out[at++] = digits[bytes[i] >> 4];
        out[at++] = digits[bytes[i] & 0xF];
    }
    return out;
}

// The project's persona behind a session, without copying it.
const VelmarCore::Persona* personaOf(const VelmarProject& project, const AgentSession& session) {
    // The result points into the project's own list and is good only as long as that list is
    // unchanged. It is null both for a session without a persona and for one whose persona is no
    // longer in the project.
    if (!session.personaID()) return nullptr;
    for (const auto& persona : project.personas)
        if (persona.id() == *session.personaID()) return &persona;
    return nullptr;
}

// The statuses of one project's sessions, or none.
const PaletteWorkspace::Statuses* statusesOf(const PaletteWorkspace& workspace, const VelmarProject& project) {
    // Looked up once per project, so that building many rows costs only one lookup by session name
    // each.
    const auto& statuses = workspace.statuses();
    const auto p = statuses.find(project.id());
    return p == statuses.end() ? nullptr : &p->second;
}

VelmarCore::AgentStatus statusIn(const PaletteWorkspace::Statuses* statuses, const AgentSession& session) {
    // A project without statuses and a session without an entry both read as unknown, so callers
    // need no check of their own.
    if (!statuses) return VelmarCore::AgentStatus::unknown;
    const auto s = statuses->find(session.tmuxName());
    return s == statuses->end() ? VelmarCore::AgentStatus::unknown : s->second;
}

// Fills what the session rows of all pages share and leaves detail and depth to the caller. The
// main action opens the session, while contextAction leads to its resource page and is what
// showActions runs.
Entry sessionRow(const VelmarProject& project, const AgentSession& session, std::string title,
                 const PaletteWorkspace::Statuses* statuses) {
    Entry e;
    e.id = idText(session.id());
    e.title = std::move(title);
    e.icon = "terminal";
    e.action = {Kind::open, project.id(), session.id()};
    e.contextAction = Action{Kind::resource, project.id(), session.id()};
    e.agentColor = project.colorHex();
    e.agentStatus = statusIn(statuses, session);
    if (const auto* persona = personaOf(project, session)) e.personaTheme = persona->theme();
    e.isTerminal = isTerminal(session);
    return e;
}

// Looks up the title and the statuses itself, which suits the short project pages; the search
// table calls the other overload with statuses fetched once per project.
Entry sessionRow(const PaletteWorkspace& workspace, const VelmarProject& project, const AgentSession& session) {
    return sessionRow(project, session, project.agentName(session), statusesOf(workspace, project));
}

// The form in which `localizedCaseInsensitiveEquals` compares two texts:
// equal forms, equal texts.
std::string caseInsensitiveForm(std::string_view text) {
    // Decomposes before and after the case steps, since changing case can yield characters that
    // are not in decomposed form. A precomposed "É" and a plain "e" with a combining accent thus
    // end up equal. The result depends on the default locale, which is why keepTitleLocale drops
    // the stored forms when that changes.
    icu::UnicodeString u = utf16(VelmarCore::canonicalDecomposition(text));
    u.toLower(icu::Locale::getDefault());
    u.foldCase();
    return VelmarCore::canonicalDecomposition(utf8(u));
}

}  // namespace

// The recording may be null, and each use of it checks for that. The request id starts out random,
// so no field can match it before a handoff has announced one.
CommandPaletteModel::CommandPaletteModel(std::shared_ptr<DiagnosticRecording> recording,
                                         std::function<double()> uptime)
    : inputFocusRequest_(UUID::random()), recording_(std::move(recording)), recorder_(std::move(uptime)) {}

// ---- observed fields ----------------------------------------------------------------------------

void CommandPaletteModel::setPresented(bool presented) {
    // Compared before the assignment; the event and the signal come last, so both the recorder and
    // the listeners see the finished state.
    const bool differs = presented != presented_;
    presented_ = presented;
    if (!presented) {
        // Closing withdraws the pending handoff and replaces the request id, even if the palette
        // was closed already. A field that registers late, or a posted completeHandoff, then
        // carries an id that no longer matches and does nothing.
        pendingInputFocus_.reset();
        inputFocusRequest_ = UUID::random();
        changed.emit("inputFocusRequest");
    }
    if (differs) recordDiagnosticEvent(PaletteDiagnosticEvent::Kind::presentationChanged);
    if (differs) changed.emit("presented");
}

void CommandPaletteModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    changed.emit("busy");
}

void CommandPaletteModel::setQueryValue(std::string query) {
    // Both comparisons must run before the query is moved into place. Replacing "abc" with "abd"
    // changes the query but not its length, so it emits the signal without a length event.
    const bool differs = query != query_;
    const bool lengthDiffers = utf16Length(query) != utf16Length(query_);
    if (differs) traceEvent(DiagnosticTraceEvent::Kind::beforeSearchEdit);
    query_ = std::move(query);
    // The caret goes to the end of a query set from outside. bufferInput raises the flag because
    // it puts the caret at the edited spot itself.
    if (!editingBufferedInput_) bufferedSelection_ = {utf16Length(query_), 0};
    if (lengthDiffers) recordDiagnosticEvent(PaletteDiagnosticEvent::Kind::queryLengthChanged);
    if (differs) traceEvent(DiagnosticTraceEvent::Kind::searchEdited);
    if (differs) changed.emit("query");
}

void CommandPaletteModel::setQuery(std::string query) { setQueryValue(std::move(query)); }

// Takes any index without a range check, so whoever uses the selection to fetch a row has to check
// it against the current row count.
void CommandPaletteModel::setSelected(int selected) {
    if (selected == selected_) return;
    selected_ = selected;
    recordDiagnosticEvent(PaletteDiagnosticEvent::Kind::selectionChanged);
    changed.emit("selected");
}

void CommandPaletteModel::setPage(Page page) {
    const bool differs = page != page_;
    if (differs) traceEvent(DiagnosticTraceEvent::Kind::beforePageChange);
    page_ = page;
    // A page change in an open palette asks for the keyboard afresh, before listeners hear about
    // the page, so they already find the new request id. While the palette is closed nothing is
    // asked for, and toggle therefore starts the handoff itself.
    if (differs && presented_) beginInputHandoff();
    if (differs) recordDiagnosticEvent(PaletteDiagnosticEvent::Kind::pageChanged);
    if (differs) changed.emit("page");
}

void CommandPaletteModel::setProjectID(std::optional<UUID> id) {
    if (id == projectID_) return;
    projectID_ = id;
    changed.emit("projectID");
}

void CommandPaletteModel::setSessionID(std::optional<UUID> id) {
    if (id == sessionID_) return;
    sessionID_ = id;
    changed.emit("sessionID");
}

// Holds the key of a localized text rather than the text, and an empty optional means no error.
void CommandPaletteModel::setErrorKey(std::optional<std::string> key) {
    if (key == errorKey_) return;
    errorKey_ = std::move(key);
    changed.emit("errorKey");
}

// ---- opening and closing ------------------------------------------------------------------------

void CommandPaletteModel::toggle(PaletteWorkspace& workspace, const Setup* setup) {
    if (presented_) {
        dismiss(workspace);
        return;
    }
    // Read before the keyboard focus is suspended, so that the ids describe the workspace as the
    // user left it.
    const auto context = workspace.paletteContextIDs();
    workspace.suspendKeyboardFocus();
    // Everything is reset while the palette still counts as closed. setPage then starts no handoff
    // of its own, and the rows looked up below are those of the unfiltered search page.
    setQueryValue({});
    history_.clear();
    changed.emit("history");
    optionArmed_ = false;
    setSelected(0);
    setPage(Page::search);
    setProjectID(std::nullopt);
    setSessionID(std::nullopt);
    setErrorKey(std::nullopt);
    if (setup) {
        const auto shared = sharedEntries(workspace, setup);
        const auto& rows = *shared;
        // The context ids are tried in their given order, and the first one that has a row wins;
        // later ones are not looked at. If none has a row, the selection stays on the first row.
        for (const auto& id : context) {
            std::size_t i = 0;
            while (i < rows.size() && rows[i].id != id) ++i;
            if (i < rows.size()) {
                setSelected(static_cast<int>(i));
                break;
            }
        }
    }
    // The palette must be presented before the handoff starts, since registerSearchField and
    // completeHandoff both turn a closed palette away.
    setPresented(true);
    beginInputHandoff();
}

// Closes without touching the workspace, so no tab is selected again. A running session end blocks
// it, as busy blocks the other overload.
void CommandPaletteModel::dismiss() {
    if (busy_ || !presented_) return;
    setPresented(false);
}

void CommandPaletteModel::dismiss(PaletteWorkspace& workspace) {
    if (busy_) return;
    setPresented(false);
    // Gives the keyboard back to the selected tab. Actions that go on to open something therefore
    // dismiss first and make their own call afterwards, so that this one does not come last.
    workspace.reselectTab();
}

// Has to run before execute clears the query and the selection, because back restores exactly what
// is stored here.
void CommandPaletteModel::rememberPage() {
    history_.push_back({page_, query_, selected_, projectID_, sessionID_});
    changed.emit("history");
}

void CommandPaletteModel::back(PaletteWorkspace& workspace) {
    // Recorded even when busy turns the request away, so the diagnostics show the attempt as well.
    recordDiagnosticEvent(PaletteDiagnosticEvent::Kind::backRequested);
    if (busy_) return;
    // With no page left to return to, going back closes the palette.
    if (history_.empty()) {
        dismiss(workspace);
        return;
    }
    // Taken out of the history before any setter runs. The page goes first because its handoff
    // puts the caret at the end of the query of the page being left; restoring the query then
    // moves it to the right place. The selection follows the query, and an error is not carried
    // back.
    auto record = std::move(history_.back());
    history_.pop_back();
    changed.emit("history");
    setPage(record.page);
    setQueryValue(std::move(record.query));
    setSelected(record.selected);
    setProjectID(record.projectID);
    setSessionID(record.sessionID);
    setErrorKey(std::nullopt);
}

void CommandPaletteModel::showActions(PaletteWorkspace& workspace, const Setup* setup) {
    recordDiagnosticEvent(PaletteDiagnosticEvent::Kind::actionsRequested);
    if (busy_) return;
    // The same request leads in and out: on the resource page it returns to the page before.
    if (page_ == Page::resource) {
        back(workspace);
        return;
    }
    const auto rows = sharedEntries(workspace, setup);
    // The selection can lie outside the rows after the list has shrunk or when it is empty. Rows
    // without a contextAction, such as the update check, simply do nothing here.
    if (selected_ < 0 || selected_ >= static_cast<int>(rows->size())) return;
    // A copy: executing may compute other rows.
    if (const auto action = (*rows)[static_cast<std::size_t>(selected_)].contextAction) execute(*action, workspace, setup);
}

// Chooses the row to select after an edit: first a row whose whole title equals the trimmed query,
// then the first row with directMatch set, and otherwise 0, which is also the answer for an empty
// list.
int CommandPaletteModel::preferredSelection(PaletteWorkspace& workspace, const Setup* setup) const {
    const auto shared = sharedEntries(workspace, setup);
    const auto& rows = *shared;
    const std::string trimmed = [&] {
        // White space is trimmed by code points. Reading at the last unit gives the whole
        // character even when that unit is the second half of a pair, so the end steps back by two
        // in that case.
        const icu::UnicodeString text = utf16(query_);
        int start = 0, end = text.length();
        while (start < end && u_isUWhiteSpace(text.char32At(start))) start += U16_LENGTH(text.char32At(start));
        while (end > start && u_isUWhiteSpace(text.char32At(end - 1))) end -= U16_LENGTH(text.char32At(end - 1));
        return utf8(text.tempSubStringBetween(start, end));
    }();
    // As `localizedCaseInsensitiveEquals`, with the titles' forms kept between keys.
    const std::string wanted = caseInsensitiveForm(trimmed);
    // Stored forms are found by row number in the prepared table, so they may be used only if this
    // list was drawn from that same table and has a source number for each row. Lists of the
    // project pages fail the test and go through the cache by title.
    const bool kept = rows.kept_ && rows.kept_ == prepared_.all && rows.sources_.size() == rows.size();
    // Must come before any title form is read, or forms made under another locale would be
    // compared with the new one.
    keepTitleLocale();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& form =
            kept ? titleForm(rows.sources_[i]) : titleForms_.of(rows[i].title, caseInsensitiveForm);
        if (form == wanted) return static_cast<int>(i);
    }
    // Passes over a project row that is listed only because of its sessions. With such a row at 0
    // and a matching session with directMatch at 1, the answer is 1.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].directMatch) return static_cast<int>(i);
    return 0;
}

// ---- keys ---------------------------------------------------------------------------------------

bool CommandPaletteModel::handle(const WorkspaceKeyEvent& event, PaletteWorkspace& workspace, const Setup* setup) {
    if (!presented_) {
        // Disarmed here too, so an Option press from before the palette closed cannot fire after
        // it opens again.
        optionArmed_ = false;
        return false;
    }
    if (event.type == HotkeyKeyEvent::Type::flagsChanged) {
        const bool optionKey = event.keyCode == 58 || event.keyCode == 61;
        // Only the four modifiers count from here on. Pressing Option alone arms the palette, and
        // releasing it with nothing else held shows the actions. Adding Shift in between makes
        // held differ from optionFlag, which disarms without firing.
        const std::uint64_t held = event.modifierFlags & modifierMask;
        if (optionKey)
            traceEvent((event.modifierFlags & optionFlag) ? DiagnosticTraceEvent::Kind::optionPressed
                                                          : DiagnosticTraceEvent::Kind::optionReleased);
        // The key itself must be Option: if Shift is released while Option stays down, held equals
        // optionFlag again, but the palette must not be armed by that.
        if (held == optionFlag && optionKey) {
            optionArmed_ = true;
        } else if (optionArmed_) {
            optionArmed_ = false;
            if (held == 0) showActions(workspace, setup);
        }
        // Modifier changes are never consumed, so other handlers still learn of them.
        return false;
    }
    if (event.type != HotkeyKeyEvent::Type::keyDown) return false;
    // Any key pressed while Option is down turns the tap into a combination, so releasing Option
    // afterwards shows no actions.
    optionArmed_ = false;
    const auto field = surface();
    // While the search field is composing text, as input methods do, confirm and arrow keys belong
    // to the composition and must not run a row or move the selection.
    if (field && registeredField_ && searchOwnsKeyboard() && field->composing()) return false;
    // Comes before the modifier test below because it has its own Command and Control
    // combinations. The confirm page takes no text.
    if (page_ != Page::confirm && bufferInput(event, workspace, setup)) return true;
    if (event.modifierFlags & (controlFlag | optionFlag | commandFlag)) return false;
    switch (event.keyCode) {
        case 36:
        case 76: {
            // A held key is swallowed but runs nothing. Otherwise the repeats after opening a page
            // would go on to run that page's first row.
            if (event.isRepeat) return true;
            const auto rows = sharedEntries(workspace, setup);
            if (selected_ >= 0 && selected_ < static_cast<int>(rows->size())) {
                const Action action = (*rows)[static_cast<std::size_t>(selected_)].action;
                execute(action, workspace, setup);
            }
            return true;
        }
        case 53: back(workspace); return true;
        case 125:
        case 126: {
            traceEvent(event.keyCode == 125 ? DiagnosticTraceEvent::Kind::arrowDown : DiagnosticTraceEvent::Kind::arrowUp);
            const int n = static_cast<int>(sharedEntries(workspace, setup)->size());
            // Wraps at both ends. With 3 rows, down from 2 gives 3 % 3 = 0, and up from 0 gives (0
            // + 3 - 1) % 3 = 2; adding n first keeps the remainder from going negative. An empty
            // list leaves the selection alone, which also avoids a division by zero.
            if (n > 0) setSelected(event.keyCode == 125 ? (selected_ + 1) % n : (selected_ + n - 1) % n);
            return true;
        }
        default: return false;
    }
}

bool CommandPaletteModel::bufferInput(const WorkspaceKeyEvent& event, PaletteWorkspace& workspace,
                                      const Setup* setup) {
    // Edits the query directly while the search field does not hold the keyboard, so that typing
    // is not lost during a handoff. Once the field has the keyboard it edits its own text, and
    // handling the key here as well would enter it twice. True means the key was used up.
    if (searchOwnsKeyboard()) return false;
    // The workspace's own shortcuts take precedence over typing.
    if (workspace.acceptsShortcutEvent(event)) return false;
    switch (event.keyCode) {
        // These keys are never text. handle goes on to run a row, go back or move the selection
        // for most of them, and leaves 48 unconsumed.
        case 36: case 48: case 53: case 76: case 125: case 126: return false;
        default: break;
    }
    const auto field = surface();
    const icu::UnicodeString t = utf16(query_);
    const int n = t.length();
    // The stored selection is clipped to the current query, so that start and length stay within
    // the text in the edits below.
    const int loc = std::min(bufferedSelection_.location, n);
    int len = std::min(n - loc, bufferedSelection_.length);
    int rangeStart = loc, rangeLength = len;
    icu::UnicodeString insertion;
    // Moves the four modifier bits down to 0 to 15: Shift is 1, Control 2, Option 4 and Command 8.
    // Option with Shift gives 0xA0000 >> 17 = 5. The values 0, 1, 4 and 5 can produce text, since
    // Option types characters too; Command or Control alone gives an editing command, and any
    // other mix is left to others.
    const auto g = (event.modifierFlags >> 17) & 0xF;
    if (g == 0 || g == 1 || g == 4 || g == 5) {
        switch (event.keyCode) {
            case 51:
                // With a selection the range already covers it. With a bare caret the range
                // becomes the whole cluster before it, and at the start of the text it stays
                // empty.
                if (len == 0 && loc >= 1) {
                    const auto [s, e] = clusterAt(t, loc - 1);
                    rangeStart = s;
                    rangeLength = e - s;
                }
                break;
            case 117:
                if (len == 0 && loc < n) {
                    const auto [s, e] = clusterAt(t, loc);
                    rangeStart = s;
                    rangeLength = e - s;
                }
                break;
            case 123: {
                int caret = loc;
                // An existing selection collapses to its start without moving further; a bare
                // caret steps back by one cluster and stops at 0.
                if (len == 0) caret = loc == 0 ? 0 : clusterAt(t, loc - 1).first;
                bufferedSelection_ = {caret, 0};
                return true;
            }
            case 124: {
                // The mirror case: a selection collapses to its end, and a bare caret moves past
                // the following cluster unless it is already at the end.
                int end = loc + len;
                if (len == 0 && end < n) end = clusterAt(t, end).second;
                bufferedSelection_ = {end, 0};
                return true;
            }
            default: {
                // The typed text comes from the input surface, so without a surface, or for a key
                // that gives no text, the key is passed on.
                const std::string characters = field ? field->keyText() : std::string();
                if (characters.empty()) return false;
                const icu::UnicodeString chars = utf16(characters);
                for (int32_t i = 0; i < chars.length();) {
                    const UChar32 c = chars.char32At(i);
                    // Control characters and the range U+F700 to U+F8FF, which AppKit uses for
                    // function keys, are not text. One of them in the typed characters makes the
                    // whole key go unconsumed.
                    if (u_iscntrl(c) || (c >= 0xF700 && c <= 0xF8FF)) return false;
                    i += U16_LENGTH(c);
                }
                insertion = chars;
            }
        }
    } else if (g == 8 || g == 2) {
        // Command alone as on the Mac; Control alone for the Linux field's editing keys.
        HotkeyBinding binding;
        binding.keyCode = event.keyCode;
        // The character is worked out from the key code, since a key held with a modifier need not
        // deliver its letter as typed text.
        const auto character = binding.keyEquivalent();
        if (!character) return false;
        const std::string key = VelmarCore::lowercased(*character);
        if (key == "a") {
            // Selects the whole query and leaves the text and the chosen row as they are.
            bufferedSelection_ = {0, n};
            return true;
        }
        if (key == "v") {
            insertion = utf16(field ? field->clipboardText().value_or(std::string()) : std::string());
        } else if (key == "c" || key == "x") {
            // An empty selection leaves the clipboard alone. Copy ends here, while cut carries on
            // to the shared edit below with nothing to insert, which removes the selected range.
            if (len > 0 && field) field->setClipboardText(utf8(t.tempSubString(loc, len)));
            if (key == "c") return true;
        } else {
            return false;
        }
    } else {
        return false;
    }
    // The query is a single line, so each line break becomes a space. Every one of these
    // characters is one unit long, so the length stays the same: a pasted "a\r\nb" becomes "a",
    // two spaces and "b".
    for (int32_t i = 0; i < insertion.length(); ++i) {
        const UChar c = insertion.charAt(i);
        if (c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0x0B || c == 0x0C)
            insertion.setCharAt(i, u' ');
    }
    icu::UnicodeString edited = t;
    edited.replace(rangeStart, rangeLength, insertion);
    // The flag keeps setQueryValue from sending the caret to the end; the caret is set right
    // after. With "abcd", the caret at 2 and "xy" inserted, the query becomes "abxycd" and the
    // caret lands at 2 + 2 = 4.
    editingBufferedInput_ = true;
    setQueryValue(utf8(edited));
    bufferedSelection_ = {rangeStart + insertion.length(), 0};
    editingBufferedInput_ = false;
    // Has to follow the query change, since it picks from the rows of the new query.
    setSelected(preferredSelection(workspace, setup));
    return true;
}

// ---- keyboard handoff ---------------------------------------------------------------------------

void CommandPaletteModel::beginInputHandoff() {
    // Each handoff gets its own id. The field has to register under it, and anything still running
    // for an earlier id fails the comparison in registerSearchField or completeHandoff.
    inputFocusRequest_ = UUID::random();
    changed.emit("inputFocusRequest");
    pendingInputFocus_ = inputFocusRequest_;
    bufferedSelection_ = {utf16Length(query_), 0};
    const auto field = surface();
    if (!field) return;
    // Takes the focus only in an active window without a sheet, so neither another window nor a
    // dialog loses it.
    if (field->windowActive() && !field->hasSheet()) field->focusResponder();
}

void CommandPaletteModel::registerSearchField(const UUID& request) {
    // A field created for an earlier request is refused, as is one that registers on a closed
    // palette or on the confirm page, which has no search input.
    if (!presented_ || page_ == Page::confirm || request != inputFocusRequest_) return;
    registeredField_ = request;
    const auto field = surface();
    if (!field) return;
    // The posted step holds only a weak pointer, so it does not keep the model alive and does
    // nothing if the model is gone by then. This requires the model to be owned by a shared
    // pointer.
    std::weak_ptr<CommandPaletteModel> weak = weak_from_this();
    field->post([weak, request] {
        if (const auto self = weak.lock()) self->completeHandoff(request);
    });
}

void CommandPaletteModel::completeHandoff(const UUID& request) {
    const auto field = surface();
    if (!field) return;
    // Checked again because the palette may have closed, changed page or started a newer handoff
    // between the posting and this call.
    if (!presented_ || page_ == Page::confirm || inputFocusRequest_ != request || pendingInputFocus_ != request) return;
    if (registeredField_ != request) return;
    // The request stays pending here, so a later registration under the same id can still complete
    // it.
    if (!field->fieldShown()) return;
    if (!field->windowActive() || field->hasSheet()) {
        // Giving up for good: the palette will not seize the keyboard later, when the window
        // becomes active or the sheet goes away.
        pendingInputFocus_.reset();
        return;
    }
    const auto focus = field->focus();
    // If the focus is nowhere or on something else by now, the request is dropped rather than
    // taking the keyboard from there.
    if (focus == PaletteInputSurface::Focus::none || focus == PaletteInputSurface::Focus::elsewhere) {
        pendingInputFocus_.reset();
        return;
    }
    // The field receives what was typed in the meantime before its selection is set, because the
    // selection refers to positions in that text.
    field->setFieldText(query_);
    if (focus == PaletteInputSurface::Focus::field || field->focusField()) {
        // The query may have changed since the selection was stored, so start and length are
        // clipped to it again. If the field refuses the focus, the request remains pending.
        const int n = utf16Length(query_);
        const int location = std::min(bufferedSelection_.location, n);
        field->setFieldSelection(location, std::min(n - location, bufferedSelection_.length));
        pendingInputFocus_.reset();
        traceEvent(DiagnosticTraceEvent::Kind::focusChanged);
    }
}

void CommandPaletteModel::unregisterSearchField(const UUID& request) {
    // An old field that goes away late must not cancel the registration of its successor.
    if (registeredField_ != request) return;
    registeredField_.reset();
    traceEvent(DiagnosticTraceEvent::Kind::focusChanged);
}

// Being registered is not enough; the field must also have the focus. handle and bufferInput use
// this to decide whether a key belongs to the field or to the buffered query.
bool CommandPaletteModel::searchOwnsKeyboard() const {
    const auto field = surface();
    return registeredField_ && field && field->focus() == PaletteInputSurface::Focus::field;
}

// ---- rows ---------------------------------------------------------------------------------------

void CommandPaletteModel::FormCache::prepare(const void* forOwner, std::string_view forLocale) {
    // Starts over when the owner or the locale changes, or when the store has outgrown its use:
    // with used at 1000, up to 6096 forms are kept. Clearing makes every pointer to a stored form
    // invalid, so callers drop those pointers around this call.
    if (forOwner != owner || forLocale != locale || forms.size() > 2 * used + 4096) forms.clear();
    owner = forOwner;
    locale = forLocale;
    used = 0;
}

// Rows are held as pointers into a shared table or into the list itself, so this makes independent
// copies that stay good after the list is gone.
std::vector<Entry> CommandPaletteModel::EntryList::copy() const {
    std::vector<Entry> out;
    out.reserve(rows_.size());
    for (const Entry* e : rows_) out.push_back(*e);
    return out;
}

std::vector<Entry> CommandPaletteModel::entries(const PaletteWorkspace& workspace, const Setup* setup) const {
    return sharedEntries(workspace, setup)->copy();
}

namespace {

int languageOf(const VelmarOnboarding::OnboardingModel* setup) {
    return setup ? static_cast<int>(setup->language()) : -1;
}

}  // namespace

std::shared_ptr<const CommandPaletteModel::EntryList> CommandPaletteModel::sharedEntries(
    const PaletteWorkspace& workspace, const Setup* setup) const {
    // Returns the last list while everything it was built from is unchanged. Without a facts
    // revision the key stays empty and the list is rebuilt on each call, since nothing would tell
    // that the workspace has changed.
    std::optional<RowsKey> key;
    if (const auto facts = workspace.factsRevision()) {
        // Every input that shapes the rows has to be in this key, or stale rows would be returned.
        // The language is listed next to the setup pointer because it can change while the pointer
        // stays the same.
        key = RowsKey{*facts,   setup,       languageOf(setup), static_cast<bool>(workspace.checkForUpdates()),
                      page_,    query_,      projectID_,        sessionID_};
        if (rows_ && rowsKey_ == key) return rows_;
    }
    if (page_ == Page::search) {
        rows_ = searchRows(workspace, setup);
    } else {
        auto list = std::make_shared<EntryList>();
        for (auto& e : pageRows(workspace, setup)) list->own_.push_back(std::move(e));
        // Pointers are taken only once all rows are in place.
        for (const auto& e : list->own_) list->rows_.push_back(&e);
        rows_ = std::move(list);
    }
    rowsKey_ = std::move(key);
    // A caller that holds the returned pointer keeps its list alive, even after a later call has
    // replaced rows_.
    return rows_;
}

void CommandPaletteModel::keepTitleLocale() const {
    const std::string locale = icu::Locale::getDefault().getName();
    // Nothing to do in the usual case, so this is cheap enough to call on each edit.
    if (locale == titleForms_.locale) return;
    titleForms_.prepare(nullptr, locale);
    // The slots point into the store that was just cleared for the new locale, so they are emptied
    // before anyone reads them; titleForm fills them again when asked.
    std::fill(prepared_.titleForms.begin(), prepared_.titleForms.end(), nullptr);
}

const std::string& CommandPaletteModel::titleForm(std::uint32_t source) const {
    // Worked out on first use, then kept as a pointer into titleForms_. The source must be a row
    // number of the prepared table, as the slots run parallel to it.
    auto& slot = prepared_.titleForms[source];
    if (!slot) slot = &titleForms_.of((*prepared_.all)[source].title, caseInsensitiveForm);
    return *slot;
}

void CommandPaletteModel::prepareSearch(const PaletteWorkspace& workspace, const Setup* setup) const {
    const auto facts = workspace.factsRevision();
    const bool updates = static_cast<bool>(workspace.checkForUpdates());
    const int language = languageOf(setup);
    // The table does not depend on the query, so typing does not rebuild it. When the workspace
    // reports no facts revision it is rebuilt each time.
    if (prepared_.all && facts && prepared_.facts == facts && prepared_.setup == setup &&
        prepared_.language == language && prepared_.updates == updates)
        return;
    PreparedSearch next;
    next.facts = facts;
    next.setup = setup;
    next.language = language;
    next.updates = updates;
    const auto& organization = workspace.organization();
    const auto& all = workspace.projects();
    const auto projects = organization.orderedProjectPointers(all);
    // Forms hold for the same folding: the same workspace behind the bridge.
    const void* owner = facts ? facts->source : &workspace;
    if (searchFormsOwner_ != owner) searchForms_.clear();
    searchFormsOwner_ = owner;
    // The blocks and row forms built below point into these vectors, so they are sized before any
    // such pointer is taken. From here until prepared_ is replaced, the pointers in the old one
    // must not be followed.
    searchForms_.resize(all.size());
    // Texts many rows share, looked up once.
    const std::string terminalDetail = text(setup, "terminal.add");
    const std::string dormantDetail = text(setup, "persona.dormant");
    std::vector<std::pair<VelmarCore::PersonaTheme, std::string>> themeDetails;
    // The reference holds only until the next new theme is added, as that may move the list. Its
    // user copies the text at once.
    const auto themeDetail = [&](VelmarCore::PersonaTheme theme) -> const std::string& {
        for (const auto& [t, detail] : themeDetails)
            if (t == theme) return detail;
        return themeDetails.emplace_back(theme, text(setup, VelmarCore::PersonaThemes::localizationKey(theme))).second;
    };
    std::size_t resources = 0;
    for (const auto& p : all) resources += 1 + p.sessions.size() + p.personas.size();
    auto rows = std::make_shared<std::vector<Entry>>();
    auto& out = *rows;
    // Room for one row per project, session and persona, plus the update check.
    out.reserve(resources + 1);
    next.rowForms.reserve(resources + 1);
    next.blocks.reserve(projects.size());
    std::vector<UUID> sources;  // the session or persona each row stands for
    std::vector<SearchForm*> forms;
    std::vector<std::pair<UUID, int>> position;
    std::vector<int> keys;
    std::vector<std::size_t> order;
    std::vector<Entry> moved;
    std::vector<SearchForm*> movedForms;
    for (const VelmarProject* shown : projects) {
        const VelmarProject& project = *shown;
        // The forms are filed under the project's place in the workspace's own list, not its place
        // on screen. The subtraction works because the ordered pointers point into that list.
        ProjectForms& projectForms = searchForms_[static_cast<std::size_t>(shown - all.data())];
        projectForms.sessions.resize(project.sessions.size());
        projectForms.personas.resize(project.personas.size());
        // Read once for the live sessions and for the rows' order.
        const auto ordered = organization.orderedResourceIDs(project);
        const auto live = liveSessions(workspace, project, ordered);
        const auto* statuses = statusesOf(workspace, project);
        SearchBlock& block = next.blocks.emplace_back();
        // A block is the project's row at first, followed directly by its count of session and
        // persona rows. searchRows walks the table by these numbers, so nothing may be put in
        // between.
        block.first = out.size();
        block.name = project.name();
        block.abbreviation = project.abbreviation();
        block.root = project.rootPath();
        block.forms = &projectForms;
        // Valid only until the next row is appended, which may move the table.
        Entry& projectRow = out.emplace_back();
        projectRow.id = idText(project.id());
        projectRow.title = project.name();
        auto& detail = projectRow.detail;
        detail.reserve(project.abbreviation().size() + 4 + project.rootPath().size());
        detail.append(project.abbreviation()).append(" \u00b7 ").append(project.rootPath());
        projectRow.icon = "folder";
        projectRow.projectColor = project.colorHex();
        projectRow.action = {Kind::project, project.id(), std::nullopt};
        projectRow.contextAction = Action{Kind::project, project.id(), std::nullopt};
        // rowForms must have one slot per table row. The project's row has none of its own,
        // because the project is matched through the forms in its block.
        next.rowForms.push_back(nullptr);
        const std::size_t head = out.size();
        sources.clear();
        forms.clear();
        for (const AgentSession* session : live) {
            Entry e = sessionRow(project, *session, project.agentName(*session), statuses);
            const auto* persona = personaOf(project, *session);
            if (isTerminal(*session)) e.detail = terminalDetail;
            else if (persona) e.detail = themeDetail(persona->theme());
            else e.detail = session->harnessID().value_or(project.harnessID());
            e.depth = 1;
            out.push_back(std::move(e));
            sources.push_back(session->id());
            // The workspace's live sessions point into the project.
            const AgentSession* first = project.sessions.data();
            const bool inside =
                !std::less<>{}(session, first) && std::less<>{}(session, first + project.sessions.size());
            // A form is tied to the session's index in the project. A session from elsewhere gets
            // null, and searchRows then folds its title into a temporary. The range test uses
            // std::less because a plain comparison of unrelated pointers gives no dependable
            // order.
            forms.push_back(inside ? &projectForms.sessions[static_cast<std::size_t>(session - first)] : nullptr);
        }
        for (std::size_t k = 0; k < project.personas.size(); ++k) {
            const auto& persona = project.personas[k];
            const bool hasLive = std::any_of(live.begin(), live.end(), [&](const AgentSession* s) {
                return s->personaID() && *s->personaID() == persona.id();
            });
            // A persona with a live session is already represented by that session's row; only
            // dormant ones get a row of their own.
            if (hasLive) continue;
            Entry e;
            // The prefix tells a persona's row from a session's, whose id is the bare UUID.
            e.id = idText(persona.id(), "persona-");
            e.title = persona.name();
            e.detail = dormantDetail;
            e.icon = "person";
            e.action = {Kind::persona, project.id(), persona.id()};
            e.contextAction = Action{Kind::resource, project.id(), persona.id()};
            e.agentColor = project.colorHex();
            e.agentStatus = VelmarCore::AgentStatus::idle;
            e.personaTheme = persona.theme();
            e.inactivePersona = true;
            e.depth = 1;
            out.push_back(std::move(e));
            sources.push_back(persona.id());
            forms.push_back(&projectForms.personas[k]);
        }
        const std::size_t built = out.size() - head;
        block.count = built;
        if (built >= 2) {
            // Resource order: a persona's session sorts where the persona
            // stands. A project has few resources, so the table is a list.
            position.clear();
            // Any change to position invalidates the iterators this returns, so the loop below
            // uses them before it adds or erases, never after.
            const auto find = [&](const UUID& id) {
                return std::find_if(position.begin(), position.end(), [&](const auto& p) { return p.first == id; });
            };
            // The first mention of an id decides its place, and repeats are ignored.
            for (std::size_t i = 0; i < ordered.size(); ++i)
                if (find(ordered[i]) == position.end()) position.emplace_back(ordered[i], static_cast<int>(i));
            for (const AgentSession* session : live) {
                // Take the order P, A, B, where B is the live session of persona P. B takes over
                // P's place 0, so the live rows A and B get the keys 1 and 0 and B moves to the
                // front. If the persona has no place, the session loses its own as well and goes
                // to the end.
                const UUID source = session->personaID() ? *session->personaID() : session->id();
                const auto from = find(source);
                const auto to = find(session->id());
                if (from == position.end()) {
                    if (to != position.end()) position.erase(to);
                } else if (to == position.end()) {
                    position.emplace_back(session->id(), from->second);
                } else {
                    to->second = from->second;
                }
            }
            keys.resize(built);
            bool sorted = true;
            for (std::size_t i = 0; i < built; ++i) {
                const auto it = find(sources[i]);
                // Rows without a place get the largest key and so end up last.
                keys[i] = it == position.end() ? INT_MAX : it->second;
                if (i > 0 && keys[i] < keys[i - 1]) sorted = false;
            }
            if (!sorted) {
                order.resize(built);
                for (std::size_t i = 0; i < built; ++i) order[i] = i;
                // Stability matters for equal keys: such rows keep the order they were built in,
                // live sessions before dormant personas.
                std::stable_sort(order.begin(), order.end(),
                                 [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
                moved.clear();
                movedForms.clear();
                // Rows and forms are rearranged by the same order. If only one of them moved, a
                // row would be matched through another row's form.
                for (const std::size_t i : order) {
                    moved.push_back(std::move(out[head + i]));
                    movedForms.push_back(forms[i]);
                }
                std::move(moved.begin(), moved.end(), out.begin() + static_cast<std::ptrdiff_t>(head));
                forms = movedForms;
            }
        }
        next.rowForms.insert(next.rowForms.end(), forms.begin(), forms.end());
    }
    // This row has to stay last, because searchRows fetches it as the table's final entry.
    if (updates) {
        Entry e;
        e.id = "check-updates";
        e.title = text(setup, "updates.check");
        e.detail = "Velmarix";
        e.icon = "arrow.triangle.2.circlepath";
        e.action = {Kind::checkForUpdates, std::nullopt, std::nullopt};
        out.push_back(std::move(e));
        next.rowForms.push_back(nullptr);
    }
    next.titleForms.assign(out.size(), nullptr);
    next.all = std::move(rows);
    // The list for an empty query: all rows in table order, each being its own source. It is built
    // once and then handed out as it is.
    auto everything = std::make_shared<EntryList>();
    // Shares ownership of the table, so the row pointers stay good for holders of this list after
    // the table has been replaced.
    everything->kept_ = next.all;
    everything->rows_.reserve(next.all->size());
    everything->sources_.reserve(next.all->size());
    for (std::size_t i = 0; i < next.all->size(); ++i) {
        everything->rows_.push_back(&(*next.all)[i]);
        everything->sources_.push_back(static_cast<std::uint32_t>(i));
    }
    next.everything = std::move(everything);
    prepared_ = std::move(next);
    // The forms the kept titles point at may go now, and only now.
    titleForms_.prepare(nullptr, icu::Locale::getDefault().getName());
}

std::shared_ptr<const CommandPaletteModel::EntryList> CommandPaletteModel::searchRows(
    const PaletteWorkspace& workspace, const Setup* setup) const {
    prepareSearch(workspace, setup);
    const Matcher matches(workspace, query_);
    const auto& all = *prepared_.all;
    if (!matches.any()) {
        // Forgetting the last words makes the next query start from all blocks.
        prepared_.words.clear();
        prepared_.listed.clear();
        return prepared_.everything;
    }
    // Narrowing: every word of the last query lies within a word of this
    // one, so a row this query admits was admitted then.
    const auto& words = matches.words();
    // Going from "ve" to "vel" or to "ve bu" narrows, because "ve" lies within one of the new
    // words, and only the blocks listed last time are searched. Going from "ve" to "el" does not,
    // so all blocks are candidates again. A freshly built table has no last words and starts in
    // full.
    const bool narrows =
        !prepared_.words.empty() && std::all_of(prepared_.words.begin(), prepared_.words.end(), [&](const std::string& old) {
            return std::any_of(words.begin(), words.end(),
                               [&](const std::string& w) { return w.find(old) != std::string::npos; });
        });
    std::vector<std::size_t> candidates;
    if (!narrows) {
        candidates.resize(prepared_.blocks.size());
        for (std::size_t b = 0; b < candidates.size(); ++b) candidates[b] = b;
    } else {
        // Moved out because the list is replaced at the end of this function.
        candidates = std::move(prepared_.listed);
    }
    const auto foldText = [&](const std::string& text) { return workspace.foldForSearch(text); };
    auto out = std::make_shared<EntryList>();
    out->kept_ = prepared_.all;
    const auto take = [&](std::size_t r) {
        out->rows_.push_back(&all[r]);
        out->sources_.push_back(static_cast<std::uint32_t>(r));
    };
    std::vector<std::size_t> listed;
    std::vector<std::size_t> admitted;
    for (const std::size_t b : candidates) {
        const SearchBlock& block = prepared_.blocks[b];
        ProjectForms& forms = *block.forms;
        // Each part is folded once for all rows of the project.
        const std::string& name = forms.name.of(block.name, foldText);
        const std::string& abbreviation = forms.abbreviation.of(block.abbreviation, foldText);
        const std::string& root = forms.root.of(block.root, foldText);
        // If the project itself matches by name, abbreviation or path, all its rows are shown
        // without being tested.
        const bool projectMatches = matches.folded({&name, &abbreviation, &root});
        admitted.clear();
        for (std::size_t r = block.first + 1; r <= block.first + block.count; ++r) {
            if (projectMatches) {
                admitted.push_back(r);
                continue;
            }
            SearchForm spare;
            SearchForm* slot = prepared_.rowForms[r] ? prepared_.rowForms[r] : &spare;
            // A row is matched by its title together with the project's name and abbreviation, so
            // "atlas build" finds the session "build agent" in the project "Atlas". The path is
            // left out: it can admit the project as a whole, but cannot complete a row's match.
            if (matches.folded({&slot->of(all[r].title, foldText), &name, &abbreviation})) admitted.push_back(r);
        }
        if (!projectMatches && admitted.empty()) continue;
        listed.push_back(b);
        if (projectMatches) {
            take(block.first);
        } else {
            // Listed for its rows only: the one row that differs from the kept list.
            out->own_.push_back(all[block.first]);
            out->own_.back().directMatch = false;
            out->rows_.push_back(&out->own_.back());
            // The copy has the same title, so the stored title form of the original row still
            // fits.
            out->sources_.push_back(static_cast<std::uint32_t>(block.first));
        }
        for (const std::size_t r : admitted) take(r);
    }
    // Matched against extra fixed words besides its title, so "version" finds it in any language.
    // It belongs to no block and is therefore tested for each query, whether narrowing or not.
    if (prepared_.updates && matches(all.back().title + " updates update aktualisieren version")) take(all.size() - 1);
    // Words and listed blocks belong together: the next call relies on this list being complete
    // for exactly these words.
    prepared_.words = words;
    prepared_.listed = std::move(listed);
    return out;
}

std::vector<Entry> CommandPaletteModel::pageRows(const PaletteWorkspace& workspace, const Setup* setup) const {
    const Matcher matches(workspace, query_);
    const auto projects = workspace.organization().orderedProjectPointers(workspace.projects());
    std::vector<Entry> out;
    const auto it = projectID_ ? std::find_if(projects.begin(), projects.end(),
                                              [&](const VelmarProject* p) { return p->id() == *projectID_; })
                               : projects.end();
    // These pages all concern one project, so without an id, or once the project is gone, they are
    // empty.
    if (it == projects.end()) return out;
    const VelmarProject& project = **it;
    const auto live = liveSessions(workspace, project);
    const auto pid = project.id();
    // The live session the palette's context names.
    const AgentSession* const contextSession = [&]() -> const AgentSession* {
        // sessionID_ may name a session or a persona. This is null when it names a persona, or
        // when the session is no longer live.
        for (const AgentSession* x : live)
            if (sessionID_ && x->id() == *sessionID_) return x;
        return nullptr;
    }();
    auto row = [](std::string id, std::string title, std::string detail, std::string icon, Action action) {
        Entry e;
        e.id = std::move(id);
        e.title = std::move(title);
        e.detail = std::move(detail);
        e.icon = std::move(icon);
        e.action = action;
        return e;
    };
    switch (page_) {
        // sharedEntries sends the search page to searchRows, so this case only completes the
        // switch.
        case Page::search: return out;
        case Page::project: {
            const std::string& name = project.name();
            // Opening a project needs something to show, so the row appears only with a live
            // session.
            if (!live.empty())
                out.push_back(row("open", text(setup, "palette.open_project"), name, "rectangle.split.2x2",
                                  {Kind::openProject, pid, {}}));
            out.push_back(row("start", text(setup, "palette.start"), name, "plus", {Kind::start, pid, {}}));
            out.push_back(row("configure", text(setup, "launch.configure"), name, "slider.horizontal.3",
                              {Kind::configureAgent, pid, {}}));
            out.push_back(row("editor", text(setup, "editor.open"), name, "curlybraces", {Kind::editor, pid, {}}));
            out.push_back(row("notes", text(setup, "notes.open"), name, "note.text", {Kind::notes, pid, {}}));
            out.push_back(row("persona", text(setup, "persona.add_persona"), name, "person.badge.plus",
                              {Kind::createPersona, pid, {}}));
            out.push_back(row("terminal", text(setup, "terminal.add"), name, "terminal", {Kind::startTerminal, pid, {}}));
            // The number of live sessions stands where the other rows carry the project's name,
            // and the filter below searches it too.
            out.push_back(row("agents", text(setup, "palette.switch"), std::to_string(live.size()), "terminal",
                              {Kind::agents, pid, {}}));
            out.push_back(row("terminate", text(setup, "palette.terminate"), name, "stop.circle",
                              {Kind::terminate, pid, {}}));
            break;
        }
        case Page::agents:
        case Page::terminate:
            for (const AgentSession* session : live) {
                Entry e = sessionRow(workspace, project, *session);
                e.detail = project.name();
                // On this page choosing a row leads to the confirmation instead of opening the
                // session; contextAction still leads to the resource page.
                if (page_ == Page::terminate) {
                    e.icon = "stop.circle";
                    e.action = {Kind::confirm, pid, session->id()};
                }
                out.push_back(std::move(e));
            }
            break;
        case Page::confirm: {
            const AgentSession* s = contextSession;
            // The session may have ended while the palette was open, and then there is nothing to
            // confirm.
            if (!s) return out;
            // Cancel comes first on purpose of the selection: execute resets it to 0 before
            // showing a page, so a confirm key pressed in haste cancels and does not end the
            // session.
            out.push_back(row("cancel", text(setup, "palette.cancel"), "", "arrow.uturn.backward", {Kind::back, {}, {}}));
            out.push_back(row("kill", text(setup, "palette.confirm", project.agentName(*s)),
                              text(setup, "palette.end_warning"), "stop.circle.fill", {Kind::kill, pid, s->id()}));
            return out;  // never filtered
        }
        case Page::resource: {
            if (const AgentSession* s = contextSession) {
                const std::string name = project.agentName(*s);
                out.push_back(row("focus", text(setup, "palette.focus"), name, "arrow.up.left.and.arrow.down.right",
                                  {Kind::open, pid, s->id()}));
                out.push_back(row("project", text(setup, "palette.show_in_project"), project.name(),
                                  "rectangle.split.2x2", {Kind::showProject, pid, {}}));
                // Terminals have no restart, and a session that is already restarting is not
                // offered a second one.
                if (!isTerminal(*s) && !workspace.restarting().contains(s->id()))
                    out.push_back(row("restart", text(setup, "agent.restart.action"), name, "arrow.clockwise",
                                      {Kind::restart, pid, s->id()}));
                out.push_back(row("end", text(setup, "palette.terminate"), name, "stop.circle",
                                  {Kind::confirm, pid, s->id()}));
                if (const auto persona = project.persona(*s))
                    out.push_back(row("delete-persona", text(setup, "persona.delete"), persona->name(), "trash",
                                      {Kind::deletePersona, pid, persona->id()}));
            } else {
                // With no live session under this id it is taken as the id of a dormant persona,
                // which can be activated or deleted.
                const auto& personas = project.personas;
                const auto p = std::find_if(personas.begin(), personas.end(), [&](const VelmarCore::Persona& x) {
                    return sessionID_ && x.id() == *sessionID_;
                });
                if (p == personas.end()) return out;
                out.push_back(row("activate", text(setup, "persona.activate_named", p->name()),
                                  text(setup, "persona.dormant"), "play.fill", {Kind::persona, pid, p->id()}));
                out.push_back(row("delete-persona", text(setup, "persona.delete"), p->name(), "trash",
                                  {Kind::deletePersona, pid, p->id()}));
            }
            break;
        }
    }
    // Title and detail are searched as one text, so on the project page, where most details are
    // the project's name, typing that name keeps those rows.
    std::erase_if(out, [&](const Entry& e) { return !matches(e.title + " " + e.detail); });
    return out;
}

// ---- actions ------------------------------------------------------------------------------------

void CommandPaletteModel::execute(const Action& action, PaletteWorkspace& workspace, const Setup* setup) {
    // While a session is being ended no other action may start, so two of them cannot overlap.
    if (busy_) return;
    recordDiagnosticEvent(PaletteDiagnosticEvent::Kind::actionExecuted, action.diagnosticKind());
    // Handled before the resets below, because back restores a query and a selection that they
    // would wipe out.
    if (action.kind == Kind::back) {
        back(workspace);
        return;
    }
    switch (action.kind) {
        // These five open another page, so the current one is remembered now, while its query and
        // selection are still set.
        case Kind::project: case Kind::agents: case Kind::terminate: case Kind::resource: case Kind::confirm:
            rememberPage();
            break;
        default: break;
    }
    setQueryValue({});
    setSelected(0);
    setErrorKey(std::nullopt);
    // The ids are set before the page, so whoever reacts to the page change already finds its
    // context. Pages about a whole project leave the session id as it was.
    auto toPage = [&](Page page, bool withTarget) {
        setProjectID(action.project);
        if (withTarget) setSessionID(action.target);
        setPage(page);
    };
    // Looked up when the action runs, not when its row was built, since the project may have been
    // removed in between.
    const auto project = [&] { return findProject(workspace, action.project); };
    switch (action.kind) {
        case Kind::project: toPage(Page::project, false); return;
        case Kind::agents: toPage(Page::agents, false); return;
        case Kind::terminate: toPage(Page::terminate, false); return;
        case Kind::resource: toPage(Page::resource, true); return;
        case Kind::confirm: toPage(Page::confirm, true); return;
        case Kind::openProject: {
            const auto p = project();
            if (!p || workspace.unavailable().contains(p->id())) return;
            const auto& sessions = p->sessions;
            // Live rows can outlast their sessions, so this checks again that something is running
            // before it closes the palette.
            if (std::none_of(sessions.begin(), sessions.end(),
                             [&](const AgentSession& s) { return running(workspace, *p, s); }))
                return;
            // Closes without dismiss, so the selected tab is not given the keyboard just before
            // the project opens.
            setPresented(false);
            workspace.openProject(*p);
            return;
        }
        case Kind::showProject: {
            const auto p = project();
            if (!p) return;
            setPresented(false);
            // The project's sessions may have stopped since the row was built;
            // then nothing takes the keyboard, so the selected tab gets it back.
            const auto& sessions = p->sessions;
            const bool anyRunning = std::any_of(sessions.begin(), sessions.end(),
                                                [&](const AgentSession& s) { return running(workspace, *p, s); });
            workspace.openProject(*p);
            if (!anyRunning) workspace.reselectTab();
            return;
        }
        case Kind::start:
            if (const auto p = project(); p && setup) {
                // The palette closes first; the tab selected again by that does not come after
                // whatever the workspace does next. The cases below follow the same order.
                dismiss(workspace);
                workspace.startAgent(*p, *setup);
            }
            return;
        case Kind::configureAgent:
            if (const auto p = project()) {
                dismiss(workspace);
                workspace.setAgentCreationProject(*p);
            }
            return;
        case Kind::notes:
            if (const auto p = project()) {
                dismiss(workspace);
                workspace.openNotes(*p, true);
            }
            return;
        case Kind::editor:
            if (const auto p = project()) {
                dismiss(workspace);
                workspace.openEditor(*p, std::nullopt, true);
            }
            return;
        case Kind::startTerminal:
            if (const auto p = project(); p && setup) {
                dismiss(workspace);
                workspace.startTerminal(*p, *setup, true);
            }
            return;
        case Kind::createPersona:
            if (const auto p = project()) {
                dismiss(workspace);
                workspace.setPersonaCreationProject(*p);
            }
            return;
        case Kind::persona: {
            const auto p = project();
            if (!p || !setup) return;
            const auto& personas = p->personas;
            const auto it = std::find_if(personas.begin(), personas.end(), [&](const VelmarCore::Persona& x) {
                return action.target && x.id() == *action.target;
            });
            if (it == personas.end()) return;
            const auto persona = *it;
            dismiss(workspace);
            workspace.activatePersona(persona, *p, *setup);
            return;
        }
        case Kind::open: {
            const auto p = project();
            if (!p) return;
            const auto& sessions = p->sessions;
            const auto it = std::find_if(sessions.begin(), sessions.end(), [&](const AgentSession& s) {
                return action.target && s.id() == *action.target;
            });
            // The session may have stopped since its row was built; the palette then stays open.
            if (it == sessions.end() || !running(workspace, *p, *it)) return;
            const auto session = *it;
            dismiss(workspace);
            // A session that belongs to a persona is opened by activating the persona, and only
            // one without a persona is opened directly.
            if (const auto persona = p->persona(session)) {
                if (setup) workspace.activatePersona(*persona, *p, *setup);
            } else {
                workspace.openSession(*p, session);
            }
            return;
        }
        case Kind::restart:
            // The palette stays open, and the result of the request is not used here.
            if (action.project && action.target) (void)workspace.requestAgentRestart(*action.project, *action.target);
            return;
        case Kind::deletePersona:
            if (action.project && action.target)
                (void)workspace.requestPersonaDeletion(*action.project, *action.target);
            return;
        case Kind::kill: {
            if (!action.project || !action.target) return;
            // Must be set before the call, in case the callback runs at once. Until it is cleared,
            // closing, going back and further actions are all refused.
            setBusy(true);
            workspace.endResourceSession(*action.project, *action.target,
                                         [self = shared_from_this()](bool ended) {
                                             // Cleared first, so the palette is usable again when
                                             // the outcome is shown. On failure the confirm page
                                             // remains with the error, and the selection reset
                                             // above has put it back on cancel.
                                             self->setBusy(false);
                                             if (ended) self->setPage(Page::project);
                                             else self->setErrorKey("palette.end_error");
                                         });
            return;
        }
        case Kind::checkForUpdates:
            dismiss(workspace);
            // The hook may have been taken away since the row was built, hence the check before
            // the call.
            if (const auto& check = workspace.checkForUpdates()) check();
            return;
        case Kind::back: return;
    }
}

// ---- diagnostics --------------------------------------------------------------------------------

PaletteDiagnosticActionKind CommandPaletteModel::Action::diagnosticKind() const {
    using D = PaletteDiagnosticActionKind;
    // Mapped name by name, so the two enumerations may list their values in different orders.
    switch (kind) {
        case Kind::project: return D::project;
        case Kind::openProject: return D::openProject;
        case Kind::start: return D::start;
        case Kind::agents: return D::agents;
        case Kind::terminate: return D::terminate;
        case Kind::configureAgent: return D::configureAgent;
        case Kind::notes: return D::notes;
        case Kind::editor: return D::editor;
        case Kind::startTerminal: return D::startTerminal;
        case Kind::resource: return D::resource;
        case Kind::showProject: return D::showProject;
        case Kind::createPersona: return D::createPersona;
        case Kind::persona: return D::persona;
        case Kind::open: return D::open;
        case Kind::restart: return D::restart;
        case Kind::confirm: return D::confirm;
        case Kind::kill: return D::kill;
        case Kind::deletePersona: return D::deletePersona;
        case Kind::checkForUpdates: return D::checkForUpdates;
        case Kind::back: return D::back;
    }
    return D::back;
}

namespace {
// The pages are listed in the same order in both enumerations.
PaletteDiagnosticPage diagnosticPage(CommandPaletteModel::Page page) {
    return static_cast<PaletteDiagnosticPage>(static_cast<int>(page));
}
}  // namespace

void CommandPaletteModel::recordDiagnosticEvent(PaletteDiagnosticEvent::Kind kind,
                                                std::optional<PaletteDiagnosticActionKind> actionKind) {
    // The query enters the diagnostics as a length, never as text. The current fields are read
    // here, so setters call this after they have assigned the new value.
    recorder_.record(kind, diagnosticPage(page_), presented_, utf16Length(query_), selected_, actionKind);
    // Every palette event but the query length has a trace kind of the same name.
    if (const auto trace = traceKindNamed(caseName(kind))) {
        if (recording_) recording_->record(*trace, std::nullopt, actionKind);
    }
}

void CommandPaletteModel::traceEvent(DiagnosticTraceEvent::Kind kind) {
    if (recording_) recording_->record(kind);
}

void CommandPaletteModel::startExtendedRecording(std::weak_ptr<const PaletteWorkspace> workspace, const Setup* setup) {
    if (!recording_) return;
    std::weak_ptr<const CommandPaletteModel> weak = weak_from_this();
    // Both objects are held weakly, so a recording keeps neither alive and gets no state once one
    // is gone. The setup is a plain pointer and has to stay valid for as long as the recording
    // asks for states.
    recording_->start([weak, workspace, setup]() -> std::optional<PaletteTraceState> {
        const auto self = weak.lock();
        const auto w = workspace.lock();
        if (!self || !w || !setup) return std::nullopt;
        const auto field = self->surface();
        return PaletteTraceState::from(self->diagnosticSnapshot(*w, setup), field && field->windowActive());
    });
}

// Gathers the palette's state for diagnostics. An id that is set and an object that was found are
// reported separately, so an id left over from a removed project shows as specified but not
// resolved.
PaletteDiagnosticSnapshot CommandPaletteModel::diagnosticSnapshot(const PaletteWorkspace& workspace,
                                                                  const Setup* setup) const {
    PaletteDiagnosticSnapshot s;
    // The count and the selected action, from the rows the palette shows.
    const auto shared = sharedEntries(workspace, setup);
    const auto& rows = *shared;
    s.computedEntryCount = static_cast<int>(rows.size());

    const VelmarProject* project = nullptr;
    if (projectID_)
        for (const auto& candidate : workspace.projects())
            if (candidate.id() == *projectID_) {
                project = &candidate;
                break;
            }
    const AgentSession* session = nullptr;
    // Searched only within the resolved project, but among all its sessions, so one that is not
    // running is still found; sessionActive tells the difference.
    if (project && sessionID_)
        for (const auto& candidate : project->sessions)
            if (candidate.id() == *sessionID_) {
                session = &candidate;
                break;
            }

    s.presented = presented_;
    s.busy = busy_;
    s.optionArmed = optionArmed_;
    s.page = diagnosticPage(page_);
    s.queryUTF16Length = utf16Length(query_);
    s.selectedIndex = selected_;
    // The selection may point past the rows, and then no action kind is reported.
    if (selected_ >= 0 && selected_ < s.computedEntryCount)
        s.selectedActionKind = rows[static_cast<std::size_t>(selected_)].action.diagnosticKind();

    s.projectContextSpecified = projectID_.has_value();
    s.projectResolved = project != nullptr;
    s.projectMarkedUnavailable = project && workspace.unavailable().contains(project->id());
    s.sessionContextSpecified = sessionID_.has_value();
    s.sessionResolved = session != nullptr;
    if (project && session) {
        const auto& active = workspace.active();
        const auto it = active.find(project->id());
        s.sessionActive = it != active.end() && it->second.contains(session->tmuxName());
    }
    // On the resource page sessionID_ may hold a persona's id. For a dormant persona the session
    // is then specified but not resolved, while the persona is.
    if (project && sessionID_)
        for (const auto& persona : project->personas)
            if (persona.id() == *sessionID_) s.personaResolved = true;

    const auto field = surface();
    s.inputHandoffPending = pendingInputFocus_.has_value();
    s.searchFieldRegistered = registeredField_.has_value() && field != nullptr;
    // The registered flag already implies that a surface exists, so it must be tested first to
    // guard the call.
    s.searchFieldAttachedToWindow = s.searchFieldRegistered && field->fieldShown();
    s.searchOwnsKeyboard = searchOwnsKeyboard();

    s.viewPage = recorder_.viewPage;
    s.viewEntryCount = recorder_.viewEntryCount;
    // Uses the page stored in the snapshot above, so that assignment has to come first.
    s.appearedRowCount = recorder_.appearedRowCount(s.page);
    s.scroll = recorder_.scrollSnapshot();
    s.recentEvents = recorder_.events();
    return s;
}

}  // namespace Velmarix
