/*
 * Holds the state of a form that creates, edits and deletes launch actions, and loads the choices
 * an applet offers for its parameters. Form values stay text until save turns them into typed JSON
 * by the manifest, hashes the approved scripts, checks that the edited action is unchanged in the
 * model and stores the result. Changes that affect the choices go through inputsChanged, which
 * compares a request snapshot with the last one and, if it differs, cancels the old load and
 * schedules a new one after a pause. Delayed callbacks reach the editor through a weak pointer and
 * a generation number, so late answers are dropped. Nothing loads until start is called.
 */
#include "Velmarix/AppletSettings/AppletLaunchActionEditor.h"

#include <locale.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "VelmarCore/TextRules.h"
#include "Velmarix/Applets/AppletProjectScripts.h"

namespace Velmarix {

using VelmarApplets::AppletInstallation;
using VelmarApplets::AppletJSON;
using VelmarApplets::AppletParameter;

namespace {

// Moves i past a run of digits and tells whether there was at least one, so callers can reject an
// empty run.
bool digitsAt(const std::string& s, std::size_t& i, bool hex) {
    const auto begin = i;
    while (i < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[i])) != 0
                                : std::isdigit(static_cast<unsigned char>(s[i])) != 0))
        ++i;
    return i > begin;
}

// The whole text: sign, then a decimal or 0x body, then an exponent.
bool numberGrammar(const std::string& s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool hex = false;
    // The prefix alone is no number: "0x" leaves no digits behind it and fails below.
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    bool any = digitsAt(s, i, hex);
    if (i < s.size() && s[i] == '.') {
        ++i;
        // Digits on either side of the point are enough: "12." and ".5" pass, "." does not.
        any = digitsAt(s, i, hex) || any;
    }
    if (!any) return false;
    // Hex numbers mark the exponent with p because e is a hex digit. The exponent itself is
    // decimal in both forms: "0x1.8p3" is 1.5 times 8, or 12.
    const char mark = hex ? 'p' : 'e';
    if (i < s.size() && std::tolower(static_cast<unsigned char>(s[i])) == mark) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digitsAt(s, i, false)) return false;
    }
    // Leftover text fails the match, which also keeps out "inf", "nan" and surrounding spaces that
    // strtod would take.
    return i == s.size();
}

// The cast to unsigned char is needed because isspace is undefined for negative values. Text of
// nothing but whitespace comes back empty.
std::string trimmed(const std::string& text) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Checks the grammar first, then converts, and gives no value for text that is malformed,
// overflows or, when an integer is wanted, has a fractional part.
std::optional<double> parseLaunchNumber(const std::string& text, bool integer) {
    if (!numberGrammar(text)) return std::nullopt;
    // The C locale fixes the decimal separator as a point whatever locale the process uses. It is
    // created once and kept; if that fails, every call gives no value.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!c) return std::nullopt;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // be misread below.
    errno = 0;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, c);
    if (end != text.c_str() + text.size()) return std::nullopt;
    // Only overflow is refused: "1e999" becomes infinite, while "1e-999" also reports ERANGE but
    // yields a tiny value or zero and is kept.
    if (errno == ERANGE && std::isinf(value)) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    // Tests the value and not the spelling, so "3.0" and "1e3" count as integers and "2.5" does
    // not.
    if (integer && std::round(value) != value) return std::nullopt;
    return value;
}

// Writes the shortest text that reads back as the same double. A bare whole number gains ".0", so
// 3 becomes "3.0", while 1e+30 already has an exponent and stays as it is. parseLaunchNumber
// accepts both, also for integer parameters.
std::string formatLaunchNumber(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return {};
    std::string out(buffer, end);
    if (out.find_first_of(".ex") == std::string::npos) out += ".0";
    return out;
}

// The returned function captures the runtime, so it can still cancel the load after this call has
// ended.
AppletLaunchOptionsLoader appletLaunchOptionsRuntimeLoader() {
    return [](const AppletLaunchOptionsQuery& query, double timeoutSeconds,
              std::function<void(AppletLaunchOptionsRuntime::Result)> done) -> std::function<void()> {
        auto runtime = AppletLaunchOptionsRuntime::make(query);
        runtime->load(timeoutSeconds, std::move(done));
        return [runtime] { runtime->cancel(); };
    };
}

