#pragma once
// The engine's one base64 (RFC 4648 alphabet, padded with '='): the
// clipboard and inline files take it strictly, Kitty payloads leniently.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Tessaly {

enum class Base64Reading {
    // Padded to a multiple of four characters, padding only at the end and
    // nothing outside the alphabet.
    strict,
    // Bytes outside the alphabet are skipped (line breaks inside a payload
    // do no harm); padding may end a group anywhere, and a last group may
    // lack it.
    skippingOthers,
};

std::optional<std::vector<uint8_t>> decodeBase64(std::span<const uint8_t> text, Base64Reading reading);
std::string encodeBase64(std::span<const uint8_t> data);

}  // namespace Tessaly
