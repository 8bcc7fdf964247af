#pragma once
// The lane graph of one line of git's graph log: each graph character one
// 8-point column, drawn as lines that meet those of the lines above and
// below, with a dot for the commit.
#include <QColor>
#include <QPainter>
#include <QString>

#include <array>

namespace Velmarix {

class GitGraphGlyphs {
public:
    static constexpr qreal columnWidth = 8;

    // Cyan, purple, orange, green, pink and blue; a lane takes two columns.
    static const std::array<QColor, 6>& colors();
    // Draws `graph` from `origin`, `height` high; antialiased.
    static void paint(QPainter& painter, const QString& graph, QPointF origin, qreal height);
    // Columns of the graph: characters, not code points.
    static int columns(const QString& graph);
};

}  // namespace Velmarix
