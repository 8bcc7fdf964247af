#pragma once
// The code signature of a helper bundle on a platform without one: a listing
// of every entry of the bundle (relative path, type, mode, SHA-256 of each
// file) under the bundle's identifier, signed with Ed25519. The public key
// stands for the signing team: only bundles signed with its private key and
// carrying the expected identifier pass. Symbolic links and special files are
// never accepted inside a bundle.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace VelmarRuntime {

using SigningPublicKey = std::array<std::uint8_t, 32>;
using SigningPrivateKey = std::array<std::uint8_t, 32>;

struct SigningKeyPair {
    SigningPrivateKey privateKey{};
    SigningPublicKey publicKey{};
};

class BundleSignature {
public:
    // Where the signature lives inside a bundle.
    static constexpr std::string_view resourcesPath = "Contents/_CodeSignature/CodeResources";
    static constexpr std::string_view signaturePath = "Contents/_CodeSignature/CodeSignature";

    // Lists the bundle and writes the signed listing into it.
    static std::expected<void, std::string> sign(const std::filesystem::path& bundle, std::string_view identifier,
                                                 const SigningPrivateKey& key);

    // Checks the signature with `key`, the identifier, and that the bundle
    // holds exactly the listed entries with their types, modes and contents.
    // The error says which check failed.
    static std::expected<void, std::string> verify(const std::filesystem::path& bundle,
                                                   std::string_view identifier, const SigningPublicKey& key);

    static std::expected<SigningKeyPair, std::string> generateKeyPair();
    static std::expected<SigningPublicKey, std::string> publicKey(const SigningPrivateKey& key);

    // PKCS#8 PEM, the form `openssl genpkey -algorithm ed25519` writes.
    static std::expected<SigningPrivateKey, std::string> readPrivateKey(const std::filesystem::path& pem);
    static std::expected<void, std::string> writePrivateKey(const std::filesystem::path& pem,
                                                            const SigningPrivateKey& key);
};

// The key the build signs the application's tmux bundle with.
const SigningPublicKey& tmuxSigningPublicKey();

}  // namespace VelmarRuntime
