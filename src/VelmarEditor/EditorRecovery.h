#pragma once
// The editor's working state of one project (open documents, unsaved text,
// selection, expanded folders) in a private JSON file of its own, so that
// nothing typed is lost at a crash or a quit.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarEditor/EditorFailure.h"

namespace VelmarEditor {

struct EditorSavedDocument {
    std::string path;
    std::optional<std::string> text;
    std::optional<std::string> baseText;
    std::string revision;
    bool crlf = false;
    bool bom = false;
    std::int64_t cursor = 0;
    double scroll = 0;

    VelmarCore::JSON toJSON() const;
    static std::expected<EditorSavedDocument, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
    bool operator==(const EditorSavedDocument&) const = default;
};

struct EditorSavedProject {
    std::optional<std::string> selected;
    std::vector<EditorSavedDocument> documents;
    std::set<std::string> expanded;

    VelmarCore::JSON toJSON() const;
    static std::expected<EditorSavedProject, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
    bool operator==(const EditorSavedProject&) const = default;
};

class EditorRecovery {
public:
    static constexpr std::uint64_t maximumFileBytes = 268'435'456;
    static constexpr std::size_t maximumDocuments = 24;

    // None: the application-support folder's "Editor".
    explicit EditorRecovery(std::optional<std::filesystem::path> directory = std::nullopt);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path file(std::string_view key) const;

    // None when nothing was stored for the key.
    EditorResult<std::optional<EditorSavedProject>> load(std::string_view key);
    EditorResult<void> save(const EditorSavedProject& project, std::string_view key);
    // A record that cannot be used is kept beside, never replaced; the new name.
    EditorResult<std::string> moveAside(std::string_view key);

    // The record of a key: true for a failure that moving the record aside mends.
    static bool refusesRecord(const EditorError& error);

private:
    std::mutex mutex_;
    std::filesystem::path root_;
};

}  // namespace VelmarEditor
