/*
 * Describes the palette in plain comparable structs: single events, the scroll geometry, and a
 * snapshot that combines both with flags and counts. The toJSON functions and their FromJSON
 * partners carry these structs in and out of JSON. The recorder keeps the events and also has
 * public fields that the palette view writes directly, so the state computed by the model and the
 * state shown on screen can be set side by side. Scroll geometry is not pushed: the recorder holds
 * a weak pointer to a probe which the view supplies.
 */
#pragma once
// The palette's own diagnostics: a short trail of its events and a record of
// its whole state for the support report. Neither holds user content: the
// query only as its length, projects, sessions and personas only as flags.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace Velmarix {

// The view maps the model's own page enum onto this one case by case, so a page added to the model
// needs a case here and in that switch.
enum class PaletteDiagnosticPage { search, project, agents, terminate, confirm, resource };

enum class PaletteDiagnosticActionKind {
    checkForUpdates, project, openProject, start, agents, terminate, configureAgent, notes, editor, startTerminal,
    resource, showProject, createPersona, persona, open, restart, confirm, kill, back, deletePersona,
};

// Writing and reading by name are kept as pairs. The lookups return an optional, so a reader has
// to deal with a name that matches no case.
std::string_view caseName(PaletteDiagnosticPage page);
std::string_view caseName(PaletteDiagnosticActionKind kind);
std::optional<PaletteDiagnosticPage> diagnosticPageNamed(std::string_view name);
std::optional<PaletteDiagnosticActionKind> diagnosticActionKindNamed(std::string_view name);

struct PaletteDiagnosticRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // Compares the numbers exactly. As from() refuses NaN, a rectangle made there equals itself.
    bool operator==(const PaletteDiagnosticRect&) const = default;

    // Origin as given, size standardised; absent when any number is not finite.
    static std::optional<PaletteDiagnosticRect> from(double x, double y, double width, double height);
};

// The flags hold without any rectangle. A rectangle can be missing because no scroll area was
// found, because it holds no document, or because a number was not finite.
struct PaletteDiagnosticScroll {
    bool probeAttachedToWindow = false;
    bool scrollViewFound = false;
    bool hidden = false;
    std::optional<PaletteDiagnosticRect> scrollFrame;
    std::optional<PaletteDiagnosticRect> viewportBounds;
    std::optional<PaletteDiagnosticRect> documentFrame;
    std::optional<PaletteDiagnosticRect> documentBounds;
    std::optional<PaletteDiagnosticRect> documentVisibleRect;
    bool operator==(const PaletteDiagnosticScroll&) const = default;
};

struct PaletteDiagnosticEvent {
    enum class Kind {
        presentationChanged, pageChanged, queryLengthChanged, selectionChanged, actionsRequested, actionExecuted,
        backRequested, viewUpdated, viewDisappeared,
    };
    Kind kind = Kind::presentationChanged;
    // Whole seconds: two events within one second carry the same number, and then their place in
    // the list tells which came first.
    int elapsedSeconds = 0;
    PaletteDiagnosticPage page = PaletteDiagnosticPage::search;
    bool presented = false;
    int queryUTF16Length = 0;
    int selectedIndex = 0;
    // The one field that may be absent; the others are filled whatever the kind of event.
    std::optional<PaletteDiagnosticActionKind> actionKind;
    bool operator==(const PaletteDiagnosticEvent&) const = default;
};

std::string_view caseName(PaletteDiagnosticEvent::Kind kind);

struct PaletteDiagnosticSnapshot {
    bool presented = false;
    PaletteDiagnosticPage page = PaletteDiagnosticPage::search;
    bool busy = false;
    int queryUTF16Length = 0;
    int selectedIndex = 0;
    int computedEntryCount = 0;
    std::optional<PaletteDiagnosticActionKind> selectedActionKind;
    bool projectContextSpecified = false;
    bool projectResolved = false;
    bool projectMarkedUnavailable = false;
    bool sessionContextSpecified = false;
    bool sessionResolved = false;
    bool sessionActive = false;
    bool personaResolved = false;
    bool optionArmed = false;
    bool inputHandoffPending = false;
    bool searchFieldRegistered = false;
    bool searchFieldAttachedToWindow = false;
    bool searchOwnsKeyboard = false;
    // What the view reported, beside `page` and `computedEntryCount` from the model. A difference
    // between them means the view had not caught up.
    std::optional<PaletteDiagnosticPage> viewPage;
    std::optional<int> viewEntryCount;
    int appearedRowCount = 0;
    std::optional<PaletteDiagnosticScroll> scroll;
    std::vector<PaletteDiagnosticEvent> recentEvents;
    bool operator==(const PaletteDiagnosticSnapshot&) const = default;
};

