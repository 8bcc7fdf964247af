/*
 * Holds the identity, paths, harness choice and presentation of a session behind read-only
 * accessors. Callers construct a session or decode one, then ask for changed copies instead of
 * setting fields. The questions isTerminal() and isAssistant() are answered from the stored
 * optionals at each call, so no derived flag has to be kept in step. Only the tmux name is both
 * derived and stored, which is why construction and decoding treat it differently.
 */
#pragma once
// One agent or terminal session of a project. A session never changes: the
// copy operations build a new one, and every value they or the initialiser
// build carries the tmux name derived from its identifier. Only JSON can
// yield a session whose stored tmux name differs.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "VelmarCore/AgentControlProvenance.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/LocalModelBinding.h"
#include "VelmarCore/ProjectSessionKind.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

// There are no setters, but ordinary assignment still replaces a whole session, so a reference
// taken from an accessor then shows the new value.
class AgentSession {
public:
    // Takes the optional values without defaults, so each caller has to state what is absent. No
    // check is made between fields, such as an assistant flag without a persona.
    AgentSession(std::int64_t number, std::string runtimePath, std::string shellPath, std::string harnessPath,
                 UUID id, std::optional<UUID> personaID, std::optional<std::string> harnessID,
                 std::optional<std::string> resumeConversationID, std::optional<LocalModelBinding> localModel,
                 std::optional<ProjectSessionKind> kind, std::optional<std::string> openCodeDatabasePath,
                 std::optional<std::int64_t> openCodeMajorVersion,
                 std::optional<AgentControlProvenance> controlProvenance,
                 std::optional<std::string> initialTaskInstructions, std::optional<std::string> displayName,
                 std::optional<bool> assistant);

    // "agent-" and the lower-case identifier.
    static std::string tmuxName(const UUID& id);

    const UUID& id() const { return id_; }
    std::int64_t number() const { return number_; }
    const std::string& tmuxName() const { return tmuxName_; }
    const std::string& runtimePath() const { return runtimePath_; }
    const std::string& shellPath() const { return shellPath_; }
    const std::string& harnessPath() const { return harnessPath_; }
    const std::optional<UUID>& personaID() const { return personaID_; }
    const std::optional<std::string>& harnessID() const { return harnessID_; }
    const std::optional<std::string>& resumeConversationID() const { return resumeConversationID_; }
    const std::optional<LocalModelBinding>& localModel() const { return localModel_; }
    const std::optional<ProjectSessionKind>& kind() const { return kind_; }
    const std::optional<std::string>& openCodeDatabasePath() const { return openCodeDatabasePath_; }
    const std::optional<std::int64_t>& openCodeMajorVersion() const { return openCodeMajorVersion_; }
    const std::optional<AgentControlProvenance>& controlProvenance() const { return controlProvenance_; }
    const std::optional<std::string>& initialTaskInstructions() const { return initialTaskInstructions_; }
    const std::optional<std::string>& displayName() const { return displayName_; }
    const std::optional<bool>& assistant() const { return assistant_; }

    // An absent kind does not equal terminal, so a session stored without one is treated as an
    // agent session and bindingHarness() may give it a harness.
    bool isTerminal() const { return kind_ == ProjectSessionKind::terminal; }
    // Needs both a true flag and a persona. A true flag with no persona gives false, and so does
    // an absent flag with a persona.
    bool isAssistant() const { return assistant_.value_or(false) && personaID_.has_value(); }

    AgentSession presentingAssistant(bool assistant) const;
    // Pins an agent session that never recorded a harness to `harnessID`;
    // a terminal session comes back unchanged.
    AgentSession bindingHarness(const std::string& harnessID) const;
    // Leaves the harness identifier, local model and session id as they were. There is no terminal
    // check here, unlike in bindingHarness().
    AgentSession resumingConversation(const std::string& conversationID,
                                      const std::optional<std::string>& shellPath = std::nullopt,
                                      const std::optional<std::string>& harnessPath = std::nullopt) const;

    bool operator==(const AgentSession& other) const;

    JSON toJSON() const;
    static std::expected<AgentSession, DecodingError> fromJSON(const JSON& json);

private:
    // For fromJSON(), which fills the fields afterwards; a session left in this state would have
    // an empty tmux name.
    AgentSession() = default;
    AgentSession rebuilt() const;  // through the initialiser, so the name follows the rule

    UUID id_;
    std::int64_t number_ = 0;
    // Equals tmuxName(id_) after construction, but may hold any stored text after decoding.
    std::string tmuxName_;
    std::string runtimePath_;
    std::string shellPath_;
    std::string harnessPath_;
    std::optional<UUID> personaID_;
    // Empty means no harness was recorded, the one state in which bindingHarness() fills it.
    std::optional<std::string> harnessID_;
    std::optional<std::string> resumeConversationID_;
    std::optional<LocalModelBinding> localModel_;
    std::optional<ProjectSessionKind> kind_;
    std::optional<std::string> openCodeDatabasePath_;
    std::optional<std::int64_t> openCodeMajorVersion_;
    std::optional<AgentControlProvenance> controlProvenance_;
    std::optional<std::string> initialTaskInstructions_;
    std::optional<std::string> displayName_;
    // Three states: absent, false and true. Equality and JSON work on the optional itself, while
    // isAssistant() reads absent as false.
    std::optional<bool> assistant_;
};

}  // namespace VelmarCore
