/*
 * Turns byte counts, fractions and outside text into display strings for the model views; each
 * function works on its arguments alone and keeps no state.
 */
#include "Velmarix/LocalAI/views/ModelFormatting.h"

#include <array>
#include <cmath>

#include "VelmarCore/TextRules.h"

namespace Velmarix {

namespace {

// Expects the digits as toString writes them: 4.30 becomes 4.3 and 1.00 becomes 1. Without a
// decimal point the number is returned untouched, so 500 keeps its zeros.
QString withoutTrailingZeros(QString number, const QLocale& locale) {
    const QString point = locale.decimalPoint();
    if (!number.contains(point)) return number;
    while (number.endsWith(QLatin1Char('0'))) number.chop(1);
    if (number.endsWith(point)) number.chop(point.size());
    return number;
}

QString unitSeparator(const QLocale&) { return QStringLiteral(" "); }

}  // namespace

QString byteCountText(std::int64_t bytes, const QLocale& locale) {
    // A negative count reads as 0 bytes.
    if (bytes < 0) bytes = 0;
    if (bytes < 1000) {
        const QString unit = locale.language() == QLocale::German ? QStringLiteral("Byte") : QStringLiteral("bytes");
        return locale.toString(static_cast<qlonglong>(bytes)) + unitSeparator(locale) + unit;
    }
    static const std::array<const char*, 6> units{"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // Each turn rounds for the current unit and then decides whether to go on: 4,300,000,000 bytes
    // go from 4300000 kB over 4300 MB to 4.30 GB and read 4.3 GB.
    for (;;) {
        const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
        const double scale = std::pow(10.0, decimals);
        const double rounded = std::round(value * scale) / scale;
        // 999,999 bytes read as 1 MB, not 1000 kB.
        if (rounded >= 1000.0 && unit + 1 < units.size()) {
            value /= 1000.0;
            ++unit;
            continue;
        }
        QString number = withoutTrailingZeros(locale.toString(rounded, 'f', decimals), locale);
        return number + unitSeparator(locale) + QString::fromLatin1(units[unit]);
    }
}

QString percentText(double fraction, const QLocale& locale) {
    // NaN and infinity read as 0, since llround has no defined result for them. Other values are
    // not clamped, so 1.2 gives 120.
    if (!std::isfinite(fraction)) fraction = 0;
    const auto whole = static_cast<qlonglong>(std::llround(fraction * 100.0));
    const QString number = locale.toString(whole);
    // German and French set a space before the sign.
    switch (locale.language()) {
        case QLocale::German:
        case QLocale::French: return number + QChar(0x00A0) + locale.percent();
        default: return number + locale.percent();
    }
}

QString outsideText(const std::string& text) { return QString::fromStdString(VelmarCore::withVisibleMarks(text)); }

}  // namespace Velmarix
