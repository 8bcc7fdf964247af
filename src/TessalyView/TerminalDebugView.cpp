/*
 * Prints the line ring of a live terminal as text. update refreshes a label with the cursor and
 * scroll positions and schedules a repaint; paintEvent then writes one text row per ring slot, the
 * raw slot first and the logical line of the same index after it. Both read the terminal's buffer
 * afresh and keep nothing between passes.
 */
#include "TessalyView/TerminalDebugView.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>

#include <cstdio>

#include "Tessaly/Terminal.h"
#include "TessalyView/TerminalView.h"

namespace TessalyView {

namespace {
QFont debugFont() {
    const QString family =
        QFontDatabase::families().contains("Lucida Sans Typewriter") ? "Lucida Sans Typewriter" : "Courier";
    QFont f(family);
    f.setPointSizeF(8);
    return f;
}
std::string threeDigits(int64_t v) {
    char buf[32];
    // The width is a minimum: 7 prints as 007 and 1234 in full. 32 bytes hold the longest 64-bit
    // number with its sign.
    std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(v));
    return buf;
}
}  // namespace

TerminalDebugView::TerminalDebugView(QRect frame, TerminalView& view, QWidget* parent)
    : QWidget(parent), terminalView(view), terminal(view.terminal()), font(debugFont()) {
    setGeometry(frame);
    dbg_ = new QLabel("WAITING", this);
    dbg_->setFont(font);
    // y 8 from the bottom edge, 14 high, in the view's y-up terms.
    dbg_->setGeometry(0, frame.height() - 8 - 14, frame.width(), 14);
    view.debug = this;
    // This member hides QWidget::height, which is why paintEvent names the base class when it
    // wants the widget's size.
    height = QFontMetricsF(font).boundingRect("W").height();
}

QString TerminalDebugView::status() const { return dbg_->text(); }

void TerminalDebugView::update() {
    QWidget::update();
    auto& b = terminal.buffer();
    dbg_->setText(QString::fromStdString(
        "x: " + std::to_string(b.x()) + " y: " + std::to_string(b.y()) + " yDisp: " + std::to_string(b.yDisp()) +
        " yBase: " + std::to_string(b.yBase()) + " clc: " + std::to_string(b.lines().getArray().size()) +
        " startIndex: " + std::to_string(b.lines().getStartIndex())));
}

std::string TerminalDebugView::getDebugString(const Tessaly::BufferLine* line, int64_t cols,
                                              const std::string& prefix, const Tessaly::Terminal& terminal) {
    std::string out = prefix;
    if (!line) return out + "<empty>";
    for (int64_t c = 0; c < cols; ++c) {
        const auto& cell = (*line)[c];
        // Code 0 means the cell holds no character; a space keeps its column in the dump.
        out += cell.code == 0 ? std::string(" ") : Tessaly::utf8Encode(terminal.character(cell.code));
    }
    return out;
}

void TerminalDebugView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    p.setFont(font);
    auto& b = terminal.buffer();
    auto& lines = b.lines();
    const auto& ringSlots = lines.getArray();
    const int64_t capacity = lines.maxLength();
    for (int64_t i = 0; i < capacity; ++i) {
        // Top down: y-up position H − height·(i + 2) is Qt's height·(i + 2) − line height.
        const double y = height * (i + 2);
        // Stops one line height past the bottom edge, so a long ring costs no strings for slots
        // out of sight.
        if (y > QWidget::height() + height) break;
        const std::string marks = std::string(i == b.yDisp() ? "D" : " ") + (i == b.yBase() ? "B" : " ");
        const auto slotCount = static_cast<int64_t>(ringSlots.size());
        const Tessaly::BufferLine* raw =
            i < slotCount ? ringSlots[static_cast<size_t>(i)].get() : nullptr;
        // The second number adds the ring's start index and wraps: slot 3 with start 98 in 100
        // slots prints [003:001]. An empty ring prints 000, since the remainder by zero is
        // undefined.
        const std::string rawPrefix = "[" + threeDigits(i) + ":" +
                                      threeDigits(slotCount ? (i + lines.getStartIndex()) % slotCount : 0) + "]" + marks;
        const Tessaly::BufferLine* logical = i < lines.count() ? lines[i].get() : nullptr;
        const std::string text = getDebugString(raw, terminal.cols(), rawPrefix, terminal) + "  " +
                                 getDebugString(logical, terminal.cols(), "[" + threeDigits(i) + "]" + marks, terminal);
        p.drawText(QPointF(0, y), QString::fromStdString(text));
    }
}

}  // namespace TessalyView
