/*
 * Turns a finished session back into plain, editable fields and builds a new one from them, since
 * a session's constructor takes a long list of positional arguments. `changed` is the path through
 * it: `of` copies the getters into fields, the callback edits those, `build` constructs the
 * result, and the session passed in stays as it was. makeProject puts finished sessions into a
 * project with filler values.
 */
#pragma once
// Sessions and projects for tests, built field by field.
#include "VelmarCore/AgentSession.h"
#include "VelmarCore/VelmarProject.h"

namespace VelmarRuntimeTesting {

struct SessionFields {
    // Drawn afresh for each default-made object, so two of them differ in identity although both
    // have number 1.
    VelmarCore::UUID id = VelmarCore::UUID::random();
    std::int64_t number = 1;
    std::string runtimePath, shellPath, harnessPath;
    std::optional<VelmarCore::UUID> personaID;
    std::optional<std::string> harnessID;
    std::optional<std::string> resumeConversationID;
    std::optional<VelmarCore::LocalModelBinding> localModel;
    std::optional<VelmarCore::ProjectSessionKind> kind;
    std::optional<std::string> openCodeDatabasePath;
    std::optional<std::int64_t> openCodeMajorVersion;
    std::optional<std::string> initialTaskInstructions;
    std::optional<bool> assistant;

    static SessionFields of(const VelmarCore::AgentSession& s) {
        SessionFields f;
        f.id = s.id();
        f.number = s.number();
        f.runtimePath = s.runtimePath();
        f.shellPath = s.shellPath();
        f.harnessPath = s.harnessPath();
        f.personaID = s.personaID();
        f.harnessID = s.harnessID();
        f.resumeConversationID = s.resumeConversationID();
        f.localModel = s.localModel();
        f.kind = s.kind();
        f.openCodeDatabasePath = s.openCodeDatabasePath();
        f.openCodeMajorVersion = s.openCodeMajorVersion();
        f.initialTaskInstructions = s.initialTaskInstructions();
        f.assistant = s.assistant();
        return f;
    }
    VelmarCore::AgentSession build() const {
        // The two nullopt arguments have no field here; a session made this way holds nothing in
        // them.
        return VelmarCore::AgentSession(number, runtimePath, shellPath, harnessPath, id, personaID, harnessID,
                                        resumeConversationID, localModel, kind, openCodeDatabasePath,
                                        openCodeMajorVersion, std::nullopt, initialTaskInstructions, std::nullopt,
                                        assistant);
    }
};

// The id is copied as well, so the result stands for the same session unless the callback sets
// another one.
template <typename Change>
VelmarCore::AgentSession changed(const VelmarCore::AgentSession& session, Change&& change) {
    SessionFields f = SessionFields::of(session);
    change(f);
    return f.build();
}

inline VelmarCore::VelmarProject makeProject(const std::string& rootPath, const std::string& harnessID,
                                             std::vector<VelmarCore::AgentSession> sessions = {},
                                             VelmarCore::UUID id = VelmarCore::UUID::random()) {
    return VelmarCore::VelmarProject(id, "Project", "PR", "336699", rootPath, harnessID, 1, std::move(sessions), {});
}

}  // namespace VelmarRuntimeTesting
