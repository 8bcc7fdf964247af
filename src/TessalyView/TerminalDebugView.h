#pragma once
// A diagnostic overlay for a terminal view: a status line with the cursor,
// display and scroll-back positions and a dump of every slot of the line
// ring. Nothing in the application makes one; an embedder attaches it.
#include <QFont>
#include <QWidget>

#include <string>

namespace Tessaly {
class Terminal;
class BufferLine;
}  // namespace Tessaly

class QLabel;

namespace TessalyView {

class TerminalView;

class TerminalDebugView : public QWidget {
public:
    TerminalDebugView(QRect frame, TerminalView& terminal, QWidget* parent = nullptr);

    // Called by the terminal view on every display pass.
    void update();
    QString status() const;
    // One dump line: the prefix, then one character per column.
    static std::string getDebugString(const Tessaly::BufferLine* line, int64_t cols, const std::string& prefix,
                                      const Tessaly::Terminal& terminal);

    TerminalView& terminalView;
    Tessaly::Terminal& terminal;
    QFont font;
    double height = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* dbg_;
};

}  // namespace TessalyView
