#pragma once
// Text fields of records compare by Unicode canonical equivalence: "é" as
// one code point equals "e" followed by the combining acute accent.
#include <optional>
#include <string>
#include <string_view>

namespace VelmarCore {

// Canonical decomposition (NFD) of UTF-8 text; invalid UTF-8 is kept
// byte for byte so that two different invalid texts never compare equal.
std::string canonicalDecomposition(std::string_view text);

// Canonical composition (NFC).
std::string canonicalComposition(std::string_view text);

bool canonicallyEquivalent(std::string_view a, std::string_view b);

// True when every byte is below 0x80.
bool isASCII(std::string_view text);

// Only A to Z lowered, every other byte as it is: for protocol words such
// as URL schemes and header names.
std::string asciiLowercased(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string replacingInvalidUTF8(std::string_view text);

// "%XX" escapes decoded to their bytes; none when an escape is not two hex
// digits. The bytes are not checked to be UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);
// The same, keeping an escape that is not two hex digits as it is written
// (as a URL's path is read).
std::string percentDecodedLeniently(std::string_view text);

}  // namespace VelmarCore
