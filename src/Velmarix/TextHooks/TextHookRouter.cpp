/*
 * Takes a text hook from the pointer's hit in a terminal pane to an opened file or applet. A probe
 * matches the text and stores what it found under a fresh token; activating the token matches
 * again, then performs the preferred match or shows a chooser. Matching, choosing and opening may
 * answer later, so activation, choice and opening each note a navigation stamp and go on only
 * while it is accepted. Callbacks hold the router weakly and check the workspace lock before they
 * touch its models.
 */
#include "Velmarix/TextHooks/TextHookRouter.h"

#include <algorithm>
#include <limits>

#include <algorithm>

#include "VelmarTextHooks/TextHookText.h"

namespace Velmarix {

using VelmarCore::VelmarProject;
using VelmarTerminal::TerminalSessionController;
using VelmarTerminal::TerminalWorkspaceTab;
using VelmarTextHooks::TextHookDestination;
using VelmarTextHooks::TextHookMatcher;

// The controller keeps these callbacks, so they hold it weakly; a strong reference would let it
// keep itself alive. The router must be owned by a shared_ptr, or weak_from_this is empty and each
// probe answers with no match.
void TextHookRouter::configure(TerminalSessionController& controller, const VelmarProject& project) {
    std::weak_ptr<TextHookRouter> weak = weak_from_this();
    std::weak_ptr<TerminalSessionController> weakController = controller.weak_from_this();
    controller.setTextHookProbe([weak, weakController, project](const std::string& text, std::int64_t offset,
                                                               VelmarTerminal::TextHookReply reply) {
        auto self = weak.lock();
        auto controller = weakController.lock();
        if (!self || !controller) {
            // The view still gets its answer, the same empty one as when nothing matched.
            reply(std::nullopt);
            return;
        }
        self->probe(project, controller->currentWorkingDirectory(), text, offset, std::move(reply), controller.get());
    });
    // The address is only a key into probing_ and is not read through. It equals the controller
    // pointer handed to probe above, so leaving finds the probe that the same controller started.
    controller.setOnTextHookLeft([weak, source = static_cast<const void*>(&controller)] {
        if (auto self = weak.lock()) self->left(source);
    });
    controller.setOnTextHookActivate(
        [weak](const std::string& token, VelmarTerminal::PanePoint point, VelmarTerminal::TerminalPaneView& view) {
            auto self = weak.lock();
            if (!self) return;
            // Kept weakly by the anchor: the view may go while matching runs.
            self->activate(token, self->presenter ? self->presenter->anchor(view, point) : nullptr);
        });
}

// Notes both navigation counters, the terminals' and the workspace's, at one moment. Take it
// before starting work that answers later and hand it to accepts when the answer comes.
TextHookNavigationStamp TextHookRouter::stamp() const {
    return {workspace.terminals->navigationRevision(), workspace.workspaceNavigationRevision()};
}

bool TextHookRouter::accepts(const TextHookNavigationStamp& stamp) const {
    return workspace.lock() && workspace.acceptsTextHookNavigation(stamp);
}

// The map finds an entry by token and the queue remembers the order of arrival, so the two must
// change together. Beyond pendingLimit the oldest go first: with a limit of 2, storing A, B and C
// would leave B and C, and activating A would do nothing. Tokens have to be unique, because a
// repeated one would stand in the queue twice.
void TextHookRouter::store(std::string token, Pending entry) {
    pending_.insert_or_assign(token, std::move(entry));
    sequence_.push_back(std::move(token));
    while (sequence_.size() > pendingLimit) {
        pending_.erase(sequence_.front());
        sequence_.pop_front();
    }
}

void TextHookRouter::probe(const VelmarProject& captured, const std::optional<std::string>& cwd,
                           const std::string& text, std::int64_t offset, VelmarTerminal::TextHookReply reply,
                           const void* source) {
    // A view probes again only when the pointer reached a new hit: the
    // probe the pointer has left stops its matching.
    std::stop_token cancel;
    // Keeps one stop source for each pane. The old one is told to stop before it is replaced, as
    // its matching holds a token of it; on first use that stops a new, unused source. Without a
    // source the token stays empty and this matching cannot be stopped from here.
    if (source) {
        auto& current = probing_[source];
        current.request_stop();
        current = std::stop_source();
        cancel = current.get_token();
    }
    if (!workspace.lock()) {
        reply(std::nullopt);
        return;
    }
    // The captured project dates from configure. The listed one with the same id replaces it, so
    // later edits count; if it is no longer listed, the captured copy serves.
    VelmarProject project = captured;
    for (const auto& p : workspace.projects())
        if (p.id() == captured.id()) {
            project = p;
            break;
        }
    auto& model = *workspace.textHooks;
    auto utf16 = VelmarTextHooks::utf16(text);
    std::weak_ptr<TextHookRouter> weak = weak_from_this();
    model.matching(utf16, offset, model.context(project, cwd),
                   [weak, utf16, offset, project, cwd, source, cancel,
                    reply = std::move(reply)](std::vector<TextHookMatch> matches) {
                       auto self = weak.lock();
                       // Drops the stop source only if it is still this probe's own. When a newer
                       // probe from the same pane has replaced it, the tokens differ and the entry
                       // stays, so that left can still stop the newer one.
                       if (self && source)
                           if (auto it = self->probing_.find(source);
                               it != self->probing_.end() && it->second.get_token() == cancel)
                               self->probing_.erase(it);
                       if (!self || !self->workspace.lock() || matches.empty()) {
                           reply(std::nullopt);
                           return;
                       }
                       auto& model = *self->workspace.textHooks;
                       // Read now rather than when the probe began, so a target remembered while
                       // matching ran already counts.
                       const auto remembered = model.projectSettings(project.id()).rememberedTargets;
                       const auto preferred = TextHookMatcher::preferred(matches, remembered);
                       VelmarTerminal::TerminalTextHookMatch answer;
                       answer.title = preferred ? model.label(*preferred)
                                                : model.text("Choose action", "Aktion auswählen");
                       // With no preferred match the first one lends its range; front is valid
                       // because an empty list returned above.
                       const auto& range = preferred ? preferred->range : matches.front().range;
                       answer.location = range.location;
                       answer.length = range.length;
                       answer.token = VelmarCore::UUID::random().uuidString();
                       // Stored before the reply, so the token is known even if it is activated
                       // from within it. The matches are moved here, and range may refer into
                       // them, so it must not be read after this line.
                       self->store(answer.token, Pending{utf16, offset, project, cwd, std::move(matches)});
                       reply(std::move(answer));
                   },
                   cancel);
}

// Stops the matching and forgets its source. No reply is sent from here; that stays with the
// callback given to matching.
void TextHookRouter::left(const void* source) {
    auto found = probing_.find(source);
    if (found == probing_.end()) return;
    found->second.request_stop();
    probing_.erase(found);
}

// Matches afresh instead of trusting the stored result, since files and settings may have changed
// after the probe. A token pushed out by the limit or cleared by invalidate is ignored. The entry
// is not used up, so the same token can be activated again.
void TextHookRouter::activate(const std::string& token, std::shared_ptr<TextHookChooser> anchor) {
    auto found = pending_.find(token);
    if (found == pending_.end()) return;
    if (!workspace.lock()) return;
    // A copy, because a later store or invalidate may erase the map's entry before matching
    // answers.
    const Pending entry = found->second;
    const auto noted = stamp();
    const auto generation = generation_;
    std::weak_ptr<TextHookRouter> weak = weak_from_this();
    auto& model = *workspace.textHooks;
    model.matching(entry.text, entry.offset, model.context(entry.project, entry.cwd),
                   [weak, entry, noted, generation, anchor](std::vector<TextHookMatch> matches) {
                       auto self = weak.lock();
                       if (!self || !self->workspace.lock()) return;
                       // Two guards for two events: the generation changes when invalidate is
                       // called, the stamp covers navigation. Either one ends the activation
                       // without an error message.
                       if (self->generation_ != generation) return;
                       if (!self->accepts(noted)) return;
                       auto& model = *self->workspace.textHooks;
                       // Something matched at probe time but no longer does, so the message names
                       // the text of the first stored match.
                       if (matches.empty()) {
                           model.setError(model.text("The text hook is no longer available: ",
                                                     "Der Text-Hook ist nicht mehr verfügbar: ") +
                                          (entry.matches.empty() ? std::string() : entry.matches.front().text));
                           return;
                       }
                       const auto remembered = model.projectSettings(entry.project.id()).rememberedTargets;
                       if (auto preferred = TextHookMatcher::preferred(matches, remembered)) {
                           self->perform(*preferred, entry.project);
                           return;
                       }
                       // Several matches and no remembered choice need a chooser. With no
                       // presenter, or an anchor that is no longer available, the activation ends
                       // here.
                       if (anchor && anchor->available()) self->show(matches, entry.project, anchor);
                   });
}

void TextHookRouter::show(const std::vector<TextHookMatch>& matches, const VelmarProject& project,
                          std::shared_ptr<TextHookChooser> anchor) {
    if (!workspace.lock()) return;
    const auto noted = stamp();
    // One chooser at a time: the earlier one is closed before its pointer is replaced.
    if (chooser_) chooser_->close();
    chooser_ = anchor;
    std::weak_ptr<TextHookRouter> weak = weak_from_this();
    chooser_->show(*workspace.textHooks, matches, [weak, noted, project](const TextHookMatch& match, bool remember) {
        auto self = weak.lock();
        if (!self || !self->workspace.lock()) return;
        // chooser_ is emptied before close runs, so anything that close calls back into finds no
        // chooser here. It closes even when the stamp below is refused; the stamp only decides
        // whether the choice is carried out.
        if (auto chooser = std::exchange(self->chooser_, nullptr)) chooser->close();
        if (!self->accepts(noted)) return;
        // Remembered before it is performed, so the choice is kept even if the file then cannot be
        // opened.
        if (remember) self->workspace.textHooks->remember(match, project);
        self->perform(match, project);
    });
}

// Takes a fresh stamp, since callers have already checked theirs; this one covers the time the
// opening takes. An unavailable action returns before the earlier error message is cleared.
void TextHookRouter::perform(const TextHookMatch& match, const VelmarProject& project) {
    if (!workspace.lock()) return;
    const auto noted = stamp();
    if (!accepts(noted)) return;
    auto& model = *workspace.textHooks;
    if (!model.isAvailable(match.action)) return;
    model.setError(std::nullopt);
    std::weak_ptr<TextHookRouter> weak = weak_from_this();
    // Lets the notes and editor models ask during their work whether the result is still wanted.
    // It turns false once the router is gone.
    auto isCurrent = [weak, noted] {
        auto self = weak.lock();
        return self && self->accepts(noted);
    };
    switch (match.action.destination) {
        case TextHookDestination::notes: {
            if (!match.file) return;
            std::vector<std::filesystem::path> roots;
            for (const auto& root : model.context(project, std::nullopt).editableRoots) roots.emplace_back(root);
            const auto url = match.file->url;
            // Clamps instead of letting the cast change the number: no value stays no value, -5
            // becomes 0, and 3000000000 becomes 2147483647 with a 32-bit int.
            const auto narrowed = [](std::optional<std::int64_t> v) -> std::optional<int> {
                if (!v) return std::nullopt;
                return static_cast<int>(std::clamp<std::int64_t>(*v, 0, std::numeric_limits<int>::max()));
            };
            NotesTextHookRequest request{.url = url,
                                         .editable = match.file->editable,
                                         .project = project,
                                         .editableRoots = std::move(roots),
                                         .line = narrowed(match.file->line),
                                         .column = narrowed(match.file->column)};
            workspace.notes->openTextHookFile(
                std::move(request), isCurrent,
                [weak, noted, url](std::expected<bool, VelmarNotes::NotesError> shown) {
                    auto self = weak.lock();
                    if (!self || !self->workspace.lock()) return;
                    if (!shown) {
                        // A cancelled opening is no error to the user and stays silent. Below,
                        // only the failure kind carries a reason of its own; other kinds are
                        // reported as unavailable.
                        if (shown.error().kind == VelmarNotes::NotesError::Kind::cancelled) return;
                        const auto failure = shown.error().kind == VelmarNotes::NotesError::Kind::failure
                                                 ? shown.error().failure
                                                 : NotesFailure::unavailable;
                        self->workspace.textHooks->setError(url.string() + "\n" + self->reason(failure));
                        return;
                    }
                    // Covers a file that was not shown and a user who has moved on: a late answer
                    // must not pull them to another tab. Otherwise the tab is made available
                    // first, then selected, then activated.
                    if (!*shown || !self->accepts(noted)) return;
                    self->workspace.terminals->setNotesTabAvailable(true);
                    self->workspace.terminals->selectTab(TerminalWorkspaceTab::notes);
                    self->workspace.notes->setActive(true);
                });
            return;
        }
        case TextHookDestination::fileBrowser: {
            if (!match.file) return;
            const auto url = match.file->url;
            // Follows the same path as the notes case, but hands line and column on as they are,
            // without clamping.
            workspace.editor->revealTextHookFile(
                url, project, match.file->line, match.file->column, isCurrent,
                [weak, noted, url](VelmarEditor::EditorResult<bool> shown) {
                    auto self = weak.lock();
                    if (!self || !self->workspace.lock()) return;
                    if (!shown) {
                        if (shown.error().cancelled()) return;
                        // An editor error may come without a failure value; it is then worded as
                        // unavailable.
                        self->workspace.textHooks->setError(
                            url.string() + "\n" + self->reason(shown.error().failure().value_or(EditorFailure::unavailable)));
                        return;
                    }
                    if (!*shown || !self->accepts(noted)) return;
                    self->workspace.terminals->setEditorTabAvailable(true);
                    self->workspace.terminals->selectTab(TerminalWorkspaceTab::editor);
                    self->workspace.editor->setActive(true);
                });
            return;
        }
        case TextHookDestination::applet: {
            // Both ids are needed to address the applet's action; with either missing nothing is
            // invoked.
            if (!match.action.installationID || !match.action.actionID) return;
            workspace.applets->invokeTextHook(
                *match.action.installationID, *match.action.actionID, match.text, match.action.parameters, project,
                [weak, noted](bool accepted) {
                    auto self = weak.lock();
                    if (!self || !self->workspace.lock()) return;
                    if (accepted) {
                        // The applet call gets no isCurrent, so navigating away does not hold it
                        // back. The stamp only decides whether the applets tab comes forward
                        // afterwards.
                        if (self->accepts(noted)) self->workspace.terminals->selectTab(TerminalWorkspaceTab::applets);
                        return;
                    }
                    // A refusal is explained by the applets model's own error. If it has none, no
                    // message appears, as perform has cleared the earlier one.
                    if (const auto& error = self->workspace.applets->error) self->workspace.textHooks->setError(*error);
                });
            return;
        }
    }
}

// Voids the tokens handed out so far and the activations still matching: their generation no
// longer equals the new one. The map and the queue are cleared together to stay in step, and an
// open chooser is closed. Probes in flight are not stopped.
void TextHookRouter::invalidate() {
    generation_ = VelmarCore::UUID::random();
    pending_.clear();
    sequence_.clear();
    if (auto chooser = std::exchange(chooser_, nullptr)) chooser->close();
}

// Without a default case, the compiler can warn when a new failure has no text. The empty string
// at the end serves only values outside the enumeration.
std::string TextHookRouter::reason(NotesFailure failure) const {
    const auto& m = *workspace.textHooks;
    switch (failure) {
        case NotesFailure::unsafePath:
            return m.text("This path cannot be opened safely. Check symbolic links and documentation folders.",
                          "Dieser Pfad kann nicht sicher geöffnet werden. Prüfe symbolische Links und Dokumentationsordner.");
        case NotesFailure::unavailable:
            return m.text("The file is unavailable or cannot be read.",
                          "Die Datei ist nicht verfügbar oder kann nicht gelesen werden.");
        case NotesFailure::tooLarge:
            return m.text("The file exceeds the Notes viewer's size limit.",
                          "Die Datei überschreitet das Größenlimit des Notes-Viewers.");
        case NotesFailure::invalidText:
            return m.text("The file does not contain supported UTF-8 text.",
                          "Die Datei enthält keinen unterstützten UTF-8-Text.");
        case NotesFailure::missing: return m.text("The file no longer exists.", "Die Datei ist nicht mehr vorhanden.");
        case NotesFailure::conflict:
            return m.text("The file changed on disk. The existing draft has been retained.",
                          "Die Datei wurde auf dem Datenträger geändert. Der vorhandene Entwurf bleibt erhalten.");
        case NotesFailure::invalidTitle: return m.text("The document name is invalid.", "Der Dokumentname ist ungültig.");
    }
    return {};
}

// Kept apart from the notes overload because the same failure reads differently here: unsafePath,
// for one, does not mention documentation folders.
std::string TextHookRouter::reason(EditorFailure failure) const {
    const auto& m = *workspace.textHooks;
    switch (failure) {
        case EditorFailure::unsafePath:
            return m.text("This path cannot be opened safely.", "Dieser Pfad kann nicht sicher geöffnet werden.");
        case EditorFailure::unavailable:
            return m.text("The file browser cannot access this location.",
                          "Der Dateibrowser kann auf diesen Ort nicht zugreifen.");
        case EditorFailure::binary: return m.text("This file is not a text document.", "Diese Datei ist kein Textdokument.");
        case EditorFailure::tooLarge:
            return m.text("The file exceeds the editor's size limit.",
                          "Die Datei überschreitet das Größenlimit des Editors.");
        case EditorFailure::conflict:
            return m.text("The file changed on disk.", "Die Datei wurde auf dem Datenträger geändert.");
        case EditorFailure::missing:
            return m.text("The file or folder no longer exists.", "Die Datei oder der Ordner ist nicht mehr vorhanden.");
    }
    return {};
}

}  // namespace Velmarix