nlohmann::json toJSON(const PaletteDiagnosticRect& rect);
nlohmann::json toJSON(const PaletteDiagnosticScroll& scroll);
nlohmann::json toJSON(const PaletteDiagnosticEvent& event);
nlohmann::json toJSON(const PaletteDiagnosticSnapshot& snapshot);
// Malformed input comes back as an error text instead of a value, so callers must test the result
// before reading it.
std::expected<PaletteDiagnosticRect, std::string> paletteDiagnosticRectFromJSON(const nlohmann::json& json);
std::expected<PaletteDiagnosticScroll, std::string> paletteDiagnosticScrollFromJSON(const nlohmann::json& json);
std::expected<PaletteDiagnosticEvent, std::string> paletteDiagnosticEventFromJSON(const nlohmann::json& json);
std::expected<PaletteDiagnosticSnapshot, std::string> paletteDiagnosticSnapshotFromJSON(const nlohmann::json& json);

// The list's scroll view as the view finds it around its probe; the view
// implements it over Qt. Rectangles are raw: the recorder standardises them.
class PaletteScrollProbe {
public:
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
    };
    struct Facts {
        bool attachedToWindow = false;
        bool hidden = false;
        bool scrollViewFound = false;
        Rect scrollFrame;
        Rect viewportBounds;
        // Optional because a scroll area may hold no document. The other rectangles are zero when
        // no area was found, so read `scrollViewFound` before trusting a zero.
        std::optional<Rect> documentFrame;
        std::optional<Rect> documentBounds;
        Rect documentVisibleRect;
    };
    virtual ~PaletteScrollProbe() = default;
    virtual Facts facts() const = 0;
};

// One per palette model, for the life of the application.
class PaletteDiagnosticRecorder {
public:
    static constexpr std::size_t eventLimit = 64;

    struct Row {
        PaletteDiagnosticPage page = PaletteDiagnosticPage::search;
        std::string entryID;
        // The order the set needs: by page, then by ID. One entry ID on two pages therefore makes
        // two rows, and the old one must be erased when a row changes page.
        auto operator<=>(const Row&) const = default;
    };

    // An empty clock reads the system's uptime.
    explicit PaletteDiagnosticRecorder(std::function<double()> uptime = {});

    double startedAt() const { return startedAt_; }
    // Refers to the recorder's own list, which the next record() changes; copy an event that has
    // to last longer.
    const std::vector<PaletteDiagnosticEvent>& events() const { return events_; }

    // Appends one event at the present time and gives it back.
    const PaletteDiagnosticEvent& record(PaletteDiagnosticEvent::Kind kind, PaletteDiagnosticPage page,
                                         bool presented, int queryUTF16Length, int selectedIndex,
                                         std::optional<PaletteDiagnosticActionKind> actionKind);

    // Written by the palette view.
    std::optional<PaletteDiagnosticPage> viewPage;
    std::optional<int> viewEntryCount;
    std::set<Row> appearedRows;
    // Weak, so the recorder does not keep the view's probe alive; once the probe is gone there is
    // no scroll geometry to ask for.
    std::weak_ptr<const PaletteScrollProbe> scrollProbe;

    int appearedRowCount(PaletteDiagnosticPage page) const;
    std::optional<PaletteDiagnosticScroll> scrollSnapshot() const;
    // The view calls this after taking its rows out of `appearedRows` and before it records the
    // viewDisappeared event.
    void viewDisappeared();

private:
    std::function<double()> uptime_;
    double startedAt_ = 0;
    std::vector<PaletteDiagnosticEvent> events_;
};

}  // namespace Velmarix
