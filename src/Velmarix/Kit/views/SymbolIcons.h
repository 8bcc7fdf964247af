#pragma once
// The pictures behind the platform symbol names the views ask for: one
// table from symbol name to an SVG of the committed icon set (in the shipped
// resources folder, "icons" in it), drawn in the colour the view asks for.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

namespace Velmarix {

// The icon file (without ".svg") standing for a symbol name; an unknown
// name gives the generic one.
QString symbolIconFile(const QString& symbolName);
bool hasSymbolIcon(const QString& symbolName);

// The symbol drawn at `size` logical pixels in `color`; a null pixmap when
// the icon set is missing.
QPixmap symbolPixmap(const QString& symbolName, int size, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon symbolIcon(const QString& symbolName, int size, const QColor& color);

// A small widget showing one symbol; its colour can change later.
class SymbolView : public QWidget {
public:
    SymbolView(const QString& symbolName, int size, const QColor& color, QWidget* parent = nullptr);
    void setSymbol(const QString& symbolName);
    void setColor(const QColor& color);
    const QString& symbol() const { return symbol_; }
    const QColor& color() const { return color_; }
    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    int size_;
    QColor color_;
};

}  // namespace Velmarix
