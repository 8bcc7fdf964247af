#include "VelmarPlatform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>

namespace VelmarPlatform {

namespace {

// OpenSSL would free its global state at exit while the program's worker
// threads may still be inside it (a digest, a random token, a TLS handshake
// of the HTTP client): that crashes or leaves their state behind. The
// process's end reclaims everything anyway. This must be the first call into
// OpenSSL, so it runs as the program starts.
[[maybe_unused]] const bool initialized = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

SHA256Digest sha256(std::span<const std::uint8_t> bytes) {
    SHA256Digest out{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

SHA256Digest sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256Hex(std::string_view bytes) { return hexEncode(sha256(bytes)); }

std::string hexEncode(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::string hexEncode(std::string_view bytes) {
    return hexEncode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, std::string> secureRandomBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        return std::unexpected(std::string("the system's random source failed"));
    }
    return out;
}

std::vector<std::uint8_t> randomBytesOrCounter(std::size_t count) {
    if (auto bytes = secureRandomBytes(count)) return *bytes;
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t seed = counter.fetch_add(1) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::vector<std::uint8_t> out(count);
    for (auto& b : out) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        b = static_cast<std::uint8_t>(seed >> 56);
    }
    return out;
}

bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    return constantTimeEquals(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
                              std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

std::array<std::uint8_t, 16> randomUUIDBytes() {
    auto raw = randomBytesOrCounter(16);
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = raw[i];
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

}  // namespace VelmarPlatform
