#pragma once
// The picture of one session in its project's colour: the terminal symbol
// for a plain terminal, the persona's head for a persona's session, the
// agent's head for any other. Its user gives it its size.
#include <QWidget>

class QPainter;

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/VelmarProject.h"

namespace Velmarix {

// The one entry point for the cards, panes, toasts and team graph.
QWidget* makeSessionAvatar(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session,
                           VelmarCore::AgentStatus status, QWidget* parent = nullptr);
// Draws the same picture into `area` of a view that paints it itself, as
// the widget of that rectangle shows it.
void drawSessionAvatar(QPainter& painter, const QRect& area, const VelmarCore::VelmarProject& project,
                       const VelmarCore::AgentSession& session, VelmarCore::AgentStatus status);

}  // namespace Velmarix
