#include "VelmarQtPlatform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringDecoder>

namespace VelmarQtPlatform {

std::optional<std::string> Clipboard::readText() {
  auto* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return std::nullopt;
  const QMimeData* data = clipboard->mimeData();
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

bool Clipboard::writeText(const std::string& utf8) {
  auto* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
  if (decoder.hasError()) return false;
  clipboard->clear();
  clipboard->setText(text);
  return true;
}

}  // namespace VelmarQtPlatform
