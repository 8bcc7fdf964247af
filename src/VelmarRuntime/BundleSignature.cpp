/*
 * Seals a bundle folder with an Ed25519 signature and checks that seal later. Signing lists the
 * folder as JSON with paths, modes and SHA-256 hashes, signs the encoded text, and stores text and
 * signature as two files inside the bundle. Verifying checks the signature over the stored bytes
 * first, then the identifier, and finally compares the signed listing with a fresh one. Both
 * directions use the same listing function, so a change to its format makes bundles sealed earlier
 * fail. The remaining functions create, derive, load and store the keys, and failures come back as
 * text in the result.
 */
#include "VelmarRuntime/BundleSignature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/FileSystem.h"

namespace VelmarRuntime {
namespace {

namespace fs = std::filesystem;
using VelmarCore::JSON;

// Read limits: 512 << 20 is 536,870,912 bytes for one bundled file and 16 << 20 is 16,777,216
// bytes for the listing. Signing and verifying share the per-file limit.
constexpr std::uint64_t maxSignedFileBytes = 512ull << 20;
constexpr std::uint64_t maxResourcesBytes = 16ull << 20;

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// These two files are written after the listing is made and hold the listing and its signature, so
// they cannot be part of it.
bool isSignatureFile(const std::string& relative) {
    return relative == BundleSignature::resourcesPath || relative == BundleSignature::signaturePath;
}

// Every entry below the bundle, sorted by relative path; the signature's own
// two files are left out. Links are not followed: a link or a special file
// fails the listing.
std::expected<JSON, std::string> listBundle(const fs::path& bundle) {
    // lstat does not follow links, so a bundle path that is itself a symbolic link is refused like
    // any other non-folder.
    struct stat rootStatus {};
    if (::lstat(bundle.c_str(), &rootStatus) != 0 || !S_ISDIR(rootStatus.st_mode)) {
        return std::unexpected("not a folder: " + bundle.string());
    }
    std::vector<std::pair<std::string, JSON>> entries;
    std::error_code ec;
    fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec), end;
    if (ec) return std::unexpected("cannot list " + bundle.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return std::unexpected("cannot list " + bundle.string() + ": " + ec.message());
        const fs::path& path = it->path();
        // Paths are stored relative to the bundle with forward slashes, so the folder can be moved
        // without breaking the seal: /a/App/x/y inside /a/App becomes "x/y".
        std::string relative = path.lexically_relative(bundle).generic_string();
        if (isSignatureFile(relative)) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected("cannot inspect " + relative);
        // The mask keeps the permission bits plus setuid, setgid and sticky. Mode 0755 is stored
        // as the number 493, and a later chmod to 0700 (448) makes verification fail.
        JSON entry = {{"path", relative}, {"mode", st.st_mode & 07777}};
        if (S_ISDIR(st.st_mode)) {
            // Folders get entries of their own, so adding or removing an empty one changes the
            // listing as well.
            entry["type"] = "directory";
        } else if (S_ISREG(st.st_mode)) {
            auto bytes = VelmarPlatform::readFile(path, maxSignedFileBytes, true);
            if (!bytes) return std::unexpected("cannot read " + relative + ": " + bytes.error().message);
            entry["type"] = "file";
            entry["sha256"] = VelmarPlatform::sha256Hex(*bytes);
        } else if (S_ISLNK(st.st_mode)) {
            return std::unexpected("symbolic link in the bundle: " + relative);
        } else {
            return std::unexpected("special file in the bundle: " + relative);
        }
        entries.emplace_back(std::move(relative), std::move(entry));
    }
    // Directory iteration has no fixed order, while JSON arrays compare element by element.
    // Without the sort, an unchanged bundle could yield a different listing.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    JSON files = JSON::array();
    for (auto& [_, entry] : entries) files.push_back(std::move(entry));
    return files;
}

// Type 0 builds a private key, any other value a public one. OpenSSL returns null when the length
// does not fit Ed25519, whose raw keys have 32 bytes. The returned Key owns the handle.
std::expected<Key, std::string> rawKey(int type, std::span<const std::uint8_t> bytes) {
    EVP_PKEY* key = type == 0 ? EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size())
                              : EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size());
    if (key == nullptr) return std::unexpected(std::string("invalid Ed25519 key"));
    return Key(key);
}

std::expected<std::string, std::string> signBytes(std::string_view message, const SigningPrivateKey& privateKey) {
    auto key = rawKey(0, privateKey);
    if (!key) return std::unexpected(key.error());
    Context ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 does its own hashing, so the digest argument has to be null and the message is
    // signed in a single call. length goes in as the buffer size of 64 and comes back as the size
    // written.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        return std::unexpected(std::string("signing failed"));
    }
    signature.resize(length);
    return signature;
}

