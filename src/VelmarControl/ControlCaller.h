/*
 * Value types that say who is calling and pair that identity with its token; the stores
 * authenticate a token to get a ControlCaller, then compare it with stored identities or write it
 * as JSON.
 */
#pragma once
// The identity of one agent launch, and the credential issued for it.
#include <expected>
#include <optional>
#include <string>

#include "VelmarCore/Date.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarControl {

struct ControlCaller {
    VelmarCore::UUID projectID;
    VelmarCore::UUID sessionID;
    // Decides the kind of event a message becomes: a worker message when set, a coordinator
    // message when empty. Task assignments are refused for a caller that has one.
    std::optional<VelmarCore::UUID> personaID;
    std::string harnessID;
    // Part of the names of the inbox store's binding, attempts and lock files, so each launch has
    // its own set.
    VelmarCore::UUID launchID;
    VelmarCore::Date issuedAt;

    ControlCaller() = default;
    ControlCaller(VelmarCore::UUID projectID, VelmarCore::UUID sessionID, std::optional<VelmarCore::UUID> personaID,
                  std::string harnessID, VelmarCore::UUID launchID, VelmarCore::Date issuedAt)
        : projectID(projectID), sessionID(sessionID), personaID(personaID), harnessID(std::move(harnessID)),
          launchID(launchID), issuedAt(issuedAt) {}

    // harnessID of 1 to 100 characters and issuedAt at most 5 s after `now`.
    bool isWellFormed(VelmarCore::Date now) const;

    bool operator==(const ControlCaller& other) const;

    VelmarCore::JSON toJSON() const;
    static std::expected<ControlCaller, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

struct ControlCredential {
    std::string token;
    ControlCaller caller;

    ControlCredential() = default;
    ControlCredential(std::string token, ControlCaller caller) : token(std::move(token)), caller(std::move(caller)) {}
    bool operator==(const ControlCredential&) const = default;
};

}  // namespace VelmarControl