// self_ is a shared cell that holds the editor's address. Delayed callbacks keep only a weak
// pointer to it, so they can tell that the editor is gone. Each change of the model refreshes the
// view, but reloads the choices only if the request differs.
AppletLaunchActionEditor::AppletLaunchActionEditor(AppletWorkspaceModel& model, VelmarCore::VelmarProject project,
                                                   AppletLaunchOptionsLoader loader)
    : model_(model), project_(std::move(project)), loader_(std::move(loader)),
      self_(std::make_shared<AppletLaunchActionEditor*>(this)) {
    subscription_ = model_.changed.connect([this] {
        inputsChanged();
        notify();
    });
}

AppletLaunchActionEditor::~AppletLaunchActionEditor() {
    *self_ = nullptr;
    // The subscription ends before the load is cancelled, so a model change can no longer start
    // another one during teardown. The cell was emptied first, so a late callback finds no editor.
    subscription_.reset();
    active_ = false;
    cancelLoad();
}

void AppletLaunchActionEditor::start() {
    if (active_) return;
    active_ = true;
    // Forgetting the last request makes inputsChanged load again even if nothing changed since
    // stop. Calling start twice has no further effect.
    running_.reset();
    inputsChanged();
}

void AppletLaunchActionEditor::stop() {
    active_ = false;
    cancelLoad();
    running_.reset();
}

// Looks the applet up afresh on each call and returns a copy, so an applet uninstalled in the
// meantime gives no value.
std::optional<AppletInstallation> AppletLaunchActionEditor::selected() const {
    if (!installationID_ || !model_.service().applets) return std::nullopt;
    for (const auto& installation : model_.service().applets->installations())
        if (installation.id == *installationID_) return installation;
    return std::nullopt;
}

// The snapshot that decides whether choices must be reloaded. The action's name and the script
// approvals are not part of it, so changing those starts no load.
AppletLaunchOptionsRequest AppletLaunchActionEditor::optionsRequest() const {
    const auto chosen = selected();
    return {installationID_, values_, model_.language, optionsRevision_, chosen && chosen->enabled};
}

std::string AppletLaunchActionEditor::appletName(const AppletLaunchAction& action) const {
    if (model_.service().applets)
        for (const auto& installation : model_.service().applets->installations())
            if (installation.id == action.installationID) return installation.manifest.name;
    return text("Applet not installed", "Applet nicht installiert");
}

std::string AppletLaunchActionEditor::title() const {
    return editingID_ ? text("Edit launch action", "Startaktion bearbeiten") : text("New launch action", "Neue Startaktion");
}

// save stores the trimmed name, so a name of nothing but spaces counts as empty here.
bool AppletLaunchActionEditor::canSave() const { return selected().has_value() && !trimmed(name_).empty(); }

void AppletLaunchActionEditor::formChanged() {
    inputsChanged();
    notify();
}

// Returns the form to a new action. With no editing id and no loaded copy, the next save creates
// an action and skips the comparison with the model.
void AppletLaunchActionEditor::reset() {
    editingID_.reset();
    loaded_.reset();
    installationID_.reset();
    name_.clear();
    values_.clear();
    approvedScripts_.clear();
    renewedScripts_.clear();
    previousGrants_.clear();
    validation_.reset();
    options_.reset();
    optionsError_.reset();
    formChanged();
}

void AppletLaunchActionEditor::edit(const AppletLaunchAction& action) {
    validation_.reset();
    optionsError_.reset();
    options_.reset();
    // The choices were just cleared, but selecting the same action again could give the same
    // request, which inputsChanged would ignore. A new revision makes it differ and forces the
    // load.
    ++optionsRevision_;
    editingID_ = action.id;
    // Kept unchanged as the copy that save compares with the model to notice edits made elsewhere.
    loaded_ = action;
    installationID_ = action.installationID;
    name_ = action.name;
    approvedScripts_.clear();
    previousGrants_.clear();
    renewedScripts_.clear();
    if (action.projectScriptGrants)
        for (const auto& grant : *action.projectScriptGrants) {
            // Scripts granted earlier start as approved. The old grant is kept beside them so save
            // can tell whether the script has changed since.
            approvedScripts_.insert(grant.id);
            previousGrants_[grant.id] = grant;
        }
    values_.clear();
    for (const auto& [key, value] : action.parameters) {
        // Values become the text the form works with, true as "true" and 3 as "3.0". Other kinds
        // become empty text, the same as not set.
        if (const auto* b = value.asBool())
            values_[key] = *b ? "true" : "false";
        else if (const auto* n = value.asNumber())
            values_[key] = formatLaunchNumber(*n);
        else if (const auto* s = value.asString())
            values_[key] = *s;
        else
            values_[key] = "";
    }
    formChanged();
}

