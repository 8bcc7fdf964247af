/*
 * Plain value types that own their strings and lists, so a copy shares nothing with its source.
 * Each pairs a toJSON with a static fromJSON that returns either the record or a DecodingError.
 */
#pragma once
// Records carried between the assistant view and the bridge: messages,
// approvals with their questions, and the persona an assistant shows.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/AssistantPhase.h"
#include "VelmarCore/Date.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

struct AssistantSelection {
    UUID projectID;
    UUID personaID;

    // Memberwise comparison is enough here because both members are UUIDs; the records below hold
    // text and define their own.
    bool operator==(const AssistantSelection&) const = default;
    JSON toJSON() const;
    static std::expected<AssistantSelection, DecodingError> fromJSON(const JSON& json);
};

struct AssistantQuestion {
    std::string id;
    std::string text;
    std::vector<std::string> options;
    // The false defaults serve questions built in code; fromJSON requires both flags to be
    // present.
    bool multiple = false;
    bool secret = false;

    bool operator==(const AssistantQuestion& other) const;
    JSON toJSON() const;
    static std::expected<AssistantQuestion, DecodingError> fromJSON(const JSON& json);
};

struct AssistantApproval {
    std::string id;
    std::string title;
    std::string detail;
    std::vector<AssistantQuestion> questions;

    bool operator==(const AssistantApproval& other) const;
    JSON toJSON() const;
    static std::expected<AssistantApproval, DecodingError> fromJSON(const JSON& json);
};

struct AssistantMessage {
    std::string id;
    AssistantRole role = AssistantRole::assistant;
    std::string text;
    std::vector<std::string> files;
    Date date;
    // Nullopt and an empty list are different values, both when compared and to readers.
    std::optional<std::vector<std::string>> images;

    bool operator==(const AssistantMessage& other) const;
    JSON toJSON() const;
    static std::expected<AssistantMessage, DecodingError> fromJSON(const JSON& json);
};

}  // namespace VelmarCore
