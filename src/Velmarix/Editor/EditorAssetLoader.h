#pragma once
// The files of the editor's page, served under "velmar-editor://bundle/".
// A pure function of the served folder and the URL, so it runs on any
// thread; the web view's scheme handler calls it on a worker.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace Velmarix {

struct EditorAsset {
    std::string contentType;
    std::string bytes;
};

// denied: not a file of the folder (another host, a path that leaves the
// folder or names it, a control character, a file the system will not let
// us read); notFound: no such file; failed: any other read error.
enum class EditorAssetFailure { denied, notFound, failed };

inline constexpr const char* editorAssetHost = "bundle";

std::expected<EditorAsset, EditorAssetFailure> loadEditorAsset(const std::filesystem::path& root, std::string_view url);

}  // namespace Velmarix
