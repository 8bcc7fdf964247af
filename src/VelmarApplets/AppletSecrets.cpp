// The secrets family (`secrets.*`) and what the HTTP broker asks of it: the
// value of each secret in the system's secret store under the
// installation's service and the secret's reference, the names, the
// approved destinations and the read grants in the registry record.
//
// Entry dialogs and consents are modal: other requests run while the user
// decides, so everything is looked up again after the answer.
#include "VelmarApplets/AppletSecrets.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "VelmarApplets/AppletPaths.h"
#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"

namespace VelmarApplets {

using VelmarCore::UUID;
using VelmarPlatform::SecretStatus;

namespace {

// Answers both for a reference that does not exist and for one held by another installation, so
// the caller cannot tell the two cases apart.
const AppletError notThisApplets = AppletError::denied("Secret does not belong to this applet.");
const AppletError unknownReference = AppletError::denied("Unknown secret reference.");

// The name limit counts graphemes, the characters a reader sees, while the value limit counts
// bytes. A name of 200 accented letters fits even though it takes more than 200 bytes.
constexpr std::size_t maximumNameCharacters = 200;
constexpr std::size_t maximumValueBytes = 65'536;
constexpr std::size_t labelLimit = 160;

// Without an installed store nothing can have been saved: reads and removals
// find no item, and a save fails as the Keychain does when none is available.
class MissingSecretStore final : public VelmarPlatform::SecretStore {
public:
    // setSecret() puts this code into its error text and leaves the record untouched, so no name
    // is recorded for a value that was not stored.
    SecretStatus save(const std::string&, const std::string&, std::string_view) override {
        return SecretStatus::failure(-25291);
    }
    std::expected<std::string, SecretStatus> read(const std::string&, const std::string&) override {
        return std::unexpected(SecretStatus::itemNotFound());
    }
    // Since itemNotFound counts as done for the callers, secrets.remove still clears the record
    // and eraseSecrets() still succeeds when no store is installed.
    SecretStatus remove(const std::string&, const std::string&) override { return SecretStatus::itemNotFound(); }
    SecretStatus removeAll(const std::string&) override { return SecretStatus::itemNotFound(); }
};

// A missing key, a value of another type and params that are not an object all come back as
// nullopt, so callers handle a single "not given" case.
std::optional<std::string> textParameter(const nlohmann::json& params, const char* key) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find(key);
    if (it == params.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Decides whether a scalar may appear in a dialog. Line breaks count as control characters or
// separators, so accepted text cannot add lines of its own to a prompt.
bool isDisplayScalar(char32_t scalar) {
    switch (u_charType(static_cast<UChar32>(scalar))) {
        case U_CONTROL_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            break;
    }
    // These marks can reorder the text around them, so a label could read differently from what it
    // contains. Other format characters pass, among them the zero width joiner U+200D that holds
    // emoji sequences together.
    const bool bidirectionalFormatting = scalar == 0x061C || scalar == 0x200E || scalar == 0x200F ||
                                         (scalar >= 0x202A && scalar <= 0x202E) ||
                                         (scalar >= 0x2066 && scalar <= 0x206F);
    return !bidirectionalFormatting;
}

// Calls `visit` for each scalar; an ill-formed sequence arrives as U+FFFD
// with `valid` false.
template <typename Visit>
void forEachScalar(std::string_view text, Visit visit) {
    // U8_NEXT works on int32_t offsets and moves i past at least one byte even when the sequence
    // is ill-formed, so the loop ends on any input.
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // A negative c marks an ill-formed sequence. The third argument is a view of the original
        // bytes and is valid only as long as the caller's text.
        visit(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), c >= 0, text.substr(start, i - start));
    }
}

// Visits the whole text even after a failure, because the visitor cannot stop the loop. Empty text
// passes, which is why text() tests for emptiness itself.
bool allDisplayScalars(std::string_view text) {
    bool all = true;
    forEachScalar(text, [&](char32_t scalar, bool valid, std::string_view) { all = all && valid && isDisplayScalar(scalar); });
    return all;
}

// Derives a label from a name, which unlike the label option may hold any scalars. Each rejected
// scalar becomes one space, so "API", a line feed and "key" give "API key". A name with nothing
// left after trimming becomes "Secret".
std::string defaultLabel(std::string_view name) {
    std::string spaced;
    forEachScalar(name, [&](char32_t scalar, bool valid, std::string_view bytes) {
        if (valid && isDisplayScalar(scalar)) spaced += bytes;
        else spaced += ' ';
    });
    // Trimming comes before the cut, so leading blanks do not use up the limit. The cut is needed
    // because a name may have 200 characters and a label only 160.
    std::string label = VelmarCore::graphemePrefix(VelmarCore::trimmingWhitespaceAndNewlines(spaced), labelLimit).first;
    return label.empty() ? "Secret" : label;
}

// One text option of the entry: absent, or nonempty display text within
// its limits (used untrimmed).
std::expected<std::optional<std::string>, AppletError> text(const nlohmann::json& options, const char* option,
                                                            std::size_t limit) {
    // An absent option is a success holding nullopt, so the caller can fall back to a default. A
    // key present with JSON null is not a string and is refused below.
    auto it = options.find(option);
    if (it == options.end()) return std::optional<std::string>();
    const AppletError broken = AppletError::invalid(
        std::string("Secret ") + option + " must be nonempty text of at most " + std::to_string(limit) +
        " characters without control or bidirectional formatting characters.");
    if (!it->is_string()) return std::unexpected(broken);
    const std::string value = it->get<std::string>();
    // The byte cap stands beside the grapheme count because one grapheme can carry any number of
    // combining marks. For a label the limits are 160 graphemes and 640 bytes. Trimming serves
    // only the emptiness test; the value is returned with its outer spaces.
    if (VelmarCore::trimmingWhitespaceAndNewlines(value).empty() || VelmarCore::graphemeCount(value) > limit ||
        value.size() > 4 * limit || !allDisplayScalars(value))
        return std::unexpected(broken);
    return std::optional<std::string>(value);
}

// Names in Unicode canonical order: composed forms compared scalar by scalar.
bool canonicalLess(const std::string& a, const std::string& b) {
    return VelmarCore::canonicalComposition(a) < VelmarCore::canonicalComposition(b);
}

// Reverse lookup, since the record maps names to references. It doubles as the ownership test:
// nullopt means that this installation's record does not hold the reference.
std::optional<std::string> nameOf(const AppletRecord& record, const std::string& ref) {
    for (const auto& [name, reference] : record.secretNames)
        if (reference == ref) return name;
    return std::nullopt;
}

bool hasGrant(const AppletRecord& record, const std::string& id) {
    return std::any_of(record.grants.begin(), record.grants.end(), [&](const AppletGrant& g) { return g.id == id; });
}

std::string code(const SecretStatus& status) { return std::to_string(status.code); }

}  // namespace

