#pragma once
// Text and panels that views with thousands of copies (the overview's
// cards) draw themselves instead of making a label and a style sheet for
// each: the same pixels as a plain-text label of the same font, colour and
// place, and as a style sheet's rounded background, at a fraction of the
// cost. Sizes of one-line texts are measured once per font and text.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

class QPainter;

namespace Velmarix {

// The size a plain-text, one-line label without margins gives `shown` in
// `font` (the text as it is displayed, marks included).
QSize labelTextSize(const QFont& font, const QString& shown);
// The horizontal advance of `text` in `font`.
int textAdvance(const QFont& font, const QString& text);

// The direction of the first strong character of `text` (a letter of a
// left-to-right or a right-to-left script), none when it has none: the
// direction a label lays a paragraph of that text out in. A text layout
// takes the program's unless told.
std::optional<Qt::LayoutDirection> ownDirection(const QString& text);

// Draws `shown` into `rect` of `owner` the way a plain-text label of that
// geometry, font and colour, a child of `owner`, draws it: in the role the
// label would take from `owner` and dimmed the label's way while `owner` is
// disabled.
void drawLabelText(QPainter& painter, const QWidget& owner, const QRect& rect, const QString& shown, const QFont& font,
                   const QColor& color, Qt::Alignment alignment);

// Fills the rounded rectangle that a style sheet's `border-radius` gives a
// background of `rect`, antialiased as the sheet draws it. `color` is used
// at 8 bits a channel, as a sheet's `#AARRGGBB` colour is.
void fillSheetPanel(QPainter& painter, const QRect& rect, double radius, const QColor& color);
// `color` as a sheet's `#AARRGGBB` text gives it.
QColor sheetColor(const QColor& color);

// A plain-text label whose size is measured once per font and text, not on
// every layout pass (a label shapes its text three times for its hints).
class OneLineLabel : public QLabel {
public:
    explicit OneLineLabel(QWidget* parent = nullptr) : QLabel(parent) {}
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    bool measuresItself() const;
};

// A one-line label on a rounded panel of `fill`.
class PanelLabel : public OneLineLabel {
public:
    PanelLabel(QColor fill, double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    double radius_;
};

// `plainLabel`'s label, measured once per font and text.
OneLineLabel* oneLineLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

// A one-line label that ends its text with "…" where its width cuts it
// (or shortens it in the middle, where so set), instead of cutting a word
// at the edge. Its minimum width is its margins, so the row it stands in
// can narrow it; its text stays whole for tooltips and assistive tools,
// only the drawing is shortened.
class ElidingLabel : public OneLineLabel {
public:
    explicit ElidingLabel(QWidget* parent = nullptr) : OneLineLabel(parent) {}
    void setElideMode(Qt::TextElideMode mode) {
        mode_ = mode;
        update();
    }
    Qt::TextElideMode elideMode() const { return mode_; }
    // The text as drawn at the present width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int room() const;

    Qt::TextElideMode mode_ = Qt::ElideRight;
};

// An eliding label of one line of outside text: plain, its hidden
// characters and line breaks marked.
ElidingLabel* elidingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

// A label's line of outside text, and the whole of it in its tooltip;
// assistive tools read its text, which stays whole.
void setWholeLine(QLabel* label, const QString& line);

// A row's layout takes the same from each eliding label as it narrows: the
// label keeps its first `room` pixels (all of a short text), so a long
// neighbour cannot squeeze it out. Set again after each change of text.
void keepRoom(QLabel* label, int room);

}  // namespace Velmarix
