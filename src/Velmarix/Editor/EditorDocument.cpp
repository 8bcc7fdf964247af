#include "Velmarix/Editor/EditorDocument.h"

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
    return project.id().uuidString() + "|" + project.rootPath();
}

std::shared_ptr<EditorDocument> EditorProjectSession::document() const {
    if (!selected) return nullptr;
    for (const auto& d : documents)
        if (d->path == *selected) return d;
    return nullptr;
}

bool EditorProjectSession::holds(const std::string& id) const {
    for (const auto& d : documents)
        if (d->id == id) return true;
    return false;
}

}  // namespace Velmarix
