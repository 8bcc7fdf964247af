/*
 * Holds open files beside the disk version they came from, and the per-project state around them.
 * Later changes go through assign, which emits the field's name, so observers run in the middle of
 * a sequence of writes and the order of those writes matters. The search index is a sorted copy of
 * the file entries that lookups can share.
 */
#include "Velmarix/Editor/EditorDocument.h"

#include <algorithm>

#include "VelmarCore/NaturalOrder.h"
#include "VelmarCore/TextRules.h"

namespace Velmarix {

EditorDocument::EditorDocument(const VelmarEditor::EditorFile& file, const std::string& key)
    : id(key + "|" + file.path),
      path(file.path),
      text(file.text),
      baseText(file.text),
      revision(file.revision),
      crlf(file.crlf),
      bom(file.bom),
      generation(VelmarCore::UUID::random().uuidString()) {}

VelmarEditor::EditorFile EditorDocument::baseline() const { return {path, baseText, revision, crlf, bom}; }

void EditorDocument::accept(const VelmarEditor::EditorFile& file, bool externalRefresh) {
    // Must come first: baseline() reads the text, revision and flags that the next lines
    // overwrite. The generation is renewed last, so that whoever renders on its change finds the
    // new content complete.
    assign(replacedBaseline, externalRefresh ? std::optional(baseline()) : std::nullopt, "replacedBaseline", true);
    assign(text, file.text, "text");
    assign(baseText, file.text, "baseText");
    assign(revision, file.revision, "revision");
    assign(crlf, file.crlf, "crlf");
    assign(bom, file.bom, "bom");
    assign(dirty, false, "dirty");
    assign(external, std::optional<VelmarEditor::EditorFile>(), "external", true);
    assign(missing, false, "missing");
    renewGeneration();
}

EditorProjectSession::EditorProjectSession(const VelmarCore::VelmarProject& project, RunWaitingWork run)
    : project(project),
      files(std::make_shared<VelmarEditor::EditorFiles>(project.rootPath())),
      key(keyOf(project)),
      run(std::move(run)) {}

std::string EditorProjectSession::keyOf(const VelmarCore::VelmarProject& project) {
    // The root is part of the key, so one project opened at two roots gets two sessions, and
    // document ids built from the key stay distinct.
    return project.id().uuidString() + "|" + project.rootPath();
}

std::shared_ptr<EditorDocument> EditorProjectSession::document() const {
    if (!selected) return nullptr;
    for (const auto& d : documents)
        if (d->path == *selected) return d;
    return nullptr;
}

std::shared_ptr<const EditorSearchIndex> EditorSearchIndex::build(
    const std::vector<VelmarEditor::EditorFileEntry>& entries) {
    struct Row {
        std::string key;
        const std::string* path;
    };
    std::vector<Row> rows;
    for (const auto& e : entries)
        if (!e.directory) rows.push_back({VelmarCore::localizedStandardSortKey(e.path), &e.path});
    // Sort keys are computed once per file, not per comparison. The rows point into `entries`,
    // which outlives them, and paths[i] and folded[i] stay in step.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    auto index = std::make_shared<EditorSearchIndex>();
    index->paths.reserve(rows.size());
    index->folded.reserve(rows.size());
    for (const auto& r : rows) {
        index->paths.push_back(*r.path);
        index->folded.push_back(VelmarCore::foldForSearch(*r.path));
    }
    return index;
}

bool EditorProjectSession::holds(const std::string& id) const {
    for (const auto& d : documents)
        if (d->id == id) return true;
    return false;
}

}  // namespace Velmarix
