#pragma once
// The numbers of the model views in a given locale (the tests pass English
// and German; the views pass the system locale).
#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>

namespace Velmarix {

// Decimal units (1 kB = 1000 bytes): "bytes" below 1 kB, kB without
// decimals, MB with one, GB and above with two, trailing zeros dropped.
QString byteCountText(std::int64_t bytes, const QLocale& locale);
// The fraction as a whole percentage in the locale's percent form.
QString percentText(double fraction, const QLocale& locale);
// Text from engines and the hub, its hidden marks made visible.
QString outsideText(const std::string& text);

}  // namespace Velmarix