// These words are also the accepted values of the "kind" option, because
// appletSecretKindFromString() compares against them. Changing one changes what applets may pass.
std::string_view toString(AppletSecretPrompt::Kind kind) {
    switch (kind) {
        case AppletSecretPrompt::Kind::secret: return "secret";
        case AppletSecretPrompt::Kind::password: return "password";
        case AppletSecretPrompt::Kind::token: return "token";
    }
    return "secret";
}

// The match is exact and case-sensitive: "password" is found, "Password" gives nullopt and make()
// then refuses the entry.
std::optional<AppletSecretPrompt::Kind> appletSecretKindFromString(std::string_view text) {
    for (auto kind : AppletSecretPrompt::allKinds)
        if (toString(kind) == text) return kind;
    return std::nullopt;
}

std::expected<AppletSecretPrompt, AppletError> AppletSecretPrompt::make(const std::string& name,
                                                                        const AppletInstallation& installation,
                                                                        bool replacing, const nlohmann::json& options) {
    if (name.empty() || VelmarCore::graphemeCount(name) > maximumNameCharacters)
        return std::unexpected(AppletError::invalid("A secret name is required (at most 200 characters)."));
    // `given` is a reference and may bind to this empty object, so `none` has to be a named local
    // that lives until the function returns.
    const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json& given = options.is_object() ? options : none;
    // A misspelled option is an error instead of being dropped, so an applet learns that its text
    // would not have reached the dialog.
    for (const auto& [key, value] : given.items())
        if (key != "label" && key != "purpose" && key != "context" && key != "kind")
            return std::unexpected(AppletError::invalid("Unknown secret entry option."));
    AppletSecretPrompt prompt;
    prompt.installation = installation;
    prompt.name = name;
    prompt.replacing = replacing;
    auto label = text(given, "label", labelLimit);
    if (!label) return std::unexpected(label.error());
    // Only a label made from the name passes through defaultLabel(). A given label has already
    // been checked by text() and is used as it stands.
    prompt.label = label->value_or(defaultLabel(name));
    auto purpose = text(given, "purpose", 500);
    if (!purpose) return std::unexpected(purpose.error());
    prompt.purpose = *purpose;
    auto context = text(given, "context", 240);
    if (!context) return std::unexpected(context.error());
    prompt.context = *context;
    // Without this option the prompt keeps the kind that AppletSecretPrompt starts with.
    if (auto kind = given.find("kind"); kind != given.end()) {
        const auto parsed = kind->is_string() ? appletSecretKindFromString(kind->get<std::string>()) : std::nullopt;
        if (!parsed) return std::unexpected(AppletError::invalid("Secret kind must be secret, password, or token."));
        prompt.kind = *parsed;
    }
    return prompt;
}

