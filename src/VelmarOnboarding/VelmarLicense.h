#pragma once
// The terms of use shipped as a folder: "manifest.json" and one Markdown text
// per interface language, each verified against the manifest's SHA-256
// digest. A folder that fails any check is not used at all.
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/FileSystem.h"

namespace VelmarOnboarding {

enum class LicenseLoadErrorKind {
    unreadable,   // the open or read failed (a missing folder or file)
    tooLarge,     // a file over 131,072 bytes
    undecodable,  // "manifest.json" is not a manifest
    corrupt,      // a rule of the manifest or of a text failed
};

struct LicenseLoadError {
    LicenseLoadErrorKind kind;
    std::string detail;
};

struct VelmarLicense {
    static constexpr std::size_t maximumFileBytes = 131072;
    static constexpr const char* folderName = "VelmarLicense";

    struct File {
        std::string name;
        std::string sha256;
        bool operator==(const File&) const = default;
    };

    struct Manifest {
        std::string identifier;
        std::string status;
        std::map<std::string, File> files;
        bool operator==(const Manifest&) const = default;

        VelmarCore::JSON toJSON() const;
        static std::expected<Manifest, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
    };

    Manifest manifest;
    std::map<std::string, std::string> texts;  // "de" and "en", untrimmed

    bool isFinal() const { return manifest.status == "final"; }
    // The German digest, ":", the English digest.
    std::string fingerprint() const;

    static std::expected<VelmarLicense, LicenseLoadError> load(const std::filesystem::path& folder);
};

}  // namespace VelmarOnboarding
