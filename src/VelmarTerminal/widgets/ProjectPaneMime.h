#pragma once
// The pane drag payload on Qt's drag and clipboard data, under the pane's
// own MIME format.
#include <QString>
#include <optional>

#include "VelmarTerminal/ProjectPaneDrag.h"

class QMimeData;
class QDropEvent;

namespace VelmarTerminal {

QString paneMimeType();
// New data carrying the pane; the caller (usually a QDrag) owns it.
QMimeData* makePaneMimeData(const ProjectPaneDrag& drag);
// The pane of the data, or none when absent, too large or not a pane.
std::optional<ProjectPaneDrag> paneDrag(const QMimeData* data);
// Moving is only offered to drags that started in this application (Qt
// knows a drag's source only then); every other pane drop copies.
Qt::DropAction paneDropAction(const QDropEvent& event);

}  // namespace VelmarTerminal
