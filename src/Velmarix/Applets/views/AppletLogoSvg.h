#pragma once
// Qt's SVG reader opens, with a plain blocking open while it parses, the
// file an `<image xlink:href>` or an `<?xml-stylesheet href?>` names. A
// logo that does so could draw a file from outside its package, or hold
// the main thread for good on a FIFO, so such a logo is not read. Nor is one
// that would hold the main thread or take memory far beyond any logo's need.
#include <QByteArray>

#include <cstdint>
#include <optional>

namespace Velmarix {

// Elements open at once that Qt's SVG reader still draws, the root counted:
// past it Qt draws nothing.
inline constexpr int svgDeepestElements = 2048;
// Elements in all, inline SVG images counted, that a logo may have.
inline constexpr int svgMostElements = 100'000;
// SVG text that the gzip bytes of one logo, its inline images' counted, may
// inflate to together.
inline constexpr std::int64_t svgMostInflatedBytes = 8 * 1024 * 1024;

// Whether Qt's image reader reads these bytes as SVG, given the suffix of
// the file's name (lower case, without the dot) that it takes as the hint.
bool readAsSvg(const QByteArray& bytes, const QByteArray& suffix);

// The SVG text Qt's SVG reader parses from these bytes (gzip bytes
// inflated as Qt inflates them), when parsing it would not make Qt open a
// file; none where it would, or where that cannot be judged within bounds.
std::optional<QByteArray> judgedSvgText(const QByteArray& bytes);

// Whether reading these SVG bytes would make Qt's SVG reader open a file,
// or cannot be judged within bounds: no text from `judgedSvgText`.
bool svgOpensFiles(const QByteArray& bytes);

}  // namespace Velmarix
