#pragma once
// The application's one dark look: four fixed colours, the glyphs that
// stand in for the platform's symbol images, and small helpers that every
// view uses to make plain-text labels in that look.
#include <QColor>
#include <QPalette>
#include <QFont>
#include <QLabel>
#include <QString>

namespace Velmarix {

namespace Palette {
const QColor& background();  // sRGB 0.055, 0.065, 0.085
const QColor& sidebar();     // sRGB 0.075, 0.09, 0.115
const QColor& accent();      // sRGB 0.24, 0.84, 0.79
const QColor& card();        // white at 4.5 %
// The text colours of the dark scheme.
QColor primaryText();
QColor secondaryText();
QColor tertiaryText();
QColor white(double opacity);
// The fixed system colours of the dark scheme, one place for every view.
QColor systemGrey();
QColor systemBlue();
QColor systemOrange();
QColor systemGreen();
QColor systemRed();
}  // namespace Palette

// The dark colour scheme of the application's windows, set on `widget`
// and inherited by its children.
void applyDarkScheme(QWidget* widget);
// `base` in the application's dark colours, its disabled roles dimmer than
// the enabled ones (the light default would etch and outshine them).
QPalette darkPalette(QPalette base);

// The look of one segment of a segmented control (a checkable button).
QString segmentStyleSheet();

// The glyph drawn for a named symbol image; a name it does not know gives
// a plain dot, so a view never shows an empty square.
QString symbolGlyph(const QString& name);
// Whether the name has a glyph of its own.
bool hasSymbolGlyph(const QString& name);

// A system font of `pixels` size and weight.
QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(int pixels);

// A label that shows `text` as plain text only, never as rich text, its
// hidden characters marked (OutsideText.h).
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// Gives a label its plain text, font and colour, as `plainLabel` does.
void dressLabel(QLabel* label, const QString& text, const QFont& font, const QColor& color);
void setLabelColor(QLabel* label, const QColor& color);
// `palette` with the text roles a label draws in set to `color`: inside a
// button a label draws in the button text colour, which a disabled button
// keeps dimmed.
QPalette labelPalette(QPalette palette, const QColor& color);

// Hides a widget and hands it to the event loop for deletion, out of the
// tree at once, so a rebuilt view never shows or finds the old one.
void discard(QWidget* widget);
// The same, deleting the widget at once unless a nested event loop runs (a
// menu, a drag or a dialog, whose handler may be inside it). Taking a widget
// out of its window walks the window's whole focus chain, milliseconds in a
// window of thousands of widgets; a deletion unlinks each widget alone.
void discardNow(QWidget* widget);
// Hides a widget, takes it out of its parent's layout and deletes it later
// where it is, in its window: taken out of the window, it would walk the
// window's whole focus chain, thousands of overview cards long. Until then
// a search of its parent still finds it.
void discardInWindow(QWidget* widget);

QString qs(const std::string& text);

}  // namespace Velmarix
