#pragma once
// Compares a GPU frame with the CPU drawing of the same screen cell by cell:
// the worst mean difference of a cell, cells inked in one picture only, and
// cells that must agree exactly.
#include <QColor>
#include <QImage>
#include <QSizeF>

#include "TessalyView/LocalProcessTerminalView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace TessalyViewGpuTesting {

struct CellReport {
    int worstCellMean = 0;  // the largest mean channel difference of a cell, ×10
    int inkedInOneOnly = 0;
    int strictCellsDiffering = 0;  // cells without text that differ inside their one-pixel edge
    std::string worstAt, inkedAt, strictAt;
};

// Mean difference per cell, and cells inked in one picture but blank in the
// other. `strict(c, r)` names cells that hold no glyph of a font
// (backgrounds and procedural characters): they must agree exactly. Neither
// check looks at the `edge` device pixels at a cell's border, where a run of
// background may end on a fraction of a pixel.
inline CellReport compareCells(const QImage& gpu, const QImage& cpu, QSizeF cell, QColor background,
                        const std::function<bool(int, int)>& strict = nullptr, int edge = 1) {
    CellReport report;
    const QImage a = gpu.convertToFormat(QImage::Format_ARGB32), b = cpu.convertToFormat(QImage::Format_ARGB32);
    const int cols = int(a.width() / cell.width()), rows = int(a.height() / cell.height());
    const QRgb bg = background.rgb();
    // Faint edges of anti-aliased ink do not count as ink.
    auto inked = [bg](QRgb p) {
        return std::max({std::abs(qRed(p) - qRed(bg)), std::abs(qGreen(p) - qGreen(bg)), std::abs(qBlue(p) - qBlue(bg))}) > 64;
    };
    auto delta = [](QRgb p, QRgb q) {
        return std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int x0 = int(std::ceil(c * cell.width())), x1 = int(std::floor((c + 1) * cell.width()));
            const int y0 = int(std::ceil(r * cell.height())), y1 = int(std::floor((r + 1) * cell.height()));
            const bool exact = strict && strict(c, r);
            long sum = 0, n = 0, inkA = 0, inkB = 0;
            bool differsInside = false;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
                    n += 3;
                    if (x < x0 + edge || x >= x1 - edge || y < y0 + edge || y >= y1 - edge) continue;
                    inkA += inked(p);
                    inkB += inked(q);
                    // Coverage of anti-aliased procedural edges may round one step apart.
                    if (exact && delta(p, q) > 2) differsInside = true;
                }
            if (!n) continue;
            const int mean = int(sum * 10 / n);
            if (mean > report.worstCellMean) {
                report.worstCellMean = mean;
                report.worstAt = std::to_string(c) + "," + std::to_string(r);
            }
            if ((inkA == 0) != (inkB == 0)) {
                ++report.inkedInOneOnly;
                report.inkedAt += " " + std::to_string(c) + "," + std::to_string(r) + (inkA ? "(gpu)" : "(cpu)");
            }
            if (differsInside) {
                ++report.strictCellsDiffering;
                report.strictAt += " " + std::to_string(c) + "," + std::to_string(r);
            }
        }
    return report;
}

// A local program's view that records how its process ended.
struct Exits final : TessalyView::LocalProcessTerminalViewDelegate {
    void sizeChanged(TessalyView::LocalProcessTerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(TessalyView::LocalProcessTerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TessalyView::TerminalView&, const std::optional<std::string>&) override {}
    void processTerminated(TessalyView::TerminalView&, std::optional<int32_t> code) override { exit = code.value_or(-1); }
    std::optional<int> exit;
};

}  // namespace TessalyViewGpuTesting
