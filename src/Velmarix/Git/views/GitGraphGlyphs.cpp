/*
 * Turns one row of a git log graph into coloured strokes. A single walk splits the string into
 * graphemes and hands each to a visitor with its column number, so counting and painting agree on
 * the width. A character with no stroke of its own leaves its column empty.
 */
#include "Velmarix/Git/views/GitGraphGlyphs.h"

#include <QPainterPath>
#include <QTextBoundaryFinder>

namespace Velmarix {

namespace {

template <typename Visit>
void eachCharacter(const QString& graph, Visit visit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, graph);
    int start = 0, index = 0;
    while (start < graph.size()) {
        int next = finder.toNextBoundary();
        if (next < 0) next = static_cast<int>(graph.size());
        const QStringView character = QStringView(graph).mid(start, next - start);
        // A grapheme of several code units arrives as a null character: it takes a column but
        // matches no stroke.
        visit(index++, character.size() == 1 ? character.front() : QChar());
        start = next;
    }
}

}  // namespace

const std::array<QColor, 6>& GitGraphGlyphs::colors() {
    static const std::array<QColor, 6> lanes{QColor(100, 210, 255), QColor(191, 90, 242), QColor(255, 159, 10),
                                             QColor(48, 209, 88),   QColor(255, 55, 95),  QColor(10, 132, 255)};
    return lanes;
}

int GitGraphGlyphs::columns(const QString& graph) {
    int count = 0;
    eachCharacter(graph, [&](int, QChar) { ++count; });
    return count;
}

void GitGraphGlyphs::paint(QPainter& painter, const QString& graph, QPointF origin, qreal height) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(origin);
    eachCharacter(graph, [&](int i, QChar c) {
        // The middle of the column: 4, 12, 20. A '/' in column 1 runs from 20 at the top to 4 at
        // the bottom, the middles of columns 2 and 0.
        const qreal x = columnWidth * i + 4;
        // Columns 0 and 1 share the first colour; columns 12 and 13 come round to it again.
        QColor lane = colors()[static_cast<std::size_t>((i / 2) % 6)];
        QLineF line;
        bool drawn = true;
        if (c == '|' || c == '*') line = QLineF(x, 0, x, height);
        else if (c == '/') line = QLineF(x + 8, 0, x - 8, height);
        else if (c == '\\') line = QLineF(x - 8, 0, x + 8, height);
        else if (c == '-' || c == '_' || c == '.') line = QLineF(x - 4, height / 2, x + 4, height / 2);
        else drawn = false;
        if (drawn) {
            QColor stroke = lane;
            stroke.setAlphaF(0.7f);
            painter.setPen(QPen(stroke, 1.5));
            painter.drawLine(line);
        }
        if (c == '*') {
            painter.setPen(Qt::NoPen);
            painter.setBrush(lane);
            painter.drawEllipse(QRectF(x - 4, height / 2 - 4, 8, 8));
        }
    });
    painter.restore();
}

}  // namespace Velmarix
