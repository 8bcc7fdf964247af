/*
 * Strict parsing turns malformed or scheme-less text away before the desktop is asked; past that,
 * the result is the desktop's own.
 */
#include "VelmarQtPlatform/URLOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace VelmarQtPlatform {

bool URLOpener::open(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.isRelative() || parsed.scheme().isEmpty()) return false;
  return QDesktopServices::openUrl(parsed);
}

}  // namespace VelmarQtPlatform