// A bad key, a failed setup and a wrong signature all give false. OpenSSL reports errors with zero
// or negative values, so the results are compared with 1 and not merely tested for non-zero.
bool verifyBytes(std::string_view message, std::string_view signature, const SigningPublicKey& publicKey) {
    auto key = rawKey(1, publicKey);
    if (!key) return false;
    Context ctx(EVP_MD_CTX_new());
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

std::expected<void, std::string> BundleSignature::sign(const fs::path& bundle, std::string_view identifier,
                                                       const SigningPrivateKey& key) {
    // The folder for the seal has to exist before the listing is made. Created afterwards, it
    // would be missing from the signed listing, yet verify would find it and report a difference.
    const fs::path folder = (bundle / resourcesPath).parent_path();
    if (auto made = VelmarPlatform::createDirectories(folder, 0755); !made) return std::unexpected(made.error().message);
    std::error_code ec;
    // The old seal goes first, so once it is removed a later failure does not leave it beside
    // changed contents. Errors are ignored, as a bundle signed for the first time has neither
    // file.
    fs::remove(bundle / resourcesPath, ec);
    fs::remove(bundle / signaturePath, ec);
    auto files = listBundle(bundle);
    if (!files) return std::unexpected(files.error());
    // These exact bytes are both signed and written. verify checks the file as stored, so it does
    // not depend on encoding the JSON the same way again.
    const std::string resources = VelmarCore::encodeJSON(JSON{{"identifier", identifier}, {"files", *files}});
    auto signature = signBytes(resources, key);
    if (!signature) return std::unexpected(signature.error());
    // The listing is written before its signature. If the second write fails after the old
    // signature was removed, verify finds no signature and reports the bundle as unsigned.
    for (const auto& [path, data] : {std::pair{resourcesPath, resources}, std::pair{signaturePath, *signature}}) {
        if (auto written = VelmarPlatform::writeFileAtomically(bundle / path, data, {.mode = 0644}); !written) {
            return std::unexpected(written.error().message);
        }
    }
    return {};
}

// Succeeds when the key, the identifier and the whole content match; otherwise the error text
// names the first check that failed.
std::expected<void, std::string> BundleSignature::verify(const fs::path& bundle, std::string_view identifier,
                                                         const SigningPublicKey& key) {
    auto resources = VelmarPlatform::readFile(bundle / resourcesPath, maxResourcesBytes, true);
    if (!resources) return std::unexpected("unsigned: " + resources.error().message);
    auto signature = VelmarPlatform::readFile(bundle / signaturePath, 1024, true);
    if (!signature) return std::unexpected("unsigned: " + signature.error().message);
    // Checked before parsing, so JSON that does not match the key never reaches the parser.
    if (!verifyBytes(*resources, *signature, key)) return std::unexpected(std::string("signature does not match"));
    auto sealed = VelmarCore::parseJSON(*resources);
    if (!sealed || !sealed->is_object()) return std::unexpected(std::string("malformed signed listing"));
    auto signedIdentifier = sealed->find("identifier");
    if (signedIdentifier == sealed->end() || *signedIdentifier != identifier) {
        return std::unexpected(fmt::format("identifier is not \"{}\"", identifier));
    }
    auto files = listBundle(bundle);
    if (!files) return std::unexpected(files.error());
    auto signedFiles = sealed->find("files");
    // The comparison covers path, type, mode and hash of each entry, so an added, removed, renamed
    // or altered file is noticed.
    if (signedFiles == sealed->end() || *signedFiles != *files) {
        return std::unexpected(std::string("contents differ from the signed listing"));
    }
    return {};
}

std::expected<SigningKeyPair, std::string> BundleSignature::generateKeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* generated = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &generated) != 1) {
        return std::unexpected(std::string("key generation failed"));
    }
    // Takes ownership right after generation, so the handle is freed even when the export below
    // fails.
    Key key(generated);
    SigningKeyPair pair;
    // Both lengths go in as buffer sizes; OpenSSL fails the export if a buffer is too small.
    std::size_t privateLength = pair.privateKey.size(), publicLength = pair.publicKey.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), pair.privateKey.data(), &privateLength) != 1 ||
        EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &publicLength) != 1) {
        return std::unexpected(std::string("key export failed"));
    }
    return pair;
}

// An Ed25519 public key follows from the private one, so no separate copy has to be kept.
std::expected<SigningPublicKey, std::string> BundleSignature::publicKey(const SigningPrivateKey& privateKey) {
    auto key = rawKey(0, privateKey);
    if (!key) return std::unexpected(key.error());
    SigningPublicKey result{};
    std::size_t length = result.size();
    if (EVP_PKEY_get_raw_public_key(key->get(), result.data(), &length) != 1) {
        return std::unexpected(std::string("key export failed"));
    }
    return result;
}

std::expected<SigningPrivateKey, std::string> BundleSignature::readPrivateKey(const fs::path& pem) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pem.c_str(), "rb"), std::fclose);
    if (!file) return std::unexpected("cannot open " + pem.string());
    Key key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    // The PEM reader accepts other key types too, such as RSA, so the type is checked before the
    // raw bytes are taken.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return std::unexpected("not an Ed25519 private key: " + pem.string());
    }
    SigningPrivateKey result{};
    std::size_t length = result.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), result.data(), &length) != 1) {
        return std::unexpected(std::string("key export failed"));
    }
    return result;
}

// The PEM text is built in memory and then written in one atomic step with mode 0600, readable and
// writable by the owner alone. The null cipher means the key is stored without a passphrase.
std::expected<void, std::string> BundleSignature::writePrivateKey(const fs::path& pem, const SigningPrivateKey& privateKey) {
    auto key = rawKey(0, privateKey);
    if (!key) return std::unexpected(key.error());
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key->get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return std::unexpected(std::string("key export failed"));
    }
    char* data = nullptr;
    // data points into the BIO's own buffer and is valid as long as bio lives, so the write has to
    // happen before this function returns.
    long length = BIO_get_mem_data(bio.get(), &data);
    auto written = VelmarPlatform::writeFileAtomically(pem, std::string_view(data, static_cast<std::size_t>(length)),
                                                       {.mode = 0600});
    if (!written) return std::unexpected(written.error().message);
    return {};
}

}  // namespace VelmarRuntime
