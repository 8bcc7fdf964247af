#pragma once
// Parsing JSON text from files and peers: nesting is limited before any
// parser recurses into it, so a hostile document cannot exhaust the stack
// (here or later, in the serialiser).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace VelmarPlatform {

inline constexpr std::size_t maximumJSONDepth = 64;

// True when arrays and objects nest at most `maxDepth` deep (outside strings).
bool jsonNestingWithin(std::string_view text, std::size_t maxDepth = maximumJSONDepth);

// One JSON document, surrounded by whitespace at most; the English reason on failure.
std::expected<nlohmann::json, std::string> parseJSONText(std::string_view text,
                                                         std::size_t maxDepth = maximumJSONDepth);

}  // namespace VelmarPlatform