// Drops the values, approvals and choices that belonged to the former applet. The name and the id
// being edited stay, so an existing action can be moved to another applet.
void AppletLaunchActionEditor::chooseApplet(std::optional<VelmarCore::UUID> id) {
    installationID_ = id;
    values_.clear();
    approvedScripts_.clear();
    renewedScripts_.clear();
    previousGrants_.clear();
    options_.reset();
    optionsError_.reset();
    validation_.reset();
    formChanged();
}

// The name plays no part in the choices, so this only notifies.
void AppletLaunchActionEditor::setName(const std::string& name) {
    if (name == name_) return;
    name_ = name;
    notify();
}

void AppletLaunchActionEditor::setValue(const std::string& value, const std::string& parameter) {
    // A missing entry counts as empty, so setting an absent parameter to empty text is no change.
    const auto it = values_.find(parameter);
    const std::string current = it == values_.end() ? std::string() : it->second;
    if (value == current) return;
    values_[parameter] = value;
    // Values that depend on this parameter were picked for its old value, so they are cleared
    // before the new request is built.
    if (options_)
        for (const auto& dependent : options_->dependents(parameter)) values_.erase(dependent);
    validation_.reset();
    formChanged();
}

void AppletLaunchActionEditor::setScript(const std::string& id, bool on) {
    if (on) {
        approvedScripts_.insert(id);
        // Records that the permission was switched on in this form and not merely carried over
        // from the saved action. save accepts a changed script only with this mark.
        renewedScripts_.insert(id);
    } else {
        approvedScripts_.erase(id);
        renewedScripts_.erase(id);
    }
    validation_.reset();
    notify();
}

// After a failed load the request is still the same, so only a new revision makes inputsChanged
// try again.
void AppletLaunchActionEditor::retry() {
    ++optionsRevision_;
    formChanged();
}

void AppletLaunchActionEditor::fail(std::string message) {
    validation_ = std::move(message);
    notify();
}

// All checks come before the model is touched, so a failure leaves both the stored action and the
// form as they were, with a message if a check failed on the input. The form is cleared only after
// a successful save.
bool AppletLaunchActionEditor::save() {
    const auto chosen = selected();
    if (!chosen) return false;
    const auto& manifest = chosen->manifest;

    std::map<std::string, AppletJSON> parameters;
    // Walks the manifest and not the form's values, so text kept under a name the manifest lacks
    // is not saved. Empty values are left out, not stored as empty strings.
    for (const auto& parameter : manifest.parameters) {
        const auto it = values_.find(parameter.name);
        if (it == values_.end() || it->second.empty()) continue;
        const auto& value = it->second;
        if (parameter.type == "number" || parameter.type == "integer") {
            const auto number = parseLaunchNumber(value, parameter.type == "integer");
            if (!number) {
                fail(parameter.label + text(": Enter a valid number.", ": Bitte eine g\u00fcltige Zahl eingeben."));
                return false;
            }
            parameters[parameter.name] = AppletJSON::number(*number);
        } else if (parameter.type == "boolean" || parameter.type == "bool") {
            // Any letter case is accepted, so "True" is stored as true.
            const auto word = lowered(value);
            if (word != "true" && word != "false") {
                fail(parameter.label + text(": Enter true or false.", ": true oder false eingeben."));
                return false;
            }
            parameters[parameter.name] = AppletJSON::boolean(word == "true");
        } else {
            parameters[parameter.name] = AppletJSON::string(value);
        }
    }

    // Read and hashed here, on the main thread: at most 16 files of 2 MiB.
    std::vector<AppletProjectScriptGrant> grants;
    std::size_t checked = 0;
    for (const auto& script : manifest.projectScripts) {
        if (!approvedScripts_.contains(script.id)) continue;
        // Counts approved scripts only; those past maximumScripts get no grant.
        if (++checked > maximumScripts) break;
        auto refused = [&](const std::string& message) {
            fail(script.name +
                 text(": Could not approve this project script. ",
                      ": Dieses Projektskript konnte nicht freigegeben werden. ") +
                 message);
            return false;
        };
        auto root = AppletProjectScripts::checkedRoot(project_.rootPath());
        if (!root) return refused(root.error().message);
        auto file = AppletProjectScripts::checkedFile(script.path, *root);
        if (!file) return refused(file.error().message);
        auto digest = AppletProjectScripts::digest(*file);
        if (!digest) return refused(digest.error().message);
        // The grant ties the script's id to its path, project root and content digest, so a change
        // in any of them makes it differ from the earlier grant.
        AppletProjectScriptGrant grant{script.id, script.path, root->string(), *digest};
        // If a script was granted with one digest and its file has since been edited, the grants
        // differ and save stops until the permission is switched off and on. A script without an
        // earlier grant passes here.
        if (auto previous = previousGrants_.find(script.id);
            previous != previousGrants_.end() && previous->second != grant && !renewedScripts_.contains(script.id)) {
            fail(script.name + text(" changed. Review its path and contents, then turn its permission off and on to "
                                    "approve the new version.",
                                    " wurde ge\u00e4ndert. Pr\u00fcfe Pfad und Inhalt und schalte die Freigabe aus und "
                                    "wieder ein, um die neue Version zu erlauben."));
            return false;
        }
        grants.push_back(std::move(grant));
    }

    // Another window may have changed or deleted the action since it was loaded.
    if (loaded_) {
        // Compares the whole action, not just its id. A deleted action is not found and is refused
        // in the same way.
        std::optional<AppletLaunchAction> current;
        for (const auto& action : model_.actions())
            if (action.id == loaded_->id) {
                current = action;
                break;
            }
        if (!current || *current != *loaded_) {
            fail(text("This launch action was changed in another window. Select it again to see the current version.",
                      "Diese Startaktion wurde in einem anderen Fenster ge\u00e4ndert. W\u00e4hle sie erneut aus, um "
                      "den aktuellen Stand zu sehen."));
            return false;
        }
    }

    // An edited action keeps its id, and a new one gets a random id.
    AppletLaunchAction action{
        .id = editingID_.value_or(VelmarCore::UUID::random()),
        .projectID = project_.id(),
        .installationID = chosen->id,
        .name = trimmed(name_),
        .parameters = std::move(parameters),
        .projectScriptGrants = std::move(grants),
    };
    // Cleared first, so that any message read after a failure belongs to this attempt. The general
    // text is used when the model gives none.
    model_.error.reset();
    if (!model_.saveAction(action)) {
        fail(model_.error.value_or(text("Could not save launch actions.", "Startaktionen konnten nicht gespeichert werden.")));
        return false;
    }
    reset();
    return true;
}

