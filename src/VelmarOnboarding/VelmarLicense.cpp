/*
 * Reads a license folder in stages and stops at the first failure: the manifest is loaded and
 * decoded, its own rules are checked, then each language's text is read and compared with it. The
 * helpers above the members report a kind of error and a short detail, which load() passes on. A
 * license is returned only when both texts have passed.
 */
#include "VelmarOnboarding/VelmarLicense.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>

#include "VelmarCore/Text.h"
#include "VelmarPlatform/Crypto.h"

namespace VelmarOnboarding {

namespace {

LicenseLoadError failure(LicenseLoadErrorKind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

std::expected<std::string, LicenseLoadError> boundedData(const std::filesystem::path& file) {
    auto bytes = VelmarPlatform::readFile(file, VelmarLicense::maximumFileBytes);
    if (!bytes) {
        // Only the size limit has a kind of its own; other read errors count as unreadable.
        if (bytes.error().code == EFBIG) return std::unexpected(failure(LicenseLoadErrorKind::tooLarge, bytes.error().message));
        return std::unexpected(failure(LicenseLoadErrorKind::unreadable, bytes.error().message));
    }
    return std::move(*bytes);
}

// The identifier rule as ICU reads it, "$" matching also before one final
// line break.
bool validIdentifier(const std::string& identifier) {
    UErrorCode status = U_ZERO_ERROR;
    // Compiled on the first call and shared afterwards; each call makes its own matcher. The rule
    // allows 1 to 80 characters and the first must be a letter or digit, so "a.1" passes while
    // ".a" and "A1" do not.
    static const std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("^[a-z0-9][a-z0-9.-]{0,79}$"), 0, status));
    if (!pattern) return false;
    status = U_ZERO_ERROR;
    const auto text = icu::UnicodeString::fromUTF8(identifier);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

bool blank(std::string_view text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        // U8_NEXT yields a negative value for malformed bytes, and these count as content. An
        // empty text never enters the loop and is blank.
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

bool isLowerHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

VelmarCore::JSON VelmarLicense::Manifest::toJSON() const {
    VelmarCore::JSON files_ = VelmarCore::JSON::object();
    for (const auto& [code, file] : files) files_[code] = {{"name", file.name}, {"sha256", file.sha256}};
    return {{"identifier", identifier}, {"status", status}, {"files", files_}};
}

std::expected<VelmarLicense::Manifest, VelmarCore::DecodingError> VelmarLicense::Manifest::fromJSON(
    const VelmarCore::JSON& json) {
    // Gives null both for an absent member and for one that is not a string. The pointer refers
    // into the given object and must not outlive it.
    const auto text = [](const VelmarCore::JSON& object, const char* key) -> const VelmarCore::JSON* {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return nullptr;
        return &*it;
    };
    if (!json.is_object()) return std::unexpected(VelmarCore::DecodingError{"manifest: not an object"});
    const auto* identifier = text(json, "identifier");
    const auto* status = text(json, "status");
    const auto files = json.find("files");
    if (!identifier || !status || files == json.end() || !files->is_object())
        return std::unexpected(VelmarCore::DecodingError{"manifest: missing or mistyped member"});
    Manifest manifest;
    manifest.identifier = identifier->get<std::string>();
    manifest.status = status->get<std::string>();
    // Only the shape is checked here; which status, codes and names are allowed is decided in
    // load().
    for (const auto& [code, entry] : files->items()) {
        if (!entry.is_object()) return std::unexpected(VelmarCore::DecodingError{"manifest: file entry not an object"});
        const auto* name = text(entry, "name");
        const auto* digest = text(entry, "sha256");
        if (!name || !digest) return std::unexpected(VelmarCore::DecodingError{"manifest: file entry incomplete"});
        manifest.files.emplace(code, File{name->get<std::string>(), digest->get<std::string>()});
    }
    return manifest;
}

std::string VelmarLicense::fingerprint() const {
    std::string result;
    // The fixed order keeps the result stable. A language without an entry is skipped together
    // with its separator, so a manifest with "en" alone gives just that digest.
    for (const char* code : {"de", "en"}) {
        auto it = manifest.files.find(code);
        if (it == manifest.files.end()) continue;
        if (!result.empty()) result += ':';
        result += it->second.sha256;
    }
    return result;
}

std::expected<VelmarLicense, LicenseLoadError> VelmarLicense::load(const std::filesystem::path& folder) {
    auto manifestBytes = boundedData(folder / "manifest.json");
    if (!manifestBytes) return std::unexpected(manifestBytes.error());
    auto manifest = VelmarCore::decodeText<Manifest>(*manifestBytes);
    if (!manifest) return std::unexpected(failure(LicenseLoadErrorKind::undecodable, manifest.error().message));

    const auto corrupt = [](std::string detail) { return std::unexpected(failure(LicenseLoadErrorKind::corrupt, std::move(detail))); };
    if (!validIdentifier(manifest->identifier)) return corrupt("identifier");
    if (manifest->status != "draft" && manifest->status != "final") return corrupt("status");
    const bool final = manifest->status == "final";
    // Any occurrence counts: "terms-draft-2" is refused once the status is "final".
    if (final && manifest->identifier.find("draft") != std::string::npos) return corrupt("final identifier names a draft");
    // Two entries that include both codes leave no room for a third language, and make the at()
    // calls below certain to succeed.
    if (manifest->files.size() != 2 || !manifest->files.contains("de") || !manifest->files.contains("en"))
        return corrupt("languages");

    // The search below compares bytes, so the phrases are composed like the text; an "ö" written
    // as "o" plus a combining mark would otherwise not match.
    static const std::array<std::string, 4> unreleased{
        VelmarCore::canonicalComposition("Veröffentlichungskandidat"), "Release candidate",
        VelmarCore::canonicalComposition("nicht veröffentlicht"), "not published"};

    VelmarLicense license;
    for (const std::string code : {"de", "en"}) {
        const auto& entry = manifest->files.at(code);
        // The name must be exactly license.de.md or license.en.md before it becomes part of a
        // path, so an entry cannot select another file.
        if (entry.name != "license." + code + ".md") return corrupt("file name");
        auto bytes = boundedData(folder / entry.name);
        if (!bytes) return std::unexpected(bytes.error());
        // A digest of another form (upper case, short) can never be equal.
        if (!isLowerHexDigest(entry.sha256) || VelmarPlatform::sha256Hex(*bytes) != entry.sha256) return corrupt("digest");
        // Comes before the blank test and the composition, which both read the bytes as UTF-8.
        if (!VelmarCore::isValidUTF8(*bytes)) return corrupt("encoding");
        if (blank(*bytes)) return corrupt("empty text");
        if (final) {
            const auto composed = VelmarCore::canonicalComposition(*bytes);
            for (const auto& phrase : unreleased)
                if (composed.find(phrase) != std::string::npos) return corrupt("unreleased wording");
        }
        // The bytes are kept as read, not in composed form, so they still match the digest.
        license.texts.emplace(code, std::move(*bytes));
    }
    // Moved only after the loop, which still refers to the manifest's entries.
    license.manifest = std::move(*manifest);
    return license;
}

}  // namespace VelmarOnboarding
