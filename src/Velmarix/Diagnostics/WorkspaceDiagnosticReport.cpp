/*
 * Turns a report into JSON text and back. Each nested record has one table from fieldsOf() that
 * pairs keys with member pointers, and both toJSON() and recordFrom() walk it, with a codec
 * supplying the texts of enumerations. encoded() builds the whole tree, refuses numbers that are
 * not finite and prints it; workspaceDiagnosticReportFromJSON() reads a parsed tree. The top level
 * has no table, so a new member there must be added to both the writing and the reading function,
 * while a new member of a nested record needs one table line.
 */
#include "Velmarix/Diagnostics/WorkspaceDiagnosticReport.h"

#include <array>
#include <cmath>
#include <tuple>
#include <type_traits>

namespace Velmarix {

using Report = WorkspaceDiagnosticReport;

namespace {

// A table of raw texts indexed by the enumerator's numeric value, so its order must match the
// enumeration. A size larger than the list still compiles and leaves empty texts at the end; a
// longer list does not compile.
template <std::size_t N>
using Names = std::array<std::string_view, N>;

// Position is meaning here: "tmux" stands at index 4, so the enumerator with value 4 is written as
// "tmux". Inserting a name in the middle shifts the ones after it.
constexpr Names<11> toolNames{"claude", "codex",    "opencode",  "gemini",     "tmux",      "omlx",
                              "ollama", "lmstudio", "shell.zsh", "shell.bash", "shell.fish"};
constexpr Names<4> engineNames{"omlx", "ollama", "lmstudio", "other"};
// The texts repeat some of the tool names, but the indexes differ: "shell.zsh" is 0 here and 8
// among the tools. A value must therefore be looked up in its own table.
constexpr Names<4> shellNames{"shell.zsh", "shell.bash", "shell.fish", "other"};
constexpr Names<4> operationNames{"agent-start", "terminal-start", "persona-resume", "other"};
constexpr Names<7> responderNames{"none", "window", "terminal", "textField", "textView", "view", "other"};
// The final "other" is a text like the rest; a lookup that fails does not fall back to it.
constexpr Names<20> launchErrorNames{
    "diagnostic.root_missing",         "diagnostic.missing.runtime",
    "diagnostic.missing.shell",        "diagnostic.missing.harness",
    "diagnostic.ended",                "projects.start_missing",
    "projects.start_error",            "terminal.start_error",
    "persona.unsupported_resume",      "persona.missing_conversation",
    "persona.activation_error",        "projects.local_ai_offline",
    "projects.local_model_missing",    "projects.local_ai_incomplete",
    "health.no_tools",                 "projects.opencode_version",
    "projects.opencode_database_unavailable", "projects.opencode_database_incompatible",
    "projects.opencode_conversation_missing", "other",
};

// The inverse of indexing: an exact, case-sensitive search whose position becomes the enumerator.
// "gemini" among the tools gives index 3, while "Gemini" gives nothing.
template <typename E, std::size_t N>
std::optional<E> namedIn(const Names<N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// Any number in the document that is not finite.
bool allFinite(const DiagnosticJSON& value) {
    // Only floating-point values can be infinite or NaN; integers, texts and booleans fall through
    // to true.
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    // Iterating an object yields its values, so the walk reaches each nested number. An empty
    // object or array counts as finite.
    if (value.is_object() || value.is_array())
        for (const auto& item : value)
            if (!allFinite(item)) return false;
    return true;
}

// ---- the records' members ------------------------------------------------------------------------
//
// Each record lists its members once, by key and in reading order (the
// reader stops at the first fault); the encoder and the reader both walk
// that list. The encoded object sorts its keys by itself.

// An enumeration member by its raw texts.
template <typename E, const auto& names>
struct ByNames {
    // The index is not checked, so the value has to be one that the table covers.
    static std::string_view text(E value) { return names[static_cast<std::size_t>(value)]; }
    static std::optional<E> named(std::string_view text) { return namedIn<E>(names, text); }
};
// A codec is any type with text() and named(). This one passes on to the harness functions, so no
// table here has to follow the order of that enumeration.
struct HarnessNames {
    static std::string_view text(Report::Harness value) { return caseName(value); }
    static std::optional<Report::Harness> named(std::string_view text) { return diagnosticHarnessNamed(text); }
};
// The same shape for session kinds, whose texts belong to VelmarCore; changing them there changes
// the report format too.
struct KindNames {
    static std::string_view text(VelmarCore::ProjectSessionKind value) { return VelmarCore::toString(value); }
    static std::optional<VelmarCore::ProjectSessionKind> named(std::string_view text) {
        return VelmarCore::ProjectSessionKinds::fromRawValue(text);
    }
};
// The only source there is.
struct SourceNames {
    // The argument is ignored, so a second source would also be written as "cached" until this
    // codec is extended.
    static std::string_view text(Report::SessionStateSource) { return "cached"; }
    static std::optional<Report::SessionStateSource> named(std::string_view text) {
        // Any other text is an unknown name, not a silent default.
        return text == "cached" ? std::optional(Report::SessionStateSource::cached) : std::nullopt;
    }
};

// The codec of members that need none. It has no text() or named(), so listing an enumeration
// member without a codec fails to compile.
struct Plain {};

// One table entry. Type and Codec keep the member's type and its codec reachable at compile time,
// where the reader and the writer choose their branch.
template <typename R, typename T, typename Names = Plain>
struct Field {
    // A view, not a copy: the tables pass string literals, which live as long as the program.
    std::string_view key;
    T R::*member;
    using Type = T;
    using Codec = Names;
};

// The record and the member type are deduced from the member pointer, so a table line names at
// most the codec, as in field<KindNames>("kind", ...).
template <typename Names = Plain, typename R, typename T>
constexpr Field<R, T, Names> field(std::string_view key, T R::*member) {
    return {key, member};
}


// Tells optionals from other member types. The writer uses it to leave out an empty member, the
// reader to accept an absent key.
template <typename T>
struct Optional : std::false_type {};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {
    using Value = T;
};
// Tells vectors from other types and gives the element type, which the reader needs to pick the
// element's table.
template <typename T>
struct List : std::false_type {};
template <typename T>
struct List<std::vector<T>> : std::true_type {
    using Value = T;
};

// The argument is an empty tag that only selects the overload, so a table can be had without an
// object of the record.
constexpr auto fieldsOf(std::type_identity<Report::Size>) {
    return std::tuple{field("width", &Report::Size::width),
                                                   field("height", &Report::Size::height)};
}

// The order of the lines decides which fault is reported when several members are bad; it has no
// effect on the written text.
constexpr auto fieldsOf(std::type_identity<Report::App>) {
    return std::tuple{
    field("version", &Report::App::version),   field("build", &Report::App::build),
    field("bundleIdentifier", &Report::App::bundleIdentifier), field("language", &Report::App::language),
    field("active", &Report::App::active)};
}

// The keys are part of the file format. Renaming the C++ member is free, but a changed key makes
// the reader miss the value in reports saved earlier.
constexpr auto fieldsOf(std::type_identity<Report::System>) {
    return std::tuple{
    field("macOSMajor", &Report::System::macOSMajor),
    field("macOSMinor", &Report::System::macOSMinor),
    field("macOSPatch", &Report::System::macOSPatch),
    field("macOSBuild", &Report::System::macOSBuild),
    field("architecture", &Report::System::architecture),
    field("uptimeSeconds", &Report::System::uptimeSeconds),
    field("physicalMemoryGiB", &Report::System::physicalMemoryGiB),
    field("processorCount", &Report::System::processorCount),
    field("reduceMotion", &Report::System::reduceMotion),
    field("increaseContrast", &Report::System::increaseContrast)};
}

// Both size members are records themselves and go through the Size table, while the responder
// needs its name table.
constexpr auto fieldsOf(std::type_identity<Report::Window>) {
    return std::tuple{
    field("size", &Report::Window::size),
    field("contentSize", &Report::Window::contentSize),
    field("scale", &Report::Window::scale),
    field("visible", &Report::Window::visible),
    field("key", &Report::Window::key),
    field("main", &Report::Window::main),
    field("miniaturized", &Report::Window::miniaturized),
    field("fullScreen", &Report::Window::fullScreen),
    field("sheetAttached", &Report::Window::sheetAttached),
    field<ByNames<Report::Responder, responderNames>>("responder", &Report::Window::responder)};
}

constexpr auto fieldsOf(std::type_identity<Report::Display>) {
    return std::tuple{
    field("size", &Report::Display::size), field("visibleSize", &Report::Display::visibleSize),
    field("scale", &Report::Display::scale), field("containsWindow", &Report::Display::containsWindow)};
}

constexpr auto fieldsOf(std::type_identity<Report::StatusCounts>) {
    return std::tuple{
    field("idle", &Report::StatusCounts::idle),           field("working", &Report::StatusCounts::working),
    field("question", &Report::StatusCounts::question),   field("completed", &Report::StatusCounts::completed),
    field("unknown", &Report::StatusCounts::unknown),     field("unavailable", &Report::StatusCounts::unavailable)};
}

// The status member is converted through the StatusCounts table, so its counts appear as an object
// of their own under "status".
constexpr auto fieldsOf(std::type_identity<Report::Project>) {
    return std::tuple{
    field("alias", &Report::Project::alias),
    field<HarnessNames>("preferredHarness", &Report::Project::preferredHarness),
    field("sessions", &Report::Project::sessions),
    field("terminals", &Report::Project::terminals),
    field("personas", &Report::Project::personas),
    field("cachedActiveSessions", &Report::Project::cachedActiveSessions),
    field("cachedActivePersonas", &Report::Project::cachedActivePersonas),
    field("statusUnavailable", &Report::Project::statusUnavailable),
    field("starting", &Report::Project::starting),
    field("status", &Report::Project::status)};
}

// The codec applies to the enumeration inside an optional as well, so a line looks the same
// whether or not its member is optional.
constexpr auto fieldsOf(std::type_identity<Report::Pane>) {
    return std::tuple{
    field("alias", &Report::Pane::alias),
    field("projectAlias", &Report::Pane::projectAlias),
    field<KindNames>("kind", &Report::Pane::kind),
    field<HarnessNames>("harness", &Report::Pane::harness),
    field("persona", &Report::Pane::persona),
    field("selected", &Report::Pane::selected),
    field("attached", &Report::Pane::attached),
    field("connecting", &Report::Pane::connecting),
    field("failed", &Report::Pane::failed),
    field("mounted", &Report::Pane::mounted),
    field("hidden", &Report::Pane::hidden),
    field("keyboardFocus", &Report::Pane::keyboardFocus),
    field("searchPresented", &Report::Pane::searchPresented),
    field("inputBusy", &Report::Pane::inputBusy),
    field("size", &Report::Pane::size),
    field("fontSize", &Report::Pane::fontSize)};
}

// The projects and the panes are lists of records; each element is converted through its own
// table.
constexpr auto fieldsOf(std::type_identity<Report::Workspace>) {
    return std::tuple{
    field<SourceNames>("sessionStateSource", &Report::Workspace::sessionStateSource),
    field("selectedTab", &Report::Workspace::selectedTab),
    field("loaded", &Report::Workspace::loaded),
    field("projectCount", &Report::Workspace::projectCount),
    field("sessionCount", &Report::Workspace::sessionCount),
    field("terminalCount", &Report::Workspace::terminalCount),
    field("personaCount", &Report::Workspace::personaCount),
    field("cachedActiveSessionCount", &Report::Workspace::cachedActiveSessionCount),
    field("unavailableProjectCount", &Report::Workspace::unavailableProjectCount),
    field("startingProjectCount", &Report::Workspace::startingProjectCount),
    field("restartingSessionCount", &Report::Workspace::restartingSessionCount),
    field("activatingPersonaCount", &Report::Workspace::activatingPersonaCount),
    field("deletingPersonaCount", &Report::Workspace::deletingPersonaCount),
    field("projectTabAvailable", &Report::Workspace::projectTabAvailable),
    field("soloTabAvailable", &Report::Workspace::soloTabAvailable),
    field("gitTabAvailable", &Report::Workspace::gitTabAvailable),
    field("notesTabAvailable", &Report::Workspace::notesTabAvailable),
    field("editorTabAvailable", &Report::Workspace::editorTabAvailable),
    field("switchingTerminals", &Report::Workspace::switchingTerminals),
    field("terminalAttachmentFailed", &Report::Workspace::terminalAttachmentFailed),
    field("overviewHasError", &Report::Workspace::overviewHasError),
    field("launchDiagnosticPending", &Report::Workspace::launchDiagnosticPending),
    field("notificationsPresented", &Report::Workspace::notificationsPresented),
    field("optionAsMetaKey", &Report::Workspace::optionAsMetaKey),
    field("projects", &Report::Workspace::projects),
    field("projectsTruncated", &Report::Workspace::projectsTruncated),
    field("visiblePaneCount", &Report::Workspace::visiblePaneCount),
    field("panes", &Report::Workspace::panes),
    field("panesTruncated", &Report::Workspace::panesTruncated)};
}

constexpr auto fieldsOf(std::type_identity<Report::ToolAvailability>) {
    return std::tuple{
    field<ByNames<Report::Tool, toolNames>>("id", &Report::ToolAvailability::id),
    field("scanned", &Report::ToolAvailability::scanned),
    field("available", &Report::ToolAvailability::available),
    field("detectionFailed", &Report::ToolAvailability::detectionFailed)};
}

// Codecs sit on the two selections only. The tool ids of the `known` list get theirs from the
// ToolAvailability table.
constexpr auto fieldsOf(std::type_identity<Report::Tools>) {
    return std::tuple{
    field("scanCompleted", &Report::Tools::scanCompleted),
    field("scanning", &Report::Tools::scanning),
    field("onboardingCompleted", &Report::Tools::onboardingCompleted),
    field("known", &Report::Tools::known),
    field("unknownDetectionCount", &Report::Tools::unknownDetectionCount),
    field<ByNames<Report::Shell, shellNames>>("selectedShell", &Report::Tools::selectedShell),
    field("localConfigurationReady", &Report::Tools::localConfigurationReady),
    field<ByNames<Report::Engine, engineNames>>("selectedLocalEngine", &Report::Tools::selectedLocalEngine),
    field("installationInProgress", &Report::Tools::installationInProgress)};
}

// Four enumerations with four codecs. A codec built for another enumeration of the same kind would
// turn the right index into the wrong text.
constexpr auto fieldsOf(std::type_identity<Report::Launch>) {
    return std::tuple{
    field<ByNames<Report::LaunchOperation, operationNames>>("operation", &Report::Launch::operation),
    field<ByNames<Report::LaunchError, launchErrorNames>>("error", &Report::Launch::error),
    field<HarnessNames>("harness", &Report::Launch::harness),
    field<ByNames<Report::Engine, engineNames>>("localEngine", &Report::Launch::localEngine),
    field("localModelConfigured", &Report::Launch::localModelConfigured),
    field("rootExists", &Report::Launch::rootExists),
    field("runtimeExecutable", &Report::Launch::runtimeExecutable),
    field("harnessExecutable", &Report::Launch::harnessExecutable),
    field("shellExecutable", &Report::Launch::shellExecutable)};
}

// A type is a record when a table exists for it. The tables have to stand above this line: they
// live in the unnamed namespace, and argument-dependent lookup does not search there for later
// ones.
template <typename T>
concept Record = requires { fieldsOf(std::type_identity<T>{}); };

// ---- writing -------------------------------------------------------------------------------------------

template <typename R>
DiagnosticJSON toJSON(const R& record) requires Record<R>;

// Converts one value that is present, since optionals are unwrapped by the caller. The branch is
// chosen at compile time from the type; numbers, booleans and strings use the JSON library's own
// conversion.
template <typename Codec, typename T>
DiagnosticJSON encodedValue(const T& value) {
    if constexpr (Record<T>) return toJSON(value);
    else if constexpr (List<T>::value) {
        // Starting from an array makes an empty vector come out as [] and not as null.
        DiagnosticJSON items = DiagnosticJSON::array();
        // The codec is handed down, so a list of enumerations could be written as texts too.
        for (const auto& item : value) items.push_back(encodedValue<Codec>(item));
        return items;
    } else if constexpr (std::is_enum_v<T>) return Codec::text(value);
    else return value;
}

template <typename R>
DiagnosticJSON toJSON(const R& record) requires Record<R> {
    DiagnosticJSON j = DiagnosticJSON::object();
    std::apply(
        [&](const auto&... fields) {
            // The template parameter recovers the exact Field type, from which the member's type
            // and codec are read.
            auto put = [&]<typename F>(const F& f) {
                const auto& value = record.*f.member;
                if constexpr (Optional<typename F::Type>::value) {
                    // Absent, never null.
                    if (value) j[std::string(f.key)] = encodedValue<typename F::Codec>(*value);
                } else {
                    // A member that is not optional is written even when it is zero, false or
                    // empty, because the reader requires its key.
                    j[std::string(f.key)] = encodedValue<typename F::Codec>(value);
                }
            };
            (put(fields), ...);
        },
        fieldsOf(std::type_identity<R>{}));
    return j;
}

// ---- reading -------------------------------------------------------------------------------------------

using namespace DiagnosticRead;

// Accepts any JSON number, so a width written as 800 reads the same as 800.0.
Result<double> number(const DiagnosticJSON& j, std::string_view key) {
    const DiagnosticJSON* v = nullptr;
    DIAGNOSTIC_READ(v, requiredValue(j, key));
    if (!v->is_number()) return std::unexpected("\"" + std::string(key) + "\" is not a number");
    return v->get<double>();
}

Result<std::optional<std::string>> optionalText(const DiagnosticJSON& j, std::string_view key) {
    // Absence is a success with an empty optional. A value of the wrong type is still a fault, so
    // a damaged member is not mistaken for a missing one.
    const auto* v = optionalValue(j, key);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return std::unexpected("\"" + std::string(key) + "\" is not a string");
    return std::optional<std::string>(v->get<std::string>());
}

// Reads a list of objects and keeps their order. An empty array gives an empty vector, and one bad
// element fails the entire list.
template <typename T, typename Read>
Result<std::vector<T>> list(const DiagnosticJSON& j, std::string_view key, Read read) {
    const DiagnosticJSON* items = nullptr;
    DIAGNOSTIC_READ(items, array(j, key));
    std::vector<T> out;
    for (const auto& item : *items) {
        if (!item.is_object()) return std::unexpected("\"" + std::string(key) + "\" holds a value that is not an object");
        T value;
        DIAGNOSTIC_READ(value, read(item));
        out.push_back(std::move(value));
    }
    return out;
}

// Reads a required object and puts its key before the fault. As the calls nest, the keys form a
// path: a fault E in the "size" of "window" comes out as "window: size: E".
template <typename T, typename Read>
Result<T> nested(const DiagnosticJSON& j, std::string_view key, Read read) {
    const DiagnosticJSON* v = nullptr;
    DIAGNOSTIC_READ(v, object(j, key));
    auto value = read(*v);
    if (!value) return std::unexpected(std::string(key) + ": " + value.error());
    return std::move(*value);
}

// As nested(), but an absent key gives an empty optional. Once the key is there, the object has to
// be complete, since its faults are passed on.
template <typename T, typename Read>
Result<std::optional<T>> optionalNested(const DiagnosticJSON& j, std::string_view key, Read read) {
    const auto* v = optionalValue(j, key);
    if (!v) return std::optional<T>();
    if (!v->is_object()) return std::unexpected("\"" + std::string(key) + "\" is not an object");
    auto value = read(*v);
    if (!value) return std::unexpected(std::string(key) + ": " + value.error());
    return std::optional<T>(std::move(*value));
}

// Declared ahead because valueFrom() and recordFrom() call each other for records inside records.
template <typename R>
Result<R> recordFrom(const DiagnosticJSON& j) requires Record<R>;

// False for any type, yet dependent on the template parameter, so the static_assert fires only
// when an unsupported member type really reaches it.
template <typename>
constexpr bool unreadable = false;

// Picks the reader from the member's type at compile time. The types must match exactly: a plain
// int member could be written, but would stop the build here, as only std::int64_t is read as an
// integer.
template <typename T, typename Codec>
Result<T> valueFrom(const DiagnosticJSON& j, std::string_view key) {
    if constexpr (std::is_same_v<T, double>) return number(j, key);
    else if constexpr (std::is_same_v<T, std::int64_t>) return integer(j, key);
    else if constexpr (std::is_same_v<T, bool>) return boolean(j, key);
    else if constexpr (std::is_same_v<T, std::string>) return text(j, key);
    else if constexpr (std::is_enum_v<T>) return enumeration<T>(j, key, Codec::named);
    else if constexpr (Record<T>) return nested<T>(j, key, recordFrom<T>);
    else if constexpr (List<T>::value) {
        using V = typename List<T>::Value;
        // The codec is not used for elements, so lists can be read back only when they hold
        // records.
        return list<V>(j, key, recordFrom<V>);
    } else if constexpr (Optional<T>::value) {
        using V = typename Optional<T>::Value;
        // Of the optionals only texts, 64-bit integers, enumerations and records can be read; an
        // optional bool or double stops the build.
        if constexpr (std::is_same_v<V, std::string>) return optionalText(j, key);
        else if constexpr (std::is_same_v<V, std::int64_t>) return optionalInteger(j, key);
        else if constexpr (std::is_enum_v<V>) return optionalEnumeration<V>(j, key, Codec::named);
        else if constexpr (Record<V>) return optionalNested<V>(j, key, recordFrom<V>);
        else static_assert(unreadable<T>);
    } else static_assert(unreadable<T>);
}

// The members in their order; the first fault is the record's.
template <typename R>
Result<R> recordFrom(const DiagnosticJSON& j) requires Record<R> {
    R record;
    std::optional<std::string> fault;
    std::apply(
        [&](const auto&... fields) {
            // Its result drives the && fold below: the first false ends it, so later members are
            // not read and the first fault is not overwritten.
            auto take = [&]<typename F>(const F& f) {
                auto value = valueFrom<typename F::Type, typename F::Codec>(j, f.key);
                if (!value) {
                    fault = std::move(value.error());
                    return false;
                }
                // The record is filled step by step, but a partly filled one never leaves the
                // function, because a fault is returned in its place.
                record.*f.member = std::move(*value);
                return true;
            };
            (take(fields) && ...);
        },
        fieldsOf(std::type_identity<R>{}));
    if (fault) return std::unexpected(std::move(*fault));
    return record;
}

}  // namespace

// Built once, on the first call, and then shared; the reference stays valid for the rest of the
// program. The order is that of the enumerators' values.
const std::vector<Report::Tool>& allDiagnosticTools() {
    static const std::vector<Report::Tool> tools = [] {
        std::vector<Report::Tool> out;
        // The count comes from the name table, so a tool added to the enumeration and the table
        // appears here by itself.
        for (std::size_t i = 0; i < toolNames.size(); ++i) out.push_back(static_cast<Report::Tool>(i));
        return out;
    }();
    return tools;
}

// These lookups use the same tables as the codecs, so the texts agree with those in a written
// report. The index is unchecked, as in ByNames.
std::string_view rawValue(Report::Tool v) { return toolNames[static_cast<std::size_t>(v)]; }
std::string_view rawValue(Report::Engine v) { return engineNames[static_cast<std::size_t>(v)]; }
std::string_view rawValue(Report::Shell v) { return shellNames[static_cast<std::size_t>(v)]; }
std::string_view rawValue(Report::LaunchOperation v) { return operationNames[static_cast<std::size_t>(v)]; }
std::string_view rawValue(Report::Responder v) { return responderNames[static_cast<std::size_t>(v)]; }
std::string_view rawValue(Report::LaunchError v) { return launchErrorNames[static_cast<std::size_t>(v)]; }
// An unknown text gives an empty result; whether it then counts as "other" is left to the caller.
std::optional<Report::Tool> diagnosticToolNamed(std::string_view t) { return namedIn<Report::Tool>(toolNames, t); }
std::optional<Report::Engine> diagnosticEngineNamed(std::string_view t) { return namedIn<Report::Engine>(engineNames, t); }
std::optional<Report::Shell> diagnosticShellNamed(std::string_view t) { return namedIn<Report::Shell>(shellNames, t); }
std::optional<Report::LaunchOperation> diagnosticLaunchOperationNamed(std::string_view t) {
    return namedIn<Report::LaunchOperation>(operationNames, t);
}
// The explicit enumeration type matters: namedIn() casts a bare index and would accept any type
// given to it.
std::optional<Report::Responder> diagnosticResponderNamed(std::string_view t) {
    return namedIn<Report::Responder>(responderNames, t);
}
std::optional<Report::LaunchError> diagnosticLaunchErrorNamed(std::string_view t) {
    return namedIn<Report::LaunchError>(launchErrorNames, t);
}

// Written by hand because the palette, the recording and the resources bring their own toJSON()
// and have no table here.
DiagnosticJSON toJSON(const Report& r) {
    // Made an array up front, so a report without displays still has the key the reader requires.
    DiagnosticJSON displays = DiagnosticJSON::array();
    for (const auto& d : r.displays) displays.push_back(toJSON(d));
    // Each inner pair starts with a string, which is how the JSON library knows to build an object
    // from this list and not an array.
    DiagnosticJSON j{{"schemaVersion", r.schemaVersion},
                     {"capturedAt", diagnosticDateText(r.capturedAt)},
                     {"app", toJSON(r.app)},
                     {"system", toJSON(r.system)},
                     {"displays", displays},
                     {"workspace", toJSON(r.workspace)},
                     {"tools", toJSON(r.tools)},
                     {"palette", toJSON(r.palette)},
                     {"extendedRecording", toJSON(r.extendedRecording)}};
    // The three optional parts are left out when empty. The reader takes these same keys as
    // optional, so the two lists must stay in step.
    if (r.window) j["window"] = toJSON(*r.window);
    if (r.lastLaunch) j["lastLaunch"] = toJSON(*r.lastLaunch);
    if (r.runtimeResources) j["runtimeResources"] = toJSON(*r.runtimeResources);
    return j;
}

std::expected<std::string, std::string> Report::encoded() const {
    // The check runs on the finished tree and thus also covers the parts that convert themselves,
    // such as the palette.
    const auto json = toJSON(*this);
    // The JSON library would write these as null, which the format forbids.
    if (!allFinite(json)) return std::unexpected("a number of the report is not finite");
    // dump() throws on a string that is not valid UTF-8. Returning the message keeps that
    // exception from leaving the worker thread, which would end the process.
    try {
        return json.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(e.what());
    }
}

// Takes an already parsed document. The parts are read in the order written here, which decides
// the fault reported when several are bad. A record looks up only the keys of its table, so an
// extra key inside one is passed over.
std::expected<Report, std::string> workspaceDiagnosticReportFromJSON(const DiagnosticJSON& j) {
    // Checked first, since the reads below look up keys, which a list or a number does not have.
    if (!j.is_object()) return std::unexpected("the report is not an object");
    Report r;
    DIAGNOSTIC_READ(r.schemaVersion, integer(j, "schemaVersion"));
    DIAGNOSTIC_READ(r.capturedAt, date(j, "capturedAt"));
    DIAGNOSTIC_READ(r.app, nested<Report::App>(j, "app", recordFrom<Report::App>));
    DIAGNOSTIC_READ(r.system, nested<Report::System>(j, "system", recordFrom<Report::System>));
    // A report taken without a window has no such key and reads back with an empty member.
    DIAGNOSTIC_READ(r.window, optionalNested<Report::Window>(j, "window", recordFrom<Report::Window>));
    DIAGNOSTIC_READ(r.displays, list<Report::Display>(j, "displays", recordFrom<Report::Display>));
    DIAGNOSTIC_READ(r.workspace, nested<Report::Workspace>(j, "workspace", recordFrom<Report::Workspace>));
    DIAGNOSTIC_READ(r.tools, nested<Report::Tools>(j, "tools", recordFrom<Report::Tools>));
    // The palette brings its own reader, but nested() still puts "palette: " before its fault.
    DIAGNOSTIC_READ(r.palette, nested<PaletteDiagnosticSnapshot>(j, "palette", paletteDiagnosticSnapshotFromJSON));
    DIAGNOSTIC_READ(r.lastLaunch, optionalNested<Report::Launch>(j, "lastLaunch", recordFrom<Report::Launch>));
    // Optional like the window. The exporter fills this part only after the capture, so a report
    // encoded before that step lacks the key.
    DIAGNOSTIC_READ(r.runtimeResources,
         optionalNested<WorkspaceResourceDiagnostic>(j, "runtimeResources", workspaceResourceDiagnosticFromJSON));
    // Required, as toJSON() writes the recording each time.
    DIAGNOSTIC_READ(r.extendedRecording,
         nested<DiagnosticRecordingSnapshot>(j, "extendedRecording", diagnosticRecordingSnapshotFromJSON));
    return r;
}

}  // namespace Velmarix
