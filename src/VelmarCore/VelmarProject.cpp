/*
 * Builds projects, finds the name a session goes by, and converts projects to and from JSON. New
 * projects and decoded ones both pass through the full constructor, which stores its arguments
 * unchecked. Naming a session depends on the persona lookup, so the personas held by the project
 * decide what an agent is called.
 */
#include "VelmarCore/VelmarProject.h"

#include "VelmarCore/Text.h"

namespace VelmarCore {

VelmarProject::VelmarProject(std::string name, std::string abbreviation, std::string colorHex,
                             std::string rootPath, std::string harnessID)
    : VelmarProject(UUID::random(), std::move(name), std::move(abbreviation), std::move(colorHex),
                    std::move(rootPath), std::move(harnessID), 1, {}, {}) {}

// The three public fields are initialised first because the class declares them first, and members
// are initialised in declaration order.
VelmarProject::VelmarProject(UUID id, std::string name, std::string abbreviation, std::string colorHex,
                             std::string rootPath, std::string harnessID, std::int64_t nextAgentNumber,
                             std::vector<AgentSession> sessions, std::vector<Persona> personas)
    : nextAgentNumber(nextAgentNumber),
      sessions(std::move(sessions)),
      personas(std::move(personas)),
      id_(id),
      name_(std::move(name)),
      abbreviation_(std::move(abbreviation)),
      colorHex_(std::move(colorHex)),
      rootPath_(std::move(rootPath)),
      harnessID_(std::move(harnessID)) {}

std::optional<Persona> VelmarProject::persona(const AgentSession& session) const {
    if (!session.personaID()) return std::nullopt;
    // With a repeated identifier the first persona wins. The result is a copy, so changing it
    // leaves the project as it was.
    for (const auto& p : personas)
        if (p.id() == *session.personaID()) return p;
    return std::nullopt;
}

// The order of the tests sets the priority: a terminal ignores persona and display name, and a
// persona identifier without a match falls through to the display name. With abbreviation "AB" and
// number 3, a terminal is "AB-T3" and an agent without other names is "AB3".
std::string VelmarProject::agentName(const AgentSession& session) const {
    if (session.isTerminal()) return abbreviation_ + "-T" + std::to_string(session.number());
    if (auto p = persona(session)) return p->name();
    if (session.displayName()) return *session.displayName();
    return abbreviation_ + std::to_string(session.number());
}

// Sessions and personas compare as vectors, so their order counts too.
bool VelmarProject::operator==(const VelmarProject& other) const {
    return id_ == other.id_ && canonicallyEquivalent(name_, other.name_) &&
           canonicallyEquivalent(abbreviation_, other.abbreviation_) &&
           canonicallyEquivalent(colorHex_, other.colorHex_) && canonicallyEquivalent(rootPath_, other.rootPath_) &&
           canonicallyEquivalent(harnessID_, other.harnessID_) && nextAgentNumber == other.nextAgentNumber &&
           sessions == other.sessions && personas == other.personas;
}

JSON VelmarProject::toJSON() const {
    return ObjectWriter()
        .set("id", id_)
        .set("name", name_)
        .set("abbreviation", abbreviation_)
        .set("colorHex", colorHex_)
        .set("rootPath", rootPath_)
        .set("harnessID", harnessID_)
        .set("nextAgentNumber", nextAgentNumber)
        .set("sessions", sessions)
        .set("personas", personas)
        .json();
}

// Only personas has a fallback, an empty list; the other keys are read as required.
std::expected<VelmarProject, DecodingError> VelmarProject::fromJSON(const JSON& json) {
    return decodeRecord<VelmarProject>(json, "VelmarProject", [](const ObjectReader& r) {
        return VelmarProject(r.required<UUID>("id"), r.required<std::string>("name"),
                             r.required<std::string>("abbreviation"), r.required<std::string>("colorHex"),
                             r.required<std::string>("rootPath"), r.required<std::string>("harnessID"),
                             r.required<std::int64_t>("nextAgentNumber"),
                             r.required<std::vector<AgentSession>>("sessions"),
                             r.value("personas", std::vector<Persona>{}));
    });
}

}  // namespace VelmarCore
