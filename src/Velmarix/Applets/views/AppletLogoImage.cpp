#include "Velmarix/Applets/views/AppletLogoImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "Velmarix/Applets/views/AppletLogoSvg.h"
#include "VelmarApplets/AppletLogoFile.h"

namespace Velmarix {

QImage appletLogoImage(const std::filesystem::path& file, std::optional<int> side) {
    const auto bytes = VelmarApplets::readAppletLogo(file);
    if (!bytes) return {};
    QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
    // The name's suffix still picks the format first, as it did for a file.
    const QByteArray suffix = QString::fromStdString(file.extension().string()).mid(1).toLower().toLatin1();
    QByteArray format = suffix;
    // Judged before Qt parses the bytes, which its size already does.
    if (readAsSvg(data, suffix)) {
        auto text = judgedSvgText(data);
        if (!text) return {};
        // Qt is handed the text judged, so gzip bytes are inflated once.
        if (data.startsWith("\x1f\x8b")) {
            data = std::move(*text);
            format = "svg";
        }
    }
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Vector logos are drawn at the square's size, not their own.
    if (side && (reader.format() == "svg" || reader.format() == "svgz")) {
        QSize natural = reader.size();
        if (natural.isValid()) reader.setScaledSize(natural.scaled(*side * 2, *side * 2, Qt::KeepAspectRatio));
    }
    return reader.read();
}

}  // namespace Velmarix
