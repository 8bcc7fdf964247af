/*
 * Builds the one dark look that the views share: colours, glyphs for named symbols, fonts,
 * palettes and labels. The palette code takes its colours from the functions at the top, so a
 * change there reaches the widgets through `darkPalette`. Labels go through `dressLabel`, which
 * sets text, font and colour together. The discard functions at the end differ in when the widget
 * dies and whether it leaves its parent first, and a caller must not use the pointer after any of
 * them.
 */
#include "Velmarix/Kit/views/Palette.h"

#include "Velmarix/Kit/views/OutsideText.h"

#include <QFontDatabase>
#include <QHash>
#include <QLayout>
#include <QThread>
#include <QWidget>

namespace Velmarix {

namespace Palette {

// The fixed colours are function statics, built on the first call, so the references stay valid
// for the rest of the run.
const QColor& background() {
    static const QColor c = QColor::fromRgbF(0.055f, 0.065f, 0.085f);
    return c;
}
const QColor& sidebar() {
    static const QColor c = QColor::fromRgbF(0.075f, 0.09f, 0.115f);
    return c;
}
const QColor& accent() {
    static const QColor c = QColor::fromRgbF(0.24f, 0.84f, 0.79f);
    return c;
}
const QColor& card() {
    static const QColor c = QColor::fromRgbF(1, 1, 1, 0.045f);
    return c;
}
QColor primaryText() { return QColor::fromRgbF(1, 1, 1, 0.92f); }
QColor secondaryText() { return QColor::fromRgbF(1, 1, 1, 0.6f); }
QColor tertiaryText() { return QColor::fromRgbF(1, 1, 1, 0.38f); }
// `opacity` has to lie in 0 to 1: Qt gives an invalid colour for an alpha outside that range.
QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }
QColor systemGrey() { return QColor(142, 142, 147); }
QColor systemBlue() { return QColor(10, 132, 255); }
QColor systemOrange() { return QColor(255, 159, 10); }
QColor systemGreen() { return QColor(48, 209, 88); }
QColor systemRed() { return QColor(255, 69, 58); }

}  // namespace Palette

namespace {

// Several names share a glyph, such as "checkmark" and "checkmark.seal.fill", so a glyph cannot be
// traced back to its name. The table is built once and only read afterwards.
const QHash<QString, QString>& glyphs() {
    static const QHash<QString, QString> table{
        {"arrow.right", QStringLiteral("→")},
        {"checkmark", QStringLiteral("✓")},
        {"xmark", QStringLiteral("✕")},
        {"info.circle", QStringLiteral("ⓘ")},
        {"exclamationmark.triangle", QStringLiteral("⚠")},
        {"doc.text", QStringLiteral("≡")},
        {"magnifyingglass", QStringLiteral("⌕")},
        {"xmark.circle.fill", QStringLiteral("✕")},
        {"checkmark.circle.fill", QStringLiteral("✓")},
        {"checkmark.seal.fill", QStringLiteral("✓")},
        {"terminal", QStringLiteral("▸")},
        {"largecircle.fill.circle", QStringLiteral("◉")},
        {"circle", QStringLiteral("○")},
        {"arrow.clockwise", QStringLiteral("↻")},
        {"desktopcomputer", QStringLiteral("▭")},
        {"square.stack.3d.up", QStringLiteral("❒")},
        {"rectangle.split.2x2", QStringLiteral("▦")},
        {"arrow.trianglehead.2.clockwise.rotate.90", QStringLiteral("⟳")},
        {"tray", QStringLiteral("☐")},
        {"cpu", QStringLiteral("▣")},
        {"ellipsis", QStringLiteral("…")},
        {"folder", QStringLiteral("▤")},
        {"plus", QStringLiteral("+")},
        {"app.dashed", QStringLiteral("⬚")},
        {"arrow.triangle.2.circlepath.circle.fill", QStringLiteral("⟲")},
        {"wifi.exclamationmark", QStringLiteral("⚠")},
        {"trash", QStringLiteral("⌫")},
        {"arrow.down.circle", QStringLiteral("⤓")},
        {"exclamationmark.circle", QStringLiteral("⚠")},
        {"exclamationmark.circle.fill", QStringLiteral("⚠")},
        {"arrow.up.right.square", QStringLiteral("↗")},
        {"chevron.left", QStringLiteral("‹")},
    };
    return table;
}

}  // namespace

QString symbolGlyph(const QString& name) { return glyphs().value(name, QStringLiteral("•")); }

bool hasSymbolGlyph(const QString& name) { return glyphs().contains(name); }