bool AppletLaunchActionEditor::remove() {
    if (!editingID_) return false;
    model_.error.reset();
    if (!model_.deleteAction(*editingID_)) {
        fail(model_.error.value_or(text("Could not save launch actions.", "Startaktionen konnten nicht gespeichert werden.")));
        return false;
    }
    reset();
    return true;
}

// Picks the control for one parameter. Loaded choices come first; an applet with a provider but no
// choices yet gets a placeholder; otherwise the declared type decides between yes or no and free
// text.
AppletParameterEditor AppletLaunchActionEditor::parameterEditor(const AppletParameter& parameter,
                                                                bool hasProvider) const {
    AppletParameterEditor out;
    out.name = parameter.name;
    const VelmarApplets::AppletLaunchField* field = nullptr;
    if (options_)
        if (auto it = options_->fields.find(parameter.name); it != options_->fields.end()) field = &it->second;
    out.label = field && field->label ? *field->label : parameter.label;
    out.heading = out.label + " \u00b7 optional";
    out.description = parameter.description;
    const auto it = values_.find(parameter.name);
    const std::string current = it == values_.end() ? std::string() : it->second;
    const auto notSet = text("Not set", "Nicht festlegen");
    if (field) {
        out.kind = AppletParameterEditor::Kind::choices;
        const VelmarApplets::AppletLaunchOption* matched = nullptr;
        // Exact values are tried on all options before any alias. If the current value is "b", an
        // option whose value is "b" wins over an earlier one that only lists it as an alias.
        for (const auto& option : field->options)
            if (option.value == current) {
                matched = &option;
                break;
            }
        if (!matched)
            for (const auto& option : field->options)
                if (option.aliases && std::find(option.aliases->begin(), option.aliases->end(), current) !=
                                          option.aliases->end()) {
                    matched = &option;
                    break;
                }
        out.rows.push_back({notSet, ""});
        // A value that no option knows still gets its own row, so the user sees what is stored and
        // the selection has a row to match.
        if (!current.empty() && !matched)
            out.rows.push_back({current + text(" \u00b7 unavailable", " \u00b7 nicht verf\u00fcgbar"), current});
        for (const auto& option : field->options) out.rows.push_back({option.label, option.value});
        // A match by alias selects the option's present value; the stored text is not changed
        // here.
        out.selection = matched ? matched->value : current;
        out.disabled = loadingOptions_;
        if (field->hint) out.hint = *field->hint;
    } else if (hasProvider && !options_) {
        out.kind = AppletParameterEditor::Kind::placeholder;
        out.rows.push_back({notSet, ""});
        // Shows the stored value while choices are loading or after they failed to load.
        if (!current.empty()) out.rows.push_back({current, current});
        out.selection = current;
        out.disabled = loadingOptions_;
    } else if (parameter.type == "boolean" || parameter.type == "bool") {
        out.kind = AppletParameterEditor::Kind::yesNo;
        out.rows = {{notSet, ""}, {text("Yes", "Ja"), "true"}, {text("No", "Nein"), "false"}};
        out.selection = current;
    } else {
        out.kind = AppletParameterEditor::Kind::text;
        out.selection = current;
        out.placeholder = notSet;
    }
    return out;
}

