#pragma once
// One open file of the editor, and the editor state of one project: both
// live on the main thread and tell their observers which field changed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarEditor/EditorFiles.h"
#include "VelmarPlatform/Signal.h"

namespace Velmarix {

using RunWaitingWork = std::function<void(std::function<void()>)>;

class EditorDocument {
public:
    EditorDocument(const VelmarEditor::EditorFile& file, const std::string& key);

    // The field's name, on every change of its value (`documents`, `external`
    // and `replacedBaseline` on every write).
    VelmarPlatform::Signal<std::string_view> changed;

    const std::string id;
    const std::string path;
    std::string text;
    std::string baseText;
    std::string revision;
    bool crlf = false;
    bool bom = false;
    std::int64_t cursor = 0;
    double scroll = 0;
    std::string locationRequest;
    bool dirty = false;
    std::optional<VelmarEditor::EditorFile> external;
    bool missing = false;
    std::string generation;
    std::int64_t editCount = 0;
    std::optional<VelmarEditor::EditorFile> replacedBaseline;

    // The file becomes content and baseline; the old baseline is kept for
    // the page after an outside refresh.
    void accept(const VelmarEditor::EditorFile& file, bool externalRefresh);
    // The document's disk state as a file: path, base text and its flags.
    VelmarEditor::EditorFile baseline() const;

    template <typename T>
    void assign(T& field, T value, std::string_view name, bool always = false) {
        if (!always && field == value) return;
        field = std::move(value);
        changed.emit(name);
    }
    void renewGeneration() { assign(generation, VelmarCore::UUID::random().uuidString(), "generation"); }
};

// The files of an index as the search reads them: in file-browser order,
// each with its folded path, built once per index.
struct EditorSearchIndex {
    std::vector<std::string> paths;
    std::vector<std::string> folded;
    static std::shared_ptr<const EditorSearchIndex> build(const std::vector<VelmarEditor::EditorFileEntry>& entries);
};

class EditorProjectSession {
public:
    // `run` carries the file service's waiting work (its own serial worker).
    EditorProjectSession(const VelmarCore::VelmarProject& project, RunWaitingWork run);

    static std::string keyOf(const VelmarCore::VelmarProject& project);

    VelmarPlatform::Signal<std::string_view> changed;

    VelmarCore::VelmarProject project;
    const std::shared_ptr<VelmarEditor::EditorFiles> files;
    const std::string key;
    std::vector<std::shared_ptr<EditorDocument>> documents;
    std::optional<std::string> selected;
    std::vector<VelmarEditor::EditorFileEntry> entries;
    std::set<std::string> expanded;
    bool limited = false;
    bool recoveryReady = false;
    const RunWaitingWork run;

    // The search's form of `entries`, dropped whenever they change.
    std::shared_ptr<const EditorSearchIndex> searchIndex;
    std::uint64_t entriesRevision = 0;
    void setEntries(std::vector<VelmarEditor::EditorFileEntry> value) {
        assign(entries, std::move(value), "entries");
        searchIndex.reset();
        ++entriesRevision;
    }

    // The shown document: the first whose path is `selected`.
    std::shared_ptr<EditorDocument> document() const;
    bool holds(const std::string& id) const;

    template <typename T>
    void assign(T& field, T value, std::string_view name, bool always = false) {
        if (!always && field == value) return;
        field = std::move(value);
        changed.emit(name);
    }
};

}  // namespace Velmarix
