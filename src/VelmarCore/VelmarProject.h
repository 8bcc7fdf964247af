#pragma once
// A project folder with its agent and terminal sessions and its personas.
// The record validates nothing; the project store checks names, colours,
// folders and harnesses before it builds one.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/Persona.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

class VelmarProject {
public:
    // A new project: fresh identifier, agent number 1, no sessions or personas.
    VelmarProject(std::string name, std::string abbreviation, std::string colorHex, std::string rootPath,
                  std::string harnessID);
    VelmarProject(UUID id, std::string name, std::string abbreviation, std::string colorHex, std::string rootPath,
                  std::string harnessID, std::int64_t nextAgentNumber, std::vector<AgentSession> sessions,
                  std::vector<Persona> personas);

    const UUID& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& abbreviation() const { return abbreviation_; }
    const std::string& colorHex() const { return colorHex_; }
    const std::string& rootPath() const { return rootPath_; }
    const std::string& harnessID() const { return harnessID_; }

    // Changed in place by the owner of the value.
    std::int64_t nextAgentNumber = 1;
    std::vector<AgentSession> sessions;
    std::vector<Persona> personas;

    // The first persona whose identifier is the session's persona.
    std::optional<Persona> persona(const AgentSession& session) const;
    // The name under which a session is shown and addressed.
    std::string agentName(const AgentSession& session) const;

    bool operator==(const VelmarProject& other) const;

    JSON toJSON() const;
    static std::expected<VelmarProject, DecodingError> fromJSON(const JSON& json);

private:
    UUID id_;
    std::string name_;
    std::string abbreviation_;
    std::string colorHex_;
    std::string rootPath_;
    std::string harnessID_;
};

}  // namespace VelmarCore