// Raising the generation makes callbacks already under way drop their answer, even if the pause or
// the runtime can no longer be stopped.
void AppletLaunchActionEditor::cancelLoad() {
    ++generation_;
    if (pause_ != 0)
        if (auto* executor = model_.executor()) executor->cancel(pause_);
    pause_ = 0;
    // The member is emptied before the call, so a cancel function that leads back here does not
    // run twice.
    if (auto cancel = std::move(cancelRuntime_)) {
        cancelRuntime_ = nullptr;
        cancel();
    }
}

void AppletLaunchActionEditor::inputsChanged() {
    if (!active_) return;
    auto request = optionsRequest();
    // running_ stays set after a load has ended, so an unchanged request neither restarts a load
    // in progress nor repeats a finished one.
    if (running_ && *running_ == request) return;
    cancelLoad();
    running_ = request;
    loadOptions();
}

// Expects running_ to be set and the previous load cancelled, as inputsChanged does. Existing
// choices stay in place during a reload, and their controls are disabled meanwhile.
void AppletLaunchActionEditor::loadOptions() {
    const auto generation = generation_;
    const auto snapshot = *running_;
    optionsError_.reset();
    const auto chosen = selected();
    auto* executor = model_.executor();
    if (!chosen || !chosen->manifest.launchOptions || !executor) {
        options_.reset();
        loadingOptions_ = false;
        notify();
        return;
    }
    loadingOptions_ = true;
    notify();
    std::weak_ptr<AppletLaunchActionEditor*> weak = self_;
    // Each change to the request cancels the pending pause, so three quick edits within it start
    // one load, with the last values.
    pause_ = executor->postAfter(pauseSeconds, [weak, generation, snapshot, installation = *chosen] {
        auto self = weak.lock();
        if (!self || !*self) return;
        auto& editor = **self;
        if (generation != editor.generation_) return;
        // The pause has fired, so cancelLoad must not cancel its id later.
        editor.pause_ = 0;
        nlohmann::json values = nlohmann::json::object();
        for (const auto& [key, value] : editor.values_) values[key] = value;
        nlohmann::json project = {{"id", editor.project_.id().uuidString()}, {"name", editor.project_.name()}};
        AppletLaunchOptionsQuery query{
            .installation = installation,
            .service = editor.model_.service().applets,
            .host = VelmarCore::UUID::random().lowercaseString(),
            .language = editor.model_.language,
            .request = {{"values", values}, {"project", project}, {"language", editor.model_.language}},
            .views = editor.model_.views(),
            .executor = editor.model_.executor(),
        };
        ++editor.loadsStarted_;
        auto done = [weak, generation, snapshot](AppletLaunchOptionsRuntime::Result result) {
            auto alive = weak.lock();
            if (!alive || !*alive) return;
            auto& e = **alive;
            // The generation catches cancelled loads. Comparing the request as well catches inputs
            // that differ now although inputsChanged has not run for them yet.
            if (generation != e.generation_ || e.optionsRequest() != snapshot) return;
            e.cancelRuntime_ = nullptr;
            e.loadingOptions_ = false;
            if (result) {
                e.options_ = std::move(*result);
            } else {
                // Without choices the affected parameters fall back to the placeholder, and a
                // stale list is not offered beside the error.
                e.options_.reset();
                e.optionsError_ = e.text("Could not load the applet's choices. ",
                                         "Die Auswahl des Applets konnte nicht geladen werden. ") +
                                  result.error().message;
            }
            e.notify();
        };
        auto cancel = editor.loader_(query, editor.loadTimeout_, std::move(done));
        // An answer that came at once has ended the load already.
        if (generation == editor.generation_ && editor.loadingOptions_) editor.cancelRuntime_ = std::move(cancel);
    });
}

}  // namespace Velmarix
