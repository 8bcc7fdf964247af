/*
 * Pictures a session either as a widget or directly through a caller's painter. Both entry points
 * choose in the same order: terminal first, then persona, then plain agent. A change to that order
 * or to the arguments in one has to be repeated in the other, or the two pictures drift apart.
 * Terminals ignore the status.
 */
#include "Velmarix/Kit/views/SessionAvatar.h"

#include <QPainter>

#include "Velmarix/Kit/views/ProjectAvatars.h"
#include "Velmarix/Kit/views/ProjectColor.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace {

// The terminal symbol, scaled to fit inside 8 points of padding.
void drawTerminalSymbol(QPainter& p, const QRect& area, const QColor& color) {
    const QRect inner = area.adjusted(8, 8, -8, -8);
    const int side = std::min(inner.width(), inner.height());
    // A 60 by 40 area leaves 44 by 24 after the padding, so the symbol is 24 on a side. An area 16
    // or less in either direction leaves no room and stays empty.
    if (side <= 0) return;
    const QRect square(inner.center().x() - side / 2, inner.center().y() - side / 2, side, side);
    symbolIcon(QStringLiteral("terminal"), side, color).paint(&p, square);
}

class TerminalSessionAvatar : public QWidget {
public:
    TerminalSessionAvatar(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
        setObjectName(QStringLiteral("terminal-avatar"));
        // Mouse events pass to the widget underneath, so a clickable parent still gets them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawTerminalSymbol(p, rect(), color_);
    }

private:
    QColor color_;
};

}  // namespace

QWidget* makeSessionAvatar(const VelmarCore::VelmarProject& project, const VelmarCore::AgentSession& session,
                           VelmarCore::AgentStatus status, QWidget* parent) {
    const QColor color = projectColor(project.colorHex());
    if (session.isTerminal()) return new TerminalSessionAvatar(color, parent);
    if (auto persona = project.persona(session)) return new ProjectPersonaAvatar(color, status, false, persona->theme(), parent);
    return new ProjectAgentAvatar(color, status, parent);
}

void drawSessionAvatar(QPainter& p, const QRect& area, const VelmarCore::VelmarProject& project,
                       const VelmarCore::AgentSession& session, VelmarCore::AgentStatus status) {
    const QColor color = projectColor(project.colorHex());
    if (session.isTerminal()) return drawTerminalSymbol(p, area, color);
    if (auto persona = project.persona(session))
        return ProjectPersonaAvatar::draw(p, QRectF(area), color, status, false, persona->theme());
    ProjectAgentAvatar::draw(p, QRectF(area), color, status);
}

}  // namespace Velmarix