AppletSecretAlert fallbackSecretAlert(const AppletSecretPrompt& prompt) {
    AppletSecretAlert alert;
    alert.messageText = (prompt.replacing ? "Replace " : "Save ") + prompt.label;
    // The manifest name has not been through text(), so it is made visible on one line here.
    // Label, context and purpose were already checked when make() built the prompt.
    std::string informative = "The value will be stored securely for " + VelmarCore::withVisibleMarksOnOneLine(prompt.installation.manifest.name) + ".";
    // Context comes before purpose, each as a paragraph of its own. An absent one adds no blank
    // lines.
    for (const auto& paragraph : {prompt.context, prompt.purpose})
        if (paragraph) informative += "\n\n" + *paragraph;
    alert.informativeText = std::move(informative);
    alert.fieldLabel = prompt.label;
    alert.confirmButton = prompt.replacing ? "Replace" : "Save";
    return alert;
}

// ---- the family itself ------------------------------------------------------------

VelmarPlatform::SecretStore& AppletSecretsFamily::keychain() {
    static MissingSecretStore missing;
    auto* store = host_.secretStore();
    return store ? *store : missing;
}

// The hash of the root path keeps installations under different roots apart even with equal ids.
// Saving, reading and removal all build the service name here, so a change to the formula or to
// the root's spelling makes items already stored impossible to find.
std::string AppletSecretsFamily::keychainService(const UUID& installationID) const {
    return "app.velmarix.applets." + AppletPaths::sha256(host_.root().string()).substr(0, 16) + "." +
           installationID.uuidString();
}

