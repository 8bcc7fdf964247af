#pragma once
// Reading helpers shared by the applet records' decoders. Inside a decoder a
// failure is thrown as AppletDecodingFailure; the public decoders catch it,
// so it never leaves this library.
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarApplets/AppletError.h"

namespace VelmarApplets {

struct AppletDecodingFailure {
    AppletError error;
};

[[noreturn]] inline void failDecoding(AppletError error) { throw AppletDecodingFailure{std::move(error)}; }
// The decoder's own error for a missing or mistyped member.
[[noreturn]] void failMember(std::string_view key, std::string_view problem);

using JSONValue = nlohmann::json;

const JSONValue& requireObject(const JSONValue& json);
// Present and not null.
const JSONValue* member(const JSONValue& object, std::string_view key);
bool hasKey(const JSONValue& object, std::string_view key);

std::string requiredText(const JSONValue& object, std::string_view key);
std::optional<std::string> optionalText(const JSONValue& object, std::string_view key);
bool requiredBool(const JSONValue& object, std::string_view key);
std::optional<bool> optionalBool(const JSONValue& object, std::string_view key);
const JSONValue& requiredMember(const JSONValue& object, std::string_view key);
std::vector<std::string> textList(const JSONValue& value, std::string_view key);

// The failures of a decoding step as an expected value.
template <typename T, typename Body>
std::expected<T, AppletError> decodingStep(Body&& body) {
    try {
        return body();
    } catch (const AppletDecodingFailure& failure) {
        return std::unexpected(failure.error);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(AppletError::invalid(std::string("The data couldn't be read: ") + e.what()));
    }
}

}  // namespace VelmarApplets
