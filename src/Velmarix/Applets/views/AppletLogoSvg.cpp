#include "Velmarix/Applets/views/AppletLogoSvg.h"

#include <QBuffer>
#include <QImageReader>
#include <QString>
#include <QXmlStreamReader>

#include <zlib.h>

namespace Velmarix {

namespace {

// SVG inside a `data:` image inside SVG, and so on, is judged this deep.
constexpr int deepestNesting = 8;

// What one logo may take, its inline images' counted. Qt's reader keeps
// what it inflates and every element it reads, and takes seconds over
// millions of them: no logo needs more than this.
struct Budget {
    qsizetype inflated = svgMostInflatedBytes;
    int elements = svgMostElements;
};

bool isGzip(const QByteArray& bytes) { return bytes.startsWith("\x1f\x8b"); }

// Bytes inflated as Qt's SVG reader inflates them: member after member, and
// what came so far when the stream stops short. Nothing on a fault or when
// the budget runs out (`overBudget` then says which).
std::optional<QByteArray> inflated(const QByteArray& bytes, Budget& budget, bool& overBudget) {
    overBudget = false;
    z_stream stream{};
    // 16 over the window bits reads a gzip header.
    if (inflateInit2(&stream, MAX_WBITS + 16) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    QByteArray out;
    constexpr qsizetype chunk = 65536;
    bool fault = false;
    for (;;) {
        const qsizetype used = out.size();
        out.resize(used + chunk);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.avail_out = static_cast<uInt>(chunk);
        const int result = inflate(&stream, Z_NO_FLUSH);
        out.resize(used + chunk - static_cast<qsizetype>(stream.avail_out));
        if (out.size() > budget.inflated) {
            overBudget = true;
            break;
        }
        if (result == Z_STREAM_END) {
            if (stream.avail_in == 0) break;
            if (inflateReset(&stream) != Z_OK) {
                fault = true;
                break;
            }
            continue;
        }
        // Input used up inside a member: Qt reads what came.
        if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
        if (result != Z_OK) {
            fault = true;
            break;
        }
        if (stream.avail_in == 0 && stream.avail_out != 0) break;
    }
    inflateEnd(&stream);
    if (overBudget || fault) return std::nullopt;
    budget.inflated -= out.size();
    return out;
}

bool opensFiles(const QByteArray& bytes, int depth, Budget& budget, QByteArray& text);

// An image's link: Qt opens anything but inline data, and reads inline
// data as an image of whatever format its bytes are.
bool imageOpensFiles(const QString& link, int depth, Budget& budget) {
    const QString trimmed = link.trimmed();
    if (!trimmed.startsWith(u"data:")) return true;
    // Decoded as Qt decodes it: base64 after the last "base64,".
    const qsizetype base64 = trimmed.lastIndexOf(u"base64,");
    const QByteArray decoded =
        base64 >= 0 ? QByteArray::fromBase64(trimmed.mid(base64 + 7).toLatin1())
                    : QByteArray::fromPercentEncoding(trimmed.mid(trimmed.indexOf(u',') + 1).toUtf8());
    if (!readAsSvg(decoded, {})) return false;
    if (depth >= deepestNesting) return true;
    QByteArray text;
    return opensFiles(decoded, depth + 1, budget, text);
}

// Whether Qt would open a file parsing this text, or it is past the bounds;
// reading stops at the first element past them.
bool textOpensFiles(const QByteArray& text, int depth, Budget& budget) {
    // Read from a device, the text is decoded only as far as it is read.
    QBuffer device;
    device.setData(text);
    device.open(QIODevice::ReadOnly);
    // The parser Qt's SVG reader uses, set as it sets it: internal entities
    // expand the same way, and names are matched as written, prefixes
    // declared or not.
    QXmlStreamReader xml(&device);
    xml.setNamespaceProcessing(false);
    // Qt's reader stops at the first </svg>.
    bool svgEnded = false;
    int open = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            // Qt draws nothing deeper, and the parser would keep every
            // element left open.
            if (++open > svgDeepestElements || --budget.elements < 0) return true;
            if (xml.name() == u"image") {
                for (const auto& attribute : xml.attributes())
                    if (attribute.qualifiedName() == u"xlink:href" &&
                        imageOpensFiles(attribute.value().toString(), depth, budget))
                        return true;
            }
            break;
        case QXmlStreamReader::EndElement:
            --open;
            if (xml.name() == u"svg") svgEnded = true;
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (xml.processingInstructionTarget() == u"xml-stylesheet" &&
                xml.processingInstructionData().contains(u"href"))
                return true;
            break;
        default:
            break;
        }
    }
    // A logo whose XML breaks before its first </svg> is no image to Qt, so
    // refusing it loses nothing; an inline image that breaks is only left out.
    return depth == 0 && xml.hasError() && !svgEnded;
}

// `text` is what Qt parses from the bytes.
bool opensFiles(const QByteArray& bytes, int depth, Budget& budget, QByteArray& text) {
    if (isGzip(bytes)) {
        bool overBudget = false;
        auto plain = inflated(bytes, budget, overBudget);
        // Qt reads nothing from gzip bytes that do not inflate; the whole
        // logo is then no image, an image inside it just not drawn.
        if (!plain) return overBudget || depth == 0;
        text = std::move(*plain);
    } else {
        text = bytes;
    }
    return textOpensFiles(text, depth, budget);
}

}  // namespace

bool readAsSvg(const QByteArray& bytes, const QByteArray& suffix) {
    if (suffix == "svg" || suffix == "svgz") return true;
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader::imageFormat(&buffer).startsWith("svg");
}

std::optional<QByteArray> judgedSvgText(const QByteArray& bytes) {
    Budget budget;
    QByteArray text;
    if (opensFiles(bytes, 0, budget, text)) return std::nullopt;
    return text;
}

bool svgOpensFiles(const QByteArray& bytes) { return !judgedSvgText(bytes); }

}  // namespace Velmarix
