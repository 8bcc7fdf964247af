/*
 * Carries a pane drag through Qt's MIME data under one format name, which both the writer and the
 * reader take from paneMimeType so that they can't drift apart.
 */
#include "VelmarTerminal/widgets/ProjectPaneMime.h"

#include <QDropEvent>
#include <QMimeData>

namespace VelmarTerminal {

QString paneMimeType() {
    return QString::fromUtf8(ProjectPaneDrag::contentType.data(), qsizetype(ProjectPaneDrag::contentType.size()));
}

QMimeData* makePaneMimeData(const ProjectPaneDrag& drag) {
    auto* data = new QMimeData;
    const std::string payload = drag.encoded();
    data->setData(paneMimeType(), QByteArray(payload.data(), qsizetype(payload.size())));
    return data;
}

std::optional<ProjectPaneDrag> paneDrag(const QMimeData* data) {
    // The null test comes first, so a missing clipboard or drag payload simply yields no pane.
    if (!data || !data->hasFormat(paneMimeType())) return std::nullopt;
    const QByteArray bytes = data->data(paneMimeType());
    return ProjectPaneDrag::decoded(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

Qt::DropAction paneDropAction(const QDropEvent& event) {
    // Both conditions must hold; without a source or an offered move the drop copies.
    if (event.source() && (event.possibleActions() & Qt::MoveAction)) return Qt::MoveAction;
    return Qt::CopyAction;
}

}  // namespace VelmarTerminal
