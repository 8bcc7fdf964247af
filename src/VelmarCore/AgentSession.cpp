/*
 * Builds sessions, derives changed copies of them and moves them to and from JSON. The public
 * constructor computes the tmux name from the identifier, and changed copies pass through it by
 * way of rebuilt() before one or more fields are overwritten. Decoding takes the other path: it
 * fills an empty session field by field and keeps the stored name. A new field therefore has to be
 * added to the constructor, rebuilt(), the comparison and both JSON functions.
 */
#include "VelmarCore/AgentSession.h"

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"

namespace VelmarCore {

// The tmux name is not a parameter, so a caller cannot supply one that disagrees with the id.
// Values are stored as given: unlike AgentLaunchConfiguration, a local model is kept whatever the
// harness. The three paths are adjacent strings, so a swapped pair would compile.
AgentSession::AgentSession(std::int64_t number, std::string runtimePath, std::string shellPath,
                           std::string harnessPath, UUID id, std::optional<UUID> personaID,
                           std::optional<std::string> harnessID, std::optional<std::string> resumeConversationID,
                           std::optional<LocalModelBinding> localModel, std::optional<ProjectSessionKind> kind,
                           std::optional<std::string> openCodeDatabasePath,
                           std::optional<std::int64_t> openCodeMajorVersion,
                           std::optional<AgentControlProvenance> controlProvenance,
                           std::optional<std::string> initialTaskInstructions,
                           std::optional<std::string> displayName, std::optional<bool> assistant)
    : id_(id),
      number_(number),
      tmuxName_(tmuxName(id)),
      runtimePath_(std::move(runtimePath)),
      shellPath_(std::move(shellPath)),
      harnessPath_(std::move(harnessPath)),
      personaID_(personaID),
      harnessID_(std::move(harnessID)),
      resumeConversationID_(std::move(resumeConversationID)),
      localModel_(std::move(localModel)),
      kind_(kind),
      openCodeDatabasePath_(std::move(openCodeDatabasePath)),
      openCodeMajorVersion_(openCodeMajorVersion),
      controlProvenance_(std::move(controlProvenance)),
      initialTaskInstructions_(std::move(initialTaskInstructions)),
      displayName_(std::move(displayName)),
      assistant_(assistant) {}

std::string AgentSession::tmuxName(const UUID& id) { return "agent-" + id.lowercaseString(); }

// Passes each field except the tmux name, which the constructor derives again. A decoded session
// whose stored name differs from its id thus gets the derived name here, whereas a plain C++ copy
// would keep the stored one.
AgentSession AgentSession::rebuilt() const {
    return AgentSession(number_, runtimePath_, shellPath_, harnessPath_, id_, personaID_, harnessID_,
                        resumeConversationID_, localModel_, kind_, openCodeDatabasePath_, openCodeMajorVersion_,
                        controlProvenance_, initialTaskInstructions_, displayName_, assistant_);
}

// Stores an explicit true or false, so the result of passing false does not compare equal to a
// session whose flag was never set, though isAssistant() is false for both. Passing true has no
// visible effect on isAssistant() until there is a persona.
AgentSession AgentSession::presentingAssistant(bool assistant) const {
    AgentSession copy = rebuilt();
    copy.assistant_ = assistant;
    return copy;
}

AgentSession AgentSession::bindingHarness(const std::string& harnessID) const {
    // Returns a plain copy, so even a stored tmux name that differs from the derived one is kept.
    if (isTerminal()) return *this;
    AgentSession copy = rebuilt();
    // The first recorded harness wins: binding "b" to a session that already holds "a" leaves "a".
    // An empty string also counts as recorded, since only presence is tested.
    if (!copy.harnessID_) copy.harnessID_ = harnessID;
    return copy;
}

AgentSession AgentSession::resumingConversation(const std::string& conversationID,
                                                const std::optional<std::string>& shellPath,
                                                const std::optional<std::string>& harnessPath) const {
    AgentSession copy = rebuilt();
    copy.resumeConversationID_ = conversationID;
    // An absent path keeps the one the session already has, while a given one replaces it, even
    // when empty. The conversation identifier is replaced in every case.
    if (shellPath) copy.shellPath_ = *shellPath;
    if (harnessPath) copy.harnessPath_ = *harnessPath;
    return copy;
}

// Text goes through canonicallyEquivalent or its optional counterpart instead of plain string
// equality; the remaining fields use their own operators. The tmux name takes part, so a decoded
// session can differ from its rebuilt copy in that alone.
bool AgentSession::operator==(const AgentSession& other) const {
    return id_ == other.id_ && number_ == other.number_ && canonicallyEquivalent(tmuxName_, other.tmuxName_) &&
           canonicallyEquivalent(runtimePath_, other.runtimePath_) &&
           canonicallyEquivalent(shellPath_, other.shellPath_) &&
           canonicallyEquivalent(harnessPath_, other.harnessPath_) && personaID_ == other.personaID_ &&
           equivalentOptionalText(harnessID_, other.harnessID_) &&
           equivalentOptionalText(resumeConversationID_, other.resumeConversationID_) &&
           localModel_ == other.localModel_ && kind_ == other.kind_ &&
           equivalentOptionalText(openCodeDatabasePath_, other.openCodeDatabasePath_) &&
           openCodeMajorVersion_ == other.openCodeMajorVersion_ && controlProvenance_ == other.controlProvenance_ &&
           equivalentOptionalText(initialTaskInstructions_, other.initialTaskInstructions_) &&
           equivalentOptionalText(displayName_, other.displayName_) && assistant_ == other.assistant_;
}

// Writes the name the session holds, not a newly derived one, so a differing stored name survives
// a round trip.
JSON AgentSession::toJSON() const {
    return ObjectWriter()
        .set("id", id_)
        .set("number", number_)
        .set("tmuxName", tmuxName_)
        .set("runtimePath", runtimePath_)
        .set("shellPath", shellPath_)
        .set("harnessPath", harnessPath_)
        .set("personaID", personaID_)
        .set("harnessID", harnessID_)
        .set("resumeConversationID", resumeConversationID_)
        .set("localModel", localModel_)
        .set("kind", kind_)
        .set("openCodeDatabasePath", openCodeDatabasePath_)
        .set("openCodeMajorVersion", openCodeMajorVersion_)
        .set("controlProvenance", controlProvenance_)
        .set("initialTaskInstructions", initialTaskInstructions_)
        .set("displayName", displayName_)
        .set("assistant", assistant_)
        .json();
}

std::expected<AgentSession, DecodingError> AgentSession::fromJSON(const JSON& json) {
    return decodeRecord<AgentSession>(json, "AgentSession", [](const ObjectReader& r) {
        // The private default constructor is used because the public one would overwrite the
        // stored tmux name. That name is required even though it could be derived from the id.
        // Fields from personaID onward are optional.
        AgentSession s;
        s.id_ = r.required<UUID>("id");
        s.number_ = r.required<std::int64_t>("number");
        s.tmuxName_ = r.required<std::string>("tmuxName");
        s.runtimePath_ = r.required<std::string>("runtimePath");
        s.shellPath_ = r.required<std::string>("shellPath");
        s.harnessPath_ = r.required<std::string>("harnessPath");
        s.personaID_ = r.optional<UUID>("personaID");
        s.harnessID_ = r.optional<std::string>("harnessID");
        s.resumeConversationID_ = r.optional<std::string>("resumeConversationID");
        s.localModel_ = r.optional<LocalModelBinding>("localModel");
        s.kind_ = r.optional<ProjectSessionKind>("kind");
        s.openCodeDatabasePath_ = r.optional<std::string>("openCodeDatabasePath");
        s.openCodeMajorVersion_ = r.optional<std::int64_t>("openCodeMajorVersion");
        s.controlProvenance_ = r.optional<AgentControlProvenance>("controlProvenance");
        s.initialTaskInstructions_ = r.optional<std::string>("initialTaskInstructions");
        s.displayName_ = r.optional<std::string>("displayName");
        s.assistant_ = r.optional<bool>("assistant");
        return s;
    });
}

}  // namespace VelmarCore