// Routes one `secrets.*` call. Listing and setting come first because they need no saved secret;
// the remaining methods share the lookup of the reference and its ownership check.
std::expected<nlohmann::json, AppletError> AppletSecretsFamily::secrets(const std::string& method, const nlohmann::json& params,
                                                                  const AppletInstallation& caller) {
    // A copy: the entry and the consents run nested loops, during which a
    // scan may replace the published list the caller's value came from; the
    // entry is checked against it afterwards.
    const AppletInstallation installation = caller;
    auto index = host_.record(installation.id);
    if (!index) return std::unexpected(index.error());
    if (method == "secrets.list") {
        std::vector<std::pair<std::string, std::string>> entries((*index)->secretNames.begin(),
                                                                 (*index)->secretNames.end());
        // Sorts a copy, so the record keeps its own order. Names that differ only in composed and
        // decomposed spelling compare equal and stay in the order the record gave them.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return canonicalLess(a.first, b.first); });
        auto list = nlohmann::json::array();
        // Only names and references go out here; the values stay in the store.
        for (const auto& [name, ref] : entries) list.push_back({{"name", name}, {"ref", ref}});
        return list;
    }
    if (method == "secrets.set") return setSecret(params, installation);

    // Every other method names a saved secret first; `ref` wins over `name`.
    const auto name = textParameter(params, "name");
    auto ref = textParameter(params, "ref");
    auto& record = **index;
    // The name is consulted only when no text `ref` was given. An unknown name leaves `ref` empty
    // and ends in the same refusal as a foreign reference.
    if (!ref && name)
        if (auto it = record.secretNames.find(*name); it != record.secretNames.end()) ref = it->second;
    if (!ref || !nameOf(record, *ref)) return std::unexpected(notThisApplets);

    if (method == "secrets.remove") {
        // The store goes first: if it fails, the record still names the secret and the removal can
        // be repeated. A missing item counts as removed, so a record whose item has vanished can
        // still be cleaned up.
        const SecretStatus status = keychain().remove(keychainService(installation.id), *ref);
        if (!status.ok() && status.kind != SecretStatus::Kind::itemNotFound)
            return std::unexpected(AppletError::unavailable("Keychain could not delete the secret (" + code(status) + ")."));
        std::erase_if(record.secretNames, [&](const auto& entry) { return entry.second == *ref; });
        record.secretBindings.erase(*ref);
        // The closing "|" makes the prefix match the whole reference. Removing "ab" drops
        // "binding:ab|…" and leaves "binding:abc|…" alone.
        std::erase_if(record.grants, [&](const AppletGrant& g) {
            return g.id == "secret:" + *ref || g.id.starts_with("binding:" + *ref + "|");
        });
        if (auto ok = host_.persist(); !ok) return std::unexpected(ok.error());
        return nlohmann::json(true);
    }
    if (method == "secrets.read") {
        // Taken before the prompt, so the recorded grant carries the same name that the user was
        // shown.
        const std::string display = nameOf(record, *ref).value_or("secret");
        const std::string grantID = "secret:" + *ref;
        // The grant belongs to the reference, not to the name or the value. Once it is recorded,
        // later reads skip the prompt, also after the value has been replaced.
        if (!hasGrant(record, grantID)) {
            const bool allowed = host_.confirm("Allow direct access to " + VelmarCore::withVisibleMarksOnOneLine(display) + "?",
                                         VelmarCore::withVisibleMarksOnOneLine(installation.manifest.name) +
                                             " will receive this secret in plain text and can process it in "
                                             "JavaScript. Only allow this for code you trust.");
            if (!allowed) return std::unexpected(AppletError::denied("Direct secret access denied."));
            // The prompt ran a nested loop: another read may have granted
            // this already, or the page may have removed the secret.
            index = host_.record(installation.id);
            if (!index) return std::unexpected(index.error());
            // `record` was obtained before the prompt, so from here on only this fresh reference
            // is used.
            auto& current = **index;
            if (!nameOf(current, *ref)) return std::unexpected(notThisApplets);
            // Two reads may both have been waiting for an answer; the second one finds the grant
            // of the first and adds no duplicate.
            if (!hasGrant(current, grantID))
                current.grants.push_back({grantID, "secret", "Read secret" + std::string(grantSeparator) + display,
                                          std::nullopt, std::nullopt, false});
            if (auto ok = host_.persist(); !ok) return std::unexpected(ok.error());
        }
        // secretValue() looks up the record and the ownership again, so this path relies on
        // nothing held from before the prompt.
        auto value = secretValue(*ref, installation.id);
        if (!value) return std::unexpected(value.error());
        return nlohmann::json(std::move(*value));
    }
    return std::unexpected(AppletError::invalid("Unknown secret method."));
}

