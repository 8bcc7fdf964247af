/*
 * Reads and writes the system clipboard as UTF-8 text, with one pair of helpers serving both the
 * general clipboard and the selection. The public methods only pick the mode, and the helpers do
 * every check. A missing clipboard, or a selection the platform lacks, comes back as an empty
 * optional or false.
 */
#include "VelmarQtPlatform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringDecoder>

namespace VelmarQtPlatform {

namespace {
std::optional<std::string> read(QClipboard::Mode mode) {
  auto* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return std::nullopt;
  if (mode == QClipboard::Selection && !clipboard->supportsSelection()) return std::nullopt;
  const QMimeData* data = clipboard->mimeData(mode);
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

bool write(const std::string& utf8, QClipboard::Mode mode) {
  auto* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  if (mode == QClipboard::Selection && !clipboard->supportsSelection()) return false;
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
  // Checked before the clipboard is touched, so refused text leaves the old contents in place.
  if (decoder.hasError()) return false;
  clipboard->clear(mode);
  clipboard->setText(text, mode);
  return true;
}
}  // namespace

// An empty optional means no text at all; text that is present but empty comes back as an empty
// string.
std::optional<std::string> Clipboard::readText() { return read(QClipboard::Clipboard); }
bool Clipboard::writeText(const std::string& utf8) { return write(utf8, QClipboard::Clipboard); }
bool Clipboard::hasSelection() {
  auto* clipboard = QGuiApplication::clipboard();
  return clipboard && clipboard->supportsSelection();
}
std::optional<std::string> Clipboard::readSelectionText() { return read(QClipboard::Selection); }
bool Clipboard::writeSelectionText(const std::string& utf8) { return write(utf8, QClipboard::Selection); }

}  // namespace VelmarQtPlatform
