/*
 * Gives the control records their validity checks, their equality and their JSON form. The readers
 * passed to decodeRecord settle only which members are required and their types; limits on length,
 * time and token form are kept by isWellFormed and isValid, which those readers do not call. The
 * time checks take now as a parameter and read no clock, so one moment can be used for a whole
 * decision.
 */
#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlError.h"
#include "VelmarControl/ControlRequest.h"
#include "VelmarControl/ControlResponse.h"
#include "VelmarControl/ControlText.h"
#include "VelmarCore/Text.h"

namespace VelmarControl {

using VelmarCore::Date;
using VelmarCore::JSON;
using VelmarCore::ObjectReader;
using VelmarCore::ObjectWriter;
using VelmarCore::UUID;

// ---- ControlError --------------------------------------------------------

bool ControlError::operator==(const ControlError& other) const {
    // Unicode canonical equivalence treats an accented letter stored as one scalar and the same
    // letter stored as base plus combining mark as equal, where a byte comparison would not.
    return VelmarCore::canonicallyEquivalent(code, other.code) &&
           VelmarCore::canonicallyEquivalent(message, other.message);
}

JSON ControlError::toJSON() const { return ObjectWriter().set("code", code).set("message", message).json(); }

std::expected<ControlError, VelmarCore::DecodingError> ControlError::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlError>(json, "ControlError", [](const ObjectReader& r) {
        return ControlError(r.required<std::string>("code"), r.required<std::string>("message"));
    });
}

// ---- ControlCaller -------------------------------------------------------

bool ControlCaller::isWellFormed(Date now) const {
    auto count = characterCount(harnessID);
    // An issue time up to 5 seconds ahead of now is accepted, which leaves room for small clock
    // differences. The age of a past issuedAt is not limited here.
    return count >= 1 && count <= 100 && issuedAt.secondsSince(now) <= 5.0;
}

bool ControlCaller::operator==(const ControlCaller& other) const {
    // The identifiers and the time must match exactly; harnessID alone is compared by canonical
    // equivalence.
    return projectID == other.projectID && sessionID == other.sessionID && personaID == other.personaID &&
           VelmarCore::canonicallyEquivalent(harnessID, other.harnessID) && launchID == other.launchID &&
           issuedAt == other.issuedAt;
}

JSON ControlCaller::toJSON() const {
    return ObjectWriter()
        .set("projectID", projectID)
        .set("sessionID", sessionID)
        .set("personaID", personaID)
        .set("harnessID", harnessID)
        .set("launchID", launchID)
        .set("issuedAt", issuedAt)
        .json();
}

std::expected<ControlCaller, VelmarCore::DecodingError> ControlCaller::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlCaller>(json, "ControlCaller", [](const ObjectReader& r) {
        // personaID is the one member read as optional, so a caller without a persona still
        // decodes.
        return ControlCaller(r.required<UUID>("projectID"), r.required<UUID>("sessionID"),
                             r.optional<UUID>("personaID"), r.required<std::string>("harnessID"),
                             r.required<UUID>("launchID"), r.required<Date>("issuedAt"));
    });
}

// ---- ControlRequest ------------------------------------------------------

bool isWellFormedToken(std::string_view token) {
    if (token.size() != 64) return false;
    for (char c : token) {
        // Upper-case digits are refused too, so a token has a single accepted spelling.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Created at second 100 and expiring at 400, a request passes from now = 95 up to, but not
// including, 400. An expiry at 401 fails at once, because the lifetime may not exceed 300 seconds.
bool ControlRequest::isValid(Date now) const {
    if (!isWellFormedToken(authToken)) return false;
    if (producerPID <= 0) return false;
    if (createdAt.secondsSince(now) > 5.0) return false;
    if (now.secondsSince(createdAt) > 300.0) return false;
    if (!(expiresAt > createdAt)) return false;
    if (expiresAt.secondsSince(createdAt) > 300.0) return false;
    if (!(expiresAt > now)) return false;
    // 64 arguments pass and 65 fail; an empty object passes.
    return arguments.size() <= 64;
}

JSON ControlRequest::toJSON() const {
    return ObjectWriter()
        .set("id", id)
        .set("authToken", authToken)
        .set("tool", tool)
        .set("arguments", arguments)
        .set("producerPID", producerPID)
        .set("createdAt", createdAt)
        .set("expiresAt", expiresAt)
        .json();
}

std::expected<ControlRequest, VelmarCore::DecodingError> ControlRequest::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlRequest>(json, "ControlRequest", [](const ObjectReader& r) {
        return ControlRequest(r.required<UUID>("id"), r.required<std::string>("authToken"),
                              r.required<ControlTool>("tool"), r.required<JSONObject>("arguments"),
                              r.required<std::int32_t>("producerPID"), r.required<Date>("createdAt"),
                              r.required<Date>("expiresAt"));
    });
}

// ---- ControlResponse -----------------------------------------------------

bool ControlResponse::isValid() const {
    // Equal flags mean that both are set or both are missing, and either case is refused.
    if (result.has_value() == error.has_value()) return false;
    if (error) {
        // These lengths count user-perceived characters, while guideRevision below is measured in
        // bytes.
        auto codeLength = characterCount(error->code);
        if (codeLength < 1 || codeLength > 100) return false;
        if (characterCount(error->message) > 2000) return false;
    }
    if (guideRevision) {
        if (guideRevision->empty() || guideRevision->size() > 128) return false;
        // Text that is not valid UTF-8 also counts as a hit and is refused here.
        if (containsControlOrFormatCharacter(*guideRevision)) return false;
    }
    return true;
}

bool ControlResponse::operator==(const ControlResponse& other) const {
    // Comparing presence first keeps the dereference valid: the second half reads both values only
    // when this one is set and the other has been found to be set as well. Two missing revisions
    // are equal.
    bool revisionsEqual = guideRevision.has_value() == other.guideRevision.has_value() &&
                          (!guideRevision || VelmarCore::canonicallyEquivalent(*guideRevision, *other.guideRevision));
    return requestID == other.requestID && result == other.result && error == other.error && revisionsEqual;
}

JSON ControlResponse::toJSON() const {
    return ObjectWriter()
        .set("requestID", requestID)
        .set("result", result)
        .set("error", error)
        .set("guideRevision", guideRevision)
        .json();
}

std::expected<ControlResponse, VelmarCore::DecodingError> ControlResponse::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<ControlResponse>(json, "ControlResponse", [](const ObjectReader& r) {
        // result and error are read independently, so a record with both or neither gets through
        // this reader and is left for isValid to refuse.
        return ControlResponse(r.required<UUID>("requestID"), r.optional<JSONValue>("result"),
                               r.optional<ControlError>("error"), r.optional<std::string>("guideRevision"));
    });
}

}  // namespace VelmarControl
