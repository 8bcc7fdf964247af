/*
 * Turns palette diagnostics into JSON and back, and keeps the short event history and view facts
 * they are built from. Enumerations travel as names from fixed lists that serve both directions,
 * so written text can be read again. Each FromJSON function wraps its object in a Reader, pulls
 * out every field, and checks once at the end whether anything failed; the caller gets a full
 * value or the first error, never a half-filled one. The recorder stamps events with whole seconds
 * since its construction and trims the oldest beyond its limit. Optional facts are left out of the
 * JSON rather than written as null.
 */
#include "Velmarix/CommandPalette/PaletteDiagnostics.h"

#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "VelmarPlatform/Clock.h"

namespace Velmarix {

namespace {

using nlohmann::json;

// A name's position is the enumerator's numeric value: caseName indexes with it and named() casts
// the index back. The order must therefore follow the enum's declaration, and a new enumerator
// needs its name at the same position, or written reports change meaning without any error.
constexpr std::array<std::string_view, 6> pageNames{"search", "project", "agents", "terminate", "confirm", "resource"};
// Some words also occur among the page names with another position: "confirm" is 16 here but 4
// there. A text therefore means something only together with the list its key is read against.
constexpr std::array<std::string_view, 20> actionNames{
    "checkForUpdates", "project", "openProject", "start", "agents", "terminate", "configureAgent",
    "notes", "editor", "startTerminal", "resource", "showProject", "createPersona", "persona",
    "open", "restart", "confirm", "kill", "back", "deletePersona",
};
constexpr std::array<std::string_view, 9> eventNames{
    "presentationChanged", "pageChanged", "queryLengthChanged", "selectionChanged", "actionsRequested",
    "actionExecuted", "backRequested", "viewUpdated", "viewDisappeared",
};

// Linear search by exact, case-sensitive match. With pageNames, "agents" is found at index 2 and
// becomes the enumerator of value 2, while "Agents" gives nullopt. The cast is valid only for the
// enum that the list belongs to; the compiler does not check that pairing.
template <typename E, std::size_t N>
std::optional<E> named(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

// Reading: every required key present with its JSON type, enumerations from their lists.
class Reader {
public:
    // Keeps a reference, not a copy, so the JSON value must outlive the Reader.
    explicit Reader(const json& object) : object_(object) {}
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // An absent optional key returns null without an error, while an absent required key returns
    // null and records one. A key that is present with a JSON null counts as found, so the typed
    // readers below refuse it even where the key is optional.
    const json* find(const char* key, bool required) {
        if (!object_.is_object()) return fail("not an object");
        const auto it = object_.find(key);
        if (it == object_.end()) return required ? fail(std::string("missing ") + key) : nullptr;
        return &*it;
    }
    // Yields false after a failure so that the caller can go on reading; the recorded error is
    // what tells this apart from a real false.
    bool flag(const char* key) {
        const auto* v = find(key, true);
        if (v && !v->is_boolean()) fail(std::string("not a flag: ") + key);
        return v && v->is_boolean() && v->get<bool>();
    }
    std::optional<int> integer(const char* key, bool required = true) {
        const auto* v = find(key, required);
        if (!v) return std::nullopt;
        // A number written with a fraction part is refused even when whole: 3 passes, 3.0 does
        // not. The comma expression records the error and then returns the empty optional.
        if (!v->is_number_integer()) return fail(std::string("not an integer: ") + key), std::nullopt;
        const auto n = v->get<std::int64_t>();
        // The value is compared while still 64 bits wide, because narrowing first would hide the
        // overflow. With a 32-bit int, 2147483647 passes and 2147483648 is reported as out of
        // range.
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return fail(std::string("out of range: ") + key), std::nullopt;
        return static_cast<int>(n);
    }
    double number(const char* key) {
        const auto* v = find(key, true);
        // Integers count as numbers here, so a rectangle may hold 12 as well as 12.5.
        if (v && !v->is_number()) fail(std::string("not a number: ") + key);
        return v && v->is_number() ? v->get<double>() : 0;
    }
    template <typename E, std::size_t N>
    std::optional<E> enumeration(const char* key, const std::array<std::string_view, N>& names, bool required) {
        const auto* v = find(key, required);
        if (!v) return std::nullopt;
        if (!v->is_string()) return fail(std::string("not a text: ") + key), std::nullopt;
        auto value = named<E>(names, v->get_ref<const std::string&>());
        // An unknown name is an error even for an optional key; only leaving the key out means "no
        // value".
        if (!value) fail(std::string("unknown value of ") + key);
        return value;
    }
    template <typename T, typename Read>
    std::optional<T> nested(const char* key, bool required, Read read) {
        const auto* v = find(key, required);
        if (!v) return std::nullopt;
        auto value = read(*v);
        // Prefixes the inner error with this key, so that nesting builds a path: a rectangle
        // without x inside a scroll reads "scroll: scrollFrame: missing x". The inner parentheses
        // make a std::string first, since two plain character pointers cannot be added.
        if (!value) return fail(key + (": " + value.error())), std::nullopt;
        return *value;
    }
    std::nullptr_t fail(std::string message) {
        // Only the first message is kept, as later ones may merely follow from it. Messages must
        // not be empty, because ok() takes an empty error_ to mean success.
        if (error_.empty()) error_ = std::move(message);
        return nullptr;
    }

private:
    const json& object_;
    std::string error_;
};

void putRect(json& object, const char* key, const std::optional<PaletteDiagnosticRect>& rect) {
    // An absent rectangle leaves its key out, which is the form the optional nested() reads
    // accept.
    if (rect) object[key] = toJSON(*rect);
}

// Gives nullopt both for a missing rectangle and for one with a coordinate that is not finite.
std::optional<PaletteDiagnosticRect> standardised(const std::optional<PaletteScrollProbe::Rect>& rect) {
    if (!rect) return std::nullopt;
    return PaletteDiagnosticRect::from(rect->x, rect->y, rect->width, rect->height);
}

}  // namespace

// The value indexes the list without a range check, so it must be a declared enumerator. The view
// points at static text and stays valid for the whole run.
std::string_view caseName(PaletteDiagnosticPage page) { return pageNames[static_cast<std::size_t>(page)]; }
std::string_view caseName(PaletteDiagnosticActionKind kind) { return actionNames[static_cast<std::size_t>(kind)]; }
std::string_view caseName(PaletteDiagnosticEvent::Kind kind) { return eventNames[static_cast<std::size_t>(kind)]; }

std::optional<PaletteDiagnosticPage> diagnosticPageNamed(std::string_view name) {
    return named<PaletteDiagnosticPage>(pageNames, name);
}

std::optional<PaletteDiagnosticActionKind> diagnosticActionKindNamed(std::string_view name) {
    return named<PaletteDiagnosticActionKind>(actionNames, name);
}

std::optional<PaletteDiagnosticRect> PaletteDiagnosticRect::from(double x, double y, double width, double height) {
    // JSON has no form for NaN or infinity; the library would write null, which number() then
    // refuses. Dropping such a rectangle here keeps the report readable.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
    return PaletteDiagnosticRect{x, y, std::fabs(width), std::fabs(height)};
}

// ---- JSON ---------------------------------------------------------------------------------------

json toJSON(const PaletteDiagnosticRect& rect) {
    // A braced list whose items are all pairs starting with a string becomes a JSON object, not an
    // array.
    return json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

json toJSON(const PaletteDiagnosticScroll& scroll) {
    json object{{"probeAttachedToWindow", scroll.probeAttachedToWindow},
                {"scrollViewFound", scroll.scrollViewFound},
                {"hidden", scroll.hidden}};
    putRect(object, "scrollFrame", scroll.scrollFrame);
    putRect(object, "viewportBounds", scroll.viewportBounds);
    putRect(object, "documentFrame", scroll.documentFrame);
    putRect(object, "documentBounds", scroll.documentBounds);
    putRect(object, "documentVisibleRect", scroll.documentVisibleRect);
    return object;
}

json toJSON(const PaletteDiagnosticEvent& event) {
    json object{{"kind", caseName(event.kind)},
                {"elapsedSeconds", event.elapsedSeconds},
                {"page", caseName(event.page)},
                {"presented", event.presented},
                {"queryUTF16Length", event.queryUTF16Length},
                {"selectedIndex", event.selectedIndex}};
    if (event.actionKind) object["actionKind"] = caseName(*event.actionKind);
    return object;
}

json toJSON(const PaletteDiagnosticSnapshot& s) {
    json object{{"presented", s.presented},
                {"page", caseName(s.page)},
                {"busy", s.busy},
                {"queryUTF16Length", s.queryUTF16Length},
                {"selectedIndex", s.selectedIndex},
                {"computedEntryCount", s.computedEntryCount},
                {"projectContextSpecified", s.projectContextSpecified},
                {"projectResolved", s.projectResolved},
                {"projectMarkedUnavailable", s.projectMarkedUnavailable},
                {"sessionContextSpecified", s.sessionContextSpecified},
                {"sessionResolved", s.sessionResolved},
                {"sessionActive", s.sessionActive},
                {"personaResolved", s.personaResolved},
                {"optionArmed", s.optionArmed},
                {"inputHandoffPending", s.inputHandoffPending},
                {"searchFieldRegistered", s.searchFieldRegistered},
                {"searchFieldAttachedToWindow", s.searchFieldAttachedToWindow},
                {"searchOwnsKeyboard", s.searchOwnsKeyboard},
                {"appearedRowCount", s.appearedRowCount}};
    if (s.selectedActionKind) object["selectedActionKind"] = caseName(*s.selectedActionKind);
    if (s.viewPage) object["viewPage"] = caseName(*s.viewPage);
    if (s.viewEntryCount) object["viewEntryCount"] = *s.viewEntryCount;
    if (s.scroll) object["scroll"] = toJSON(*s.scroll);
    auto events = json::array();
    for (const auto& event : s.recentEvents) events.push_back(toJSON(event));
    // Written even when the list is empty, because the reader requires this key.
    object["recentEvents"] = std::move(events);
    return object;
}

std::expected<PaletteDiagnosticRect, std::string> paletteDiagnosticRectFromJSON(const json& object) {
    Reader r(object);
    // Braced initialisers are evaluated left to right, so if several coordinates are bad, the
    // error names the first in the order x, y, width, height.
    PaletteDiagnosticRect rect{r.number("x"), r.number("y"), r.number("width"), r.number("height")};
    if (!r.ok()) return std::unexpected(r.error());
    return rect;
}

std::expected<PaletteDiagnosticScroll, std::string> paletteDiagnosticScrollFromJSON(const json& object) {
    Reader r(object);
    PaletteDiagnosticScroll scroll;
    scroll.probeAttachedToWindow = r.flag("probeAttachedToWindow");
    scroll.scrollViewFound = r.flag("scrollViewFound");
    scroll.hidden = r.flag("hidden");
    const auto rect = [&](const char* key) {
        return r.nested<PaletteDiagnosticRect>(key, false, paletteDiagnosticRectFromJSON);
    };
    scroll.scrollFrame = rect("scrollFrame");
    scroll.viewportBounds = rect("viewportBounds");
    scroll.documentFrame = rect("documentFrame");
    scroll.documentBounds = rect("documentBounds");
    scroll.documentVisibleRect = rect("documentVisibleRect");
    if (!r.ok()) return std::unexpected(r.error());
    return scroll;
}

std::expected<PaletteDiagnosticEvent, std::string> paletteDiagnosticEventFromJSON(const json& object) {
    Reader r(object);
    PaletteDiagnosticEvent event;
    const auto kind = r.enumeration<PaletteDiagnosticEvent::Kind>("kind", eventNames, true);
    // The zero is only a filler that keeps reading going: a missing or bad value has already
    // recorded an error, so the result is discarded below.
    event.elapsedSeconds = r.integer("elapsedSeconds").value_or(0);
    const auto page = r.enumeration<PaletteDiagnosticPage>("page", pageNames, true);
    event.presented = r.flag("presented");
    event.queryUTF16Length = r.integer("queryUTF16Length").value_or(0);
    event.selectedIndex = r.integer("selectedIndex").value_or(0);
    event.actionKind = r.enumeration<PaletteDiagnosticActionKind>("actionKind", actionNames, false);
    if (!r.ok()) return std::unexpected(r.error());
    // Dereferencing is valid only after the ok() check: a required enumeration comes back empty
    // only when it has also recorded an error.
    event.kind = *kind;
    event.page = *page;
    return event;
}

std::expected<PaletteDiagnosticSnapshot, std::string> paletteDiagnosticSnapshotFromJSON(const json& object) {
    Reader r(object);
    PaletteDiagnosticSnapshot s;
    s.presented = r.flag("presented");
    const auto page = r.enumeration<PaletteDiagnosticPage>("page", pageNames, true);
    s.busy = r.flag("busy");
    s.queryUTF16Length = r.integer("queryUTF16Length").value_or(0);
    s.selectedIndex = r.integer("selectedIndex").value_or(0);
    s.computedEntryCount = r.integer("computedEntryCount").value_or(0);
    s.selectedActionKind = r.enumeration<PaletteDiagnosticActionKind>("selectedActionKind", actionNames, false);
    s.projectContextSpecified = r.flag("projectContextSpecified");
    s.projectResolved = r.flag("projectResolved");
    s.projectMarkedUnavailable = r.flag("projectMarkedUnavailable");
    s.sessionContextSpecified = r.flag("sessionContextSpecified");
    s.sessionResolved = r.flag("sessionResolved");
    s.sessionActive = r.flag("sessionActive");
    s.personaResolved = r.flag("personaResolved");
    s.optionArmed = r.flag("optionArmed");
    s.inputHandoffPending = r.flag("inputHandoffPending");
    s.searchFieldRegistered = r.flag("searchFieldRegistered");
    s.searchFieldAttachedToWindow = r.flag("searchFieldAttachedToWindow");
    s.searchOwnsKeyboard = r.flag("searchOwnsKeyboard");
    s.viewPage = r.enumeration<PaletteDiagnosticPage>("viewPage", pageNames, false);
    // Stays empty when the key is absent, which keeps "no view count known" apart from a count of
    // 0.
    s.viewEntryCount = r.integer("viewEntryCount", false);
    s.appearedRowCount = r.integer("appearedRowCount").value_or(0);
    s.scroll = r.nested<PaletteDiagnosticScroll>("scroll", false, paletteDiagnosticScrollFromJSON);
    // A null pointer needs no branch of its own, since find() has already recorded the missing
    // key.
    if (const auto* events = r.find("recentEvents", true)) {
        if (!events->is_array()) r.fail("not a list: recentEvents");
        else
            for (const auto& item : *events) {
                auto event = paletteDiagnosticEventFromJSON(item);
                if (!event) {
                    // One bad event refuses the whole snapshot; the loop stops there because later
                    // errors would not be kept anyway.
                    r.fail("recentEvents: " + event.error());
                    break;
                }
                s.recentEvents.push_back(*event);
            }
    }
    if (!r.ok()) return std::unexpected(r.error());
    s.page = *page;
    return s;
}

// ---- recorder -----------------------------------------------------------------------------------

PaletteDiagnosticRecorder::PaletteDiagnosticRecorder(std::function<double()> uptime)
    : uptime_(uptime ? std::move(uptime) : std::function<double()>(VelmarPlatform::uptimeSeconds)),
      startedAt_(uptime_()) {
    // One slot more than the limit, because record() appends before it trims; the list then never
    // has to grow while recording.
    events_.reserve(eventLimit + 1);
}

// Typing that reports lengths 1, 2 and 3 in a row leaves a single event with length 3 and the time
// of the last edit; any other kind in between starts a new run. The returned reference points into
// the list, so use or copy it before the next call, which may remove or shift events.
const PaletteDiagnosticEvent& PaletteDiagnosticRecorder::record(
    PaletteDiagnosticEvent::Kind kind, PaletteDiagnosticPage page, bool presented, int queryUTF16Length,
    int selectedIndex, std::optional<PaletteDiagnosticActionKind> actionKind) {
    // A run of typing keeps only its newest length.
    if (kind == PaletteDiagnosticEvent::Kind::queryLengthChanged && !events_.empty() &&
        events_.back().kind == PaletteDiagnosticEvent::Kind::queryLengthChanged)
        events_.pop_back();
    const double elapsed = uptime_() - startedAt_;
    // Fractions are cut off, so 2.9 becomes 2. A clock that ran backwards, NaN and infinity all
    // give 0, and the cap comes before the cast because converting a double beyond int's range is
    // undefined.
    const int seconds = elapsed > 0 && std::isfinite(elapsed)
                            ? static_cast<int>(std::min(elapsed, double(std::numeric_limits<int>::max())))
                            : 0;
    // Each call adds one event, so the trim below normally drops just the oldest from the front,
    // and the new event stays at the back for the return.
    events_.push_back({kind, seconds, page, presented, queryUTF16Length, selectedIndex, actionKind});
    if (events_.size() > eventLimit)
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(events_.size() - eventLimit));
    return events_.back();
}

int PaletteDiagnosticRecorder::appearedRowCount(PaletteDiagnosticPage page) const {
    int count = 0;
    for (const auto& row : appearedRows)
        if (row.page == page) ++count;
    return count;
}

std::optional<PaletteDiagnosticScroll> PaletteDiagnosticRecorder::scrollSnapshot() const {
    // The probe is not owned here. Locking keeps it alive while its facts are read, and gives
    // nullopt once it is gone.
    const auto probe = scrollProbe.lock();
    if (!probe) return std::nullopt;
    const auto facts = probe->facts();
    PaletteDiagnosticScroll scroll;
    scroll.probeAttachedToWindow = facts.attachedToWindow;
    scroll.scrollViewFound = facts.scrollViewFound;
    scroll.hidden = facts.hidden;
    // Without a scroll view the rectangles stay empty and their keys are left out of the JSON,
    // while the three flags are still reported.
    if (facts.scrollViewFound) {
        scroll.scrollFrame = standardised(facts.scrollFrame);
        scroll.viewportBounds = standardised(facts.viewportBounds);
        scroll.documentFrame = standardised(facts.documentFrame);
        scroll.documentBounds = standardised(facts.documentBounds);
        scroll.documentVisibleRect = standardised(facts.documentVisibleRect);
    }
    return scroll;
}

// Forgets what belonged to the view that went away, so a later report shows no stale page, entry
// count or rows. The event history is kept.
void PaletteDiagnosticRecorder::viewDisappeared() {
    viewPage.reset();
    viewEntryCount.reset();
    appearedRows.clear();
}

}  // namespace Velmarix
