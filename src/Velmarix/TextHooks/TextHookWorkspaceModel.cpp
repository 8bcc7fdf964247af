/*
 * Holds the text-hook settings in memory, changes them, and finds the hooks that match a piece of
 * text. A settings change goes through update(), which edits a copy, saves it, then replaces
 * settings_ and calls changed_(). The applets' hook callback ends in changed_() too, so revision_
 * moves for either cause, and matching() compares it to drop results worked out from an older
 * state. Matching runs on copies taken beforehand, so its work never reads the model. After a
 * failed first load, changes to the settings are refused.
 */
#include "Velmarix/TextHooks/TextHookWorkspaceModel.h"

#include <algorithm>

#include "VelmarCore/NaturalOrder.h"
#include "VelmarTextHooks/TextHookPaths.h"

namespace Velmarix {

using VelmarTextHooks::TextHookDestination;
using VelmarTextHooks::TextHookMatcher;
using VelmarTextHooks::TextHookPaths;
using VelmarTextHooks::TextHookSource;

std::shared_ptr<TextHookWorkspaceModel> TextHookWorkspaceModel::make(std::shared_ptr<AppletWorkspaceModel> applets,
                                                                     TextHookStore store, VelmarPlatform::Executor* main,
                                                                     BackgroundRunner background) {
    // The callback is attached here and not in the constructor, because a weak pointer to the
    // model can be had only once a shared_ptr owns it.
    auto model = std::shared_ptr<TextHookWorkspaceModel>(
        new TextHookWorkspaceModel(std::move(applets), std::move(store), main, std::move(background)));
    std::weak_ptr<TextHookWorkspaceModel> weak = model;
    // The model owns the applets model, so a strong capture in a callback kept there would tie the
    // two in a cycle and neither would be freed.
    model->applets_->setOnTextHooksChanged([weak] {
        if (auto self = weak.lock()) self->changed_();
    });
    return model;
}

// A null `applets` becomes a plain AppletWorkspaceModel, so the methods below use applets_ without
// a null test.
TextHookWorkspaceModel::TextHookWorkspaceModel(std::shared_ptr<AppletWorkspaceModel> applets, TextHookStore store,
                                               VelmarPlatform::Executor* main, BackgroundRunner background)
    : applets_(applets ? std::move(applets) : std::make_shared<AppletWorkspaceModel>()),
      store_(std::move(store)),
      main_(main),
      background_(std::move(background)) {
    auto loaded = store_.load();
    if (loaded) {
        settings_ = std::move(*loaded);
    } else {
        // Nothing is written back: the file stays for the next start to read.
        error_ = VelmarTextHooks::describe(loaded.error());
        // Stays false for the model's lifetime: updateReportingError() then returns without a word
        // and save() answers with error_.
        configurationHealthy_ = false;
    }
}

void TextHookWorkspaceModel::setError(std::optional<std::string> error) {
    if (error == error_) return;
    error_ = std::move(error);
    changed.emit("error");
}

// The number rises before anyone is told, so a listener that calls matching() at once notes the
// new revision.
void TextHookWorkspaceModel::changed_() {
    ++revision_;
    changed.emit("revision");
    if (onChange) onChange();
}

// The default is returned but not stored. An existing entry is taken whole, so one with an empty
// folder list does not get "docs" back.
TextHookProjectSettings TextHookWorkspaceModel::projectSettings(const VelmarCore::UUID& projectID) const {
    if (auto found = settings_.projects.find(projectID); found != settings_.projects.end()) return found->second;
    return TextHookProjectSettings{{"docs"}, {}};
}

TextHookContext TextHookWorkspaceModel::context(const VelmarCore::VelmarProject& project,
                                                const std::optional<std::string>& cwd) const {
    TextHookContext context;
    context.projectID = project.id();
    context.projectRoot = project.rootPath();
    context.workingDirectory = cwd;
    context.editableRoots =
        TextHookPaths::editableRoots(project.rootPath(), projectSettings(project.id()).documentationDirectories);
    return context;
}

// Parameters are checked in one direction: each given name must be declared, but a declared one
// may be missing. If the action declares "ticket", then {ticket} and {} pass while {ticket, user}
// fails.
bool TextHookWorkspaceModel::isAvailable(const TextHookAction& action) const {
    if (action.destination != TextHookDestination::applet) return true;
    if (!action.installationID || !action.actionID) return false;
    for (const auto& installation : applets_->enabledInstallations()) {
        if (installation.id != *action.installationID) continue;
        for (const auto& declared : installation.manifest.textHookActions) {
            if (declared.id != *action.actionID) continue;
            for (const auto& [name, value] : action.parameters) {
                const bool known = std::ranges::any_of(declared.parameters, [&](const auto& p) { return p.name == name; });
                if (!known) return false;
            }
            return true;
        }
        return false;
    }
    return false;
}

std::vector<TextHookRule> TextHookWorkspaceModel::registeredRules(bool includeDisabled) const {
    std::vector<TextHookRule> rules;
    for (const auto& [installationID, registrations] : applets_->textHookRegistrations(includeDisabled)) {
        for (const auto& r : registrations) {
            TextHookRule rule;
            // The installation's id keeps two applets that both register a hook "a" apart.
            // Disabled hooks and remembered targets are saved by rule id, so a changed format
            // would orphan those entries.
            rule.id = "applet:" + installationID.uuidString() + ":" + r.id;
            rule.name = r.name;
            rule.pattern = r.pattern;
            rule.action.destination = TextHookDestination::applet;
            rule.action.installationID = installationID;
            rule.action.actionID = r.actionID;
            rule.action.parameters = r.parameters;
            // Always true here; setEnabled() records a switched-off applet hook in
            // disabledHookIDs, as no entry in settings_.rules carries its id.
            rule.enabled = true;
            rule.source = TextHookSource::applet;
            rules.push_back(std::move(rule));
        }
    }
    // Stable, so hooks with equal names keep the order in which they were collected.
    std::ranges::stable_sort(rules, [](const TextHookRule& a, const TextHookRule& b) {
        return VelmarCore::localizedStandardLess(a.name, b.name);
    });
    return rules;
}

void TextHookWorkspaceModel::matching(std::u16string text, std::int64_t offset, TextHookContext context,
                                      std::function<void(std::vector<TextHookMatch>)> done, std::stop_token cancel) {
    auto settings = settings_;
    // Only the copy loses these rules. They stay in settings_ and take part again once their
    // applet is available.
    std::erase_if(settings.rules, [this](const TextHookRule& rule) {
        return rule.action.destination == TextHookDestination::applet && !isAvailable(rule.action);
    });
    auto appletRules = registeredRules(false);
    // Example: 4 is noted, a save raises revision_ to 5 while the work runs, and apply then hands
    // `done` an empty list in place of the outdated matches.
    const auto noted = revision_;
    auto work = [text = std::move(text), offset, context = std::move(context), settings = std::move(settings),
                 appletRules = std::move(appletRules), cancel] {
        return TextHookMatcher::matches(text, offset, context, settings, appletRules, matchingBudget, cancel);
    };
    auto apply = [noted, cancel, done = std::move(done)](TextHookWorkspaceModel& self,
                                                         std::vector<TextHookMatch> matches) {
        if (self.revision_ != noted || cancel.stop_requested()) matches.clear();
        if (done) done(std::move(matches));
    };
    // Here `done` runs inside this call, so a caller must have its own state ready before calling
    // matching().
    if (!main_) {
        apply(*this, work());
        return;
    }
    awaitOnMain<TextHookWorkspaceModel, std::vector<TextHookMatch>>(background_, *main_, weak_from_this(),
                                                                    std::move(work), std::move(apply));
}

std::string TextHookWorkspaceModel::targetLabel(const TextHookAction& action,
                                                const std::optional<TextHookFile>& file) const {
    switch (action.destination) {
        case TextHookDestination::notes:
            if (file && !file->editable)
                return text("Read-only Markdown viewer", "Markdown-Viewer (schreibgeschützt)");
            return text("Notes", "Notizen");
        case TextHookDestination::fileBrowser: return text("File browser", "Dateibrowser");
        case TextHookDestination::applet: break;
    }
    // Searches installations() and not the enabled ones that isAvailable() uses, as a label does
    // not depend on the applet being usable.
    for (const auto& installation : applets_->installations()) {
        if (!action.installationID || installation.id != *action.installationID) continue;
        std::string second;
        if (action.actionID) {
            // The raw id stands in when the manifest does not declare the action: "Tracker · Open
            // ticket" for a declared "open", "Tracker · close" for an undeclared "close".
            second = *action.actionID;
            for (const auto& declared : installation.manifest.textHookActions)
                if (declared.id == *action.actionID) {
                    second = declared.name;
                    break;
                }
        }
        return second.empty() ? installation.manifest.name : installation.manifest.name + " · " + second;
    }
    return text("Unavailable applet", "Applet nicht verfügbar");
}

// The source decides, not the destination: a user's rule that targets an applet gets the plain
// target label, while a hook registered by an applet adds its own name, since several may share
// one action.
std::string TextHookWorkspaceModel::label(const TextHookMatch& match) const {
    if (match.source != TextHookSource::applet) return targetLabel(match.action, match.file);
    return targetLabel(match.action, std::nullopt) + " · " + match.name;
}

// The order matters: a failed save returns before settings_ is touched, so memory never runs ahead
// of the file. After a successful save revision_ rises even if the copy is equal, which also
// discards matching under way.
std::expected<void, std::string> TextHookWorkspaceModel::update(const std::function<void(TextHookSettings&)>& change) {
    auto copy = settings_;
    change(copy);
    if (auto saved = store_.save(copy); !saved) return std::unexpected(VelmarTextHooks::describe(saved.error()));
    const bool differs = !(copy == settings_);
    settings_ = std::move(copy);
    if (differs) changed.emit("settings");
    setError(std::nullopt);
    changed_();
    return {};
}

// For callers that get no result back: the failure ends up in error_ and the "error" signal.
// save() calls update() directly and returns the message instead.
void TextHookWorkspaceModel::updateReportingError(const std::function<void(TextHookSettings&)>& change) {
    if (!configurationHealthy_) return;
    if (auto done = update(change); !done) setError(done.error());
}

// For a user's rule the id set and the rule's own flag are changed together so that they agree.
void TextHookWorkspaceModel::setEnabled(const std::string& id, bool enabled) {
    updateReportingError([&](TextHookSettings& s) {
        if (enabled) s.disabledHookIDs.erase(id);
        else s.disabledHookIDs.insert(id);
        for (auto& rule : s.rules)
            if (rule.id == id) {
                rule.enabled = enabled;
                break;
            }
    });
}

// Remembered choices that name the rule go from every project in the same write; otherwise they
// would point to an id that no longer exists.
void TextHookWorkspaceModel::remove(const TextHookRule& rule) {
    updateReportingError([&](TextHookSettings& s) {
        std::erase_if(s.rules, [&](const TextHookRule& r) { return r.id == rule.id; });
        s.disabledHookIDs.erase(rule.id);
        for (auto& [id, project] : s.projects)
            std::erase_if(project.rememberedTargets, [&](const auto& entry) { return entry.second == rule.id; });
    });
}

void TextHookWorkspaceModel::setProjectSettings(const TextHookProjectSettings& value,
                                                const VelmarCore::VelmarProject& project) {
    updateReportingError([&](TextHookSettings& s) { s.projects[project.id()] = value; });
}

// Starts from projectSettings(), so the first choice remembered in a project without an entry also
// writes the "docs" default. A later choice for the same key replaces the earlier one.
void TextHookWorkspaceModel::remember(const TextHookMatch& match, const VelmarCore::VelmarProject& project) {
    auto value = projectSettings(project.id());
    value.rememberedTargets[match.preferenceKey] = match.ruleID;
    setProjectSettings(value, project);
}

void TextHookWorkspaceModel::setPathsEnabled(bool enabled) {
    updateReportingError([&](TextHookSettings& s) { s.pathsEnabled = enabled; });
}

// The checks run before update(), so a refused rule leaves the file, settings_ and revision_ as
// they were.
std::expected<void, std::string> TextHookWorkspaceModel::save(const TextHookRule& rule) {
    if (!configurationHealthy_)
        return std::unexpected(error_.value_or(text("Settings could not be read.", "Einstellungen konnten nicht gelesen werden.")));
    if (auto valid = TextHookMatcher::validate(rule); !valid) return std::unexpected(VelmarTextHooks::describe(valid.error()));
    if (!isAvailable(rule.action))
        return std::unexpected(text("Choose an enabled applet and a declared action.",
                                    "Wähle ein aktiviertes Applet und eine deklarierte Aktion."));
    return update([&](TextHookSettings& s) {
        // A known id is replaced in place and keeps its position in the list; a new one goes to
        // the end.
        auto existing = std::ranges::find_if(s.rules, [&](const TextHookRule& r) { return r.id == rule.id; });
        if (existing != s.rules.end()) *existing = rule;
        else s.rules.push_back(rule);
    });
}

}  // namespace Velmarix