// `setColor` without a group writes the active, inactive and disabled colours alike. The disabled
// overrides therefore have to come last, or these calls would wipe them out.
QPalette darkPalette(QPalette dark) {
    dark.setColor(QPalette::Window, Palette::background());
    dark.setColor(QPalette::WindowText, Palette::primaryText());
    dark.setColor(QPalette::Text, Palette::primaryText());
    dark.setColor(QPalette::ButtonText, Palette::primaryText());
    dark.setColor(QPalette::BrightText, Palette::primaryText());
    dark.setColor(QPalette::Base, Palette::background());
    dark.setColor(QPalette::AlternateBase, Palette::sidebar());
    dark.setColor(QPalette::Button, Palette::sidebar());
    dark.setColor(QPalette::Highlight, Palette::accent());
    dark.setColor(QPalette::HighlightedText, Qt::black);
    dark.setColor(QPalette::ToolTipBase, Palette::sidebar());
    dark.setColor(QPalette::ToolTipText, Palette::primaryText());
    dark.setColor(QPalette::PlaceholderText, Palette::tertiaryText());
    // The shades Fusion draws frames and etched text with, from the dark
    // background rather than the light default.
    const QColor base = Palette::sidebar();
    // The percentages scale the colour's HSV value: at 150, `lighter` takes the sidebar's
    // brightest channel from 0.115 to about 0.17, and `darker` takes it to about 0.077.
    dark.setColor(QPalette::Light, base.lighter(150));
    dark.setColor(QPalette::Midlight, base.lighter(125));
    dark.setColor(QPalette::Mid, base.darker(125));
    dark.setColor(QPalette::Dark, base.darker(150));
    dark.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::BrightText,
                      QPalette::PlaceholderText, QPalette::ToolTipText})
        dark.setColor(QPalette::Disabled, role, Palette::tertiaryText());
    // Disabled Light falls back to the plain sidebar colour, below the enabled shade, which is one
    // and a half times as bright.
    dark.setColor(QPalette::Disabled, QPalette::Light, base);
    dark.setColor(QPalette::Disabled, QPalette::Highlight, Palette::white(0.12));
    dark.setColor(QPalette::Disabled, QPalette::HighlightedText, Palette::tertiaryText());
    return dark;
}

// Starts from the widget's present palette, so roles that `darkPalette` does not set keep their
// values.
void applyDarkScheme(QWidget* widget) { widget->setPalette(darkPalette(widget->palette())); }

QString segmentStyleSheet() {
    // `#3DD6C9` is the accent colour written out (0.24 × 255 ≈ 61 = 3D), as the sheet is fixed
    // text. A change of `Palette::accent` has to be repeated here. The alpha values run from 0 to
    // 255.
    return QStringLiteral(
        "QToolButton { border: 1px solid rgba(255,255,255,40); border-radius: 6px; padding: 4px 12px;"
        " background: rgba(255,255,255,12); color: rgba(255,255,255,230); }"
        "QToolButton:checked { background: #3DD6C9; color: black; border-color: #3DD6C9; }");
}

// The pixel size replaces the point size of the platform's font, so text does not follow the
// user's font size setting. `pixels` must be above zero.
QFont systemFont(int pixels, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(int pixels) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    return font;
}

QPalette labelPalette(QPalette palette, const QColor& color) {
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    // The disabled ButtonText is left as it came, while the two roles above change in the disabled
    // group too. A label in a disabled button thus stays dim whatever colour it was given.
    for (auto group : {QPalette::Active, QPalette::Inactive}) palette.setColor(group, QPalette::ButtonText, color);
    return palette;
}

void setLabelColor(QLabel* label, const QColor& color) { label->setPalette(labelPalette(label->palette(), color)); }

void dressLabel(QLabel* label, const QString& text, const QFont& font, const QColor& color) {
    setPlainText(label, text);
    label->setFont(font);
    setLabelColor(label, color);
}

// Without a parent the caller owns the label.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    dressLabel(label, text, font, color);
    return label;
}

void discard(QWidget* widget) {
    if (widget == nullptr) return;
    widget->hide();
    widget->setParent(nullptr);
    // Deletion waits for the event loop, so a handler of this widget that is still running can
    // finish first.
    widget->deleteLater();
}

void discardNow(QWidget* widget) {
    if (widget == nullptr) return;
    // Level 1 is the application's own loop, 0 a test's; only the main
    // loop's own work is on the stack there, never a handler of the widget.
    if (QThread::currentThread()->loopLevel() > 1) return discard(widget);
    delete widget;
}

void discardInWindow(QWidget* widget) {
    if (widget == nullptr) return;
    // The layout lets go of the widget at once, so its place closes up now and not when the
    // deletion comes. The parent still owns it until then.
    if (auto* parent = widget->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

// Reads the bytes as UTF-8; invalid sequences become replacement characters.
QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace Velmarix
