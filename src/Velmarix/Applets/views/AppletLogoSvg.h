#pragma once
// Qt's SVG reader opens, with a plain blocking open while it parses, the
// file an `<image xlink:href>` or an `<?xml-stylesheet href?>` names. A
// logo that does so could draw a file from outside its package, or hold
// the main thread for good on a FIFO, so such a logo is not read.
#include <QByteArray>

namespace Velmarix {

// Whether Qt's image reader reads these bytes as SVG, given the suffix of
// the file's name (lower case, without the dot) that it takes as the hint.
bool readAsSvg(const QByteArray& bytes, const QByteArray& suffix);

// Whether reading these SVG bytes (gzip bytes inflated) would make Qt's SVG
// reader open a file, judged on the document as Qt's parser sees it. Also
// true where that cannot be judged within bounds.
bool svgOpensFiles(const QByteArray& bytes);

}  // namespace Velmarix