// Saves or replaces one secret. It notes the state before the entry, obtains the value from the
// params or the dialog, compares the state again, and only then writes to the store and after it
// to the record.
std::expected<nlohmann::json, AppletError> AppletSecretsFamily::setSecret(const nlohmann::json& params,
                                                                    const AppletInstallation& installation) {
    const auto name = textParameter(params, "name");
    if (!name || name->empty() || VelmarCore::graphemeCount(*name) > maximumNameCharacters)
        return std::unexpected(AppletError::invalid("A secret name is required."));
    // The flag belongs to the family object, so one open entry holds back `secrets.set` from every
    // installation it serves. The test is needed because the modal dialog lets other requests run.
    if (entryActive_) return std::unexpected(AppletError::denied("Another secret entry is already active."));
    nlohmann::json options = nlohmann::json::object();
    if (params.is_object())
        if (auto given = params.find("options"); given != params.end()) {
            if (!given->is_object()) return std::unexpected(AppletError::invalid("Secret entry options must be an object."));
            options = *given;
        }
    auto index = host_.record(installation.id);
    if (!index) return std::unexpected(index.error());
    std::optional<std::string> starting;
    // The reference as it was before the entry. It chooses between "Save" and "Replace", is
    // compared again afterwards, and is reused when the secret is replaced.
    if (auto it = (*index)->secretNames.find(*name); it != (*index)->secretNames.end())
        starting = it->second;
    // Built even when the value comes with the call, so bad options are refused in both cases.
    // This happens before the flag is set, so a refusal leaves nothing to undo.
    auto prompt = AppletSecretPrompt::make(*name, installation, starting.has_value(), options);
    if (!prompt) return std::unexpected(prompt.error());

    entryActive_ = true;
    // Resets the flag on each way out, early returns and exceptions included. Otherwise a
    // cancelled dialog would block all later entries.
    struct ClearOnExit {
        bool& flag;
        ~ClearOnExit() { flag = false; }
    } clear{entryActive_};
    // Has to be read before the dialog opens. A cancellation during the entry changes the count
    // and is noticed by the comparison below.
    const std::uint64_t cancellationsBefore = host_.cancellations(installation.id);

    std::string value;
    // A value in the params skips the dialog. The key alone decides, so a JSON null is refused as
    // not being text and does not open the dialog.
    if (params.is_object() && params.contains("value")) {
        const auto& given = params.at("value");
        if (!given.is_string()) return std::unexpected(AppletError::invalid("A secret value must be text."));
        value = given.get<std::string>();
    } else {
        auto entered = host_.enterSecret(*prompt);
        if (!entered) return std::unexpected(AppletError::denied("Secret entry cancelled."));
        value = std::move(*entered);
    }
    // Counts bytes, not characters: a value of 40,000 two-byte letters takes 80,000 bytes and is
    // refused.
    if (value.empty() || value.size() > maximumValueBytes)
        return std::unexpected(AppletError::invalid("Secret must contain 1\u201365536 bytes."));

    // The entry may have been open for a while: everything is checked again.
    const AppletError changed = AppletError::denied("The applet changed or became unavailable during secret entry.");
    if (host_.cancellations(installation.id) != cancellationsBefore || !host_.unchanged(installation))
        return std::unexpected(changed);
    index = host_.record(installation.id);
    if (!index) return std::unexpected(index.error());
    auto& record = **index;
    std::optional<std::string> current;
    if (auto it = record.secretNames.find(*name); it != record.secretNames.end()) current = it->second;
    // Catches every change of this name during the entry. If it was new and another call saved it
    // meanwhile, `starting` is empty and `current` is not; if it was removed, the reverse holds.
    // Either way nothing is written.
    if (!record.enabled || current != starting)
        return std::unexpected(AppletError::denied("The saved secret changed during entry. Try again."));

    // Replacing keeps the reference, because grants and bindings are keyed by it and so go on
    // applying to the new value. A new name gets a random one.
    const std::string ref = starting.value_or(UUID::random().uuidString());
    // The store is written before the record, so a failed save leaves no new name pointing at a
    // missing value.
    const SecretStatus status = keychain().save(keychainService(installation.id), ref, value);
    if (!status.ok())
        return std::unexpected(AppletError::unavailable("Keychain could not save this secret (" + code(status) + ")."));
    record.secretNames[*name] = ref;
    if (auto ok = host_.persist(); !ok) return std::unexpected(ok.error());
    return nlohmann::json({{"name", *name}, {"ref", ref}});
}

