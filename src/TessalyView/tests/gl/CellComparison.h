#pragma once
// Compares a GPU frame with the CPU drawing of the same screen cell by cell:
// the worst mean difference of a cell, and cells inked in one picture only.
#include <QColor>
#include <QImage>
#include <QSizeF>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace TessalyViewGpuTesting {

struct CellReport {
    int worstCellMean = 0;  // the largest mean channel difference of a cell, ×10
    int inkedInOneOnly = 0;
    std::string worstAt, inkedAt;
};

inline CellReport compareCells(const QImage& gpu, const QImage& cpu, QSizeF cell, QColor background) {
    CellReport report;
    const QImage a = gpu.convertToFormat(QImage::Format_ARGB32), b = cpu.convertToFormat(QImage::Format_ARGB32);
    const int cols = int(a.width() / cell.width()), rows = int(a.height() / cell.height());
    const QRgb bg = background.rgb();
    // Faint edges of anti-aliased ink do not count as ink.
    auto inked = [bg](QRgb p) {
        return std::max({std::abs(qRed(p) - qRed(bg)), std::abs(qGreen(p) - qGreen(bg)), std::abs(qBlue(p) - qBlue(bg))}) > 64;
    };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int x0 = int(std::ceil(c * cell.width())), x1 = int(std::floor((c + 1) * cell.width()));
            const int y0 = int(std::ceil(r * cell.height())), y1 = int(std::floor((r + 1) * cell.height()));
            long sum = 0, n = 0, inkA = 0, inkB = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
                    n += 3;
                    inkA += inked(p);
                    inkB += inked(q);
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
        }
    return report;
}

}  // namespace TessalyViewGpuTesting