// Records the user's approval to send one secret to one origin. An origin already approved returns
// at once without a prompt or a write.
std::expected<void, AppletError> AppletSecretsFamily::bindSecret(const std::string& ref, const std::string& origin,
                                                           const AppletInstallation& installation) {
    // Kept apart: a caller's installation may be one of the published list,
    // which a scan during the prompt replaces.
    const UUID id = installation.id;
    auto index = host_.record(id);
    if (!index) return std::unexpected(index.error());
    const auto name = nameOf(**index, ref);
    if (!name) return std::unexpected(unknownReference);
    // Takes the record as a parameter because it runs on two lookups, before and after the prompt.
    // Origins are compared as exact text, so another spelling of the same server needs its own
    // approval.
    const auto approved = [&](const AppletRecord& record) {
        auto list = record.secretBindings.find(ref);
        return list != record.secretBindings.end() && std::find(list->second.begin(), list->second.end(), origin) != list->second.end();
    };
    if (approved(**index)) return {};
    if (!host_.confirm("Use " + VelmarCore::withVisibleMarksOnOneLine(*name) + " with this server?",
                 "Allow " + VelmarCore::withVisibleMarksOnOneLine(installation.manifest.name) + " to send the saved credential to " + origin + "?"))
        return std::unexpected(AppletError::denied("Secret destination was not approved."));
    // Another request may have asked and recorded the same while this prompt
    // was open; grant ids stay unique. A secret removed meanwhile gets no binding.
    index = host_.record(id);
    if (!index) return std::unexpected(index.error());
    auto& record = **index;
    if (!nameOf(record, ref)) return std::unexpected(unknownReference);
    if (!approved(record)) record.secretBindings[ref].push_back(origin);
    const std::string grantID = "binding:" + ref + "|" + origin;
    // The binding and its grant are tested separately, so whichever of the two is missing gets
    // added and neither is doubled.
    if (!hasGrant(record, grantID))
        record.grants.push_back({grantID, "credential", *name + " \u2192 " + origin, std::nullopt, std::nullopt, false});
    return host_.persist();
}

// Checks that the reference belongs to the installation, then reads the store. It does not ask for
// consent or look at grants: secrets() settles the read grant before calling, and any other caller
// has to settle its own.
std::expected<std::string, AppletError> AppletSecretsFamily::secretValue(const std::string& ref, const UUID& installationID) {
    auto index = host_.record(installationID);
    if (!index) return std::unexpected(index.error());
    if (!nameOf(**index, ref)) return std::unexpected(notThisApplets);
    auto value = keychain().read(keychainService(installationID), ref);
    const auto unavailable = [](int status) {
        return AppletError::unavailable("Secret is not available in Keychain (" + std::to_string(status) + ").");
    };
    if (!value) return std::unexpected(unavailable(value.error().code));
    // JSON strings must be UTF-8, and nlohmann::json throws by default when it serializes anything
    // else. The store reported no error in this case, so the message carries 0 as its status.
    if (!VelmarCore::isValidUTF8(*value)) return std::unexpected(unavailable(0));
    return std::move(*value);
}

// Clears everything under the installation's service in one call, without consulting or changing
// the record. An installation that never saved a secret yields itemNotFound, which counts as
// success.
std::expected<void, AppletError> AppletSecretsFamily::eraseSecrets(const UUID& installationID) {
    const SecretStatus status = keychain().removeAll(keychainService(installationID));
    if (status.ok() || status.kind == SecretStatus::Kind::itemNotFound) return {};
    return std::unexpected(
        AppletError::unavailable("Keychain could not remove the applet credentials (" + code(status) + ")."));
}

}  // namespace VelmarApplets
