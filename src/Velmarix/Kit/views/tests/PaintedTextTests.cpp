// Text and panels drawn by a view itself against the label and the style
// sheet they stand in for: the same sizes and the same pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "KitViewsApplication.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/PaintedText.h"
#include "Velmarix/Kit/views/Palette.h"

using namespace Velmarix;

namespace {

using VelmarixKitTesting::app;

// A widget that draws one text the painted way.
class Painted : public QWidget {
public:
    Painted(QString text, QFont font, QColor color, Qt::Alignment alignment, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(std::move(color)), alignment_(alignment) {}
    // Where the text goes, in this widget's own coordinates. It starts as an empty rectangle, so
    // set it before the widget is first painted.
    QRect at;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Passing the widget lets the drawing follow its state: placed inside a disabled button,
        // this widget is disabled too, and the text is expected dimmed.
        drawLabelText(p, *this, at, text_, font_, color_, alignment_);
    }

private:
    QString text_;
    QFont font_;
    QColor color_;
    Qt::Alignment alignment_;
};

}  // namespace

TEST(PaintedText, OneLineLabelsMeasureAsLabelsDoAfterEveryChange) {
    app();
    QLabel plain;
    OneLineLabel measured;
    // Compares both size hints of the two labels. Every change below is made to both and followed
    // by this check, so a measurement left over from the step before shows up under that step's
    // name.
    auto same = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(measured.sizeHint(), plain.sizeHint());
        EXPECT_EQ(measured.minimumSizeHint(), plain.minimumSizeHint());
    };
    for (QLabel* l : std::initializer_list<QLabel*>{&plain, &measured}) {
        setPlainText(l, QStringLiteral("Küche Projekt 17"));
        l->setFont(systemFont(12, QFont::DemiBold));
    }
    same("first");
    // Nothing has changed since the last check, so a second request must give the same answer as
    // the first.
    same("asked again");
    // The new text ends in Hebrew letters, so the measurement also covers a line that mixes
    // writing directions.
    for (QLabel* l : std::initializer_list<QLabel*>{&plain, &measured}) setPlainText(l, QStringLiteral("A longer text than before, \u05E9\u05DC\u05D5\u05DD"));
    same("new text");
    for (QLabel* l : std::initializer_list<QLabel*>{&plain, &measured}) l->setFont(systemFont(18));
    same("new font");
    for (QLabel* l : std::initializer_list<QLabel*>{&plain, &measured}) l->setContentsMargins(6, 4, 6, 4);
    same("margins");
    for (QLabel* l : std::initializer_list<QLabel*>{&plain, &measured}) l->setMinimumWidth(400);
    same("a minimum width");
    for (QLabel* l : std::initializer_list<QLabel*>{&plain, &measured}) l->setWordWrap(true);
    same("wrapping, which it leaves to the label");
    // A one-line label's size is what the painted text measures.
    QLabel one;
    setPlainText(&one, QStringLiteral("Not running"));
    one.setFont(systemFont(10));
    // Ties the free function to a real label: code that paints its own text can reserve this size
    // and match a label's layout.
    EXPECT_EQ(labelTextSize(systemFont(10), QStringLiteral("Not running")), one.sizeHint());
}

// A label draws in the colour it was given, inside a button too; dimmed
// while the button is disabled; centred or at the left.
TEST(PaintedText, DrawnTextIsTheLabelsPixels) {
    app();
    struct Case {
        const char* name;
        bool inButton, enabled;
        Qt::Alignment alignment;
    };
    for (const auto& k : std::vector<Case>{{"plain parent", false, true, Qt::AlignCenter},
                                           {"button", true, true, Qt::AlignCenter},
                                           {"disabled button", true, false, Qt::AlignCenter},
                                           {"at the left", false, true, Qt::AlignLeft | Qt::AlignVCenter}}) {
        SCOPED_TRACE(k.name);
        const QString text = markedText(QStringLiteral("Persona 4 17 \u202E"));
        const QFont font = systemFont(12, QFont::DemiBold);
        const QColor colour = QColor(40, 200, 120);
        // Builds the same window for either way of drawing and returns the owner's picture, so
        // that the two images can differ only in how the text was drawn.
        auto picture = [&](bool painted) {
            QWidget window;
            window.resize(220, 60);
            // Made in every case. When it is not the owner it is just a sibling, and grabbing the
            // owner leaves it out of the picture.
            auto* button = new QPushButton(&window);
            button->setFlat(true);
            QWidget* owner = k.inButton ? static_cast<QWidget*>(button) : new QWidget(&window);
            owner->setGeometry(0, 0, 220, 60);
            owner->setEnabled(k.enabled);
            // Offset from the owner's corner and wider than the text needs, so a wrong origin or
            // alignment moves pixels. The height is the measured one.
            const QRect at(10, 20, 200, labelTextSize(font, text).height());
            if (painted) {
                auto* p = new Painted(text, font, colour, k.alignment, owner);
                // The painted widget covers the whole owner and draws inside the rectangle, while
                // the label below is itself placed at that rectangle. Both put the text at the
                // same spot in the owner.
                p->setGeometry(owner->rect());
                p->at = at;
            } else {
                auto* label = plainLabel(text, font, colour, owner);
                label->setAlignment(k.alignment);
                label->setGeometry(at);
            }
            window.show();
            QApplication::processEvents();
            return owner->grab().toImage();
        };
        const QImage label = picture(false), painted = picture(true);
        EXPECT_EQ(label, painted);
        // Guards against two blank pictures passing as equal. The first count takes pixels that
        // differ from the top left corner, which is background because the text starts at (10,
        // 20). The second takes exact matches with the colour; smoothed glyph edges are blends and
        // do not match, hence its lower threshold.
        int lit = 0, inColour = 0;
        for (int y = 0; y < label.height(); ++y)
            for (int x = 0; x < label.width(); ++x) {
                lit += label.pixel(x, y) != label.pixel(0, 0);
                inColour += label.pixel(x, y) == colour.rgb();
            }
        EXPECT_GT(lit, 50) << "the text is there";
        if (k.enabled)
            EXPECT_GT(inColour, 20) << "in its colour";
        else
            EXPECT_EQ(inColour, 0) << "dimmed";
    }
}

// An eliding label that fits is the plain label; cut by its width it ends
// with "…" and draws that text as a label of it would, dimmed in a
// disabled button too. Its text and its minimum width leave the whole name
// to tooltips and let a row narrow it.
TEST(PaintedText, AnElidingLabelEndsWhatItsWidthCutsWithAnEllipsis) {
    app();
    const QString name = QStringLiteral("A rather long name for the kitchen project \u202E");
    const QFont font = systemFont(18, QFont::DemiBold);
    const QColor colour(40, 200, 120);
    // At 900 the whole name fits; at 180 it is cut, once in an enabled and once in a disabled
    // button.
    for (const auto& [width, enabled] : std::vector<std::pair<int, bool>>{{900, true}, {180, true}, {180, false}}) {
        SCOPED_TRACE(testing::Message() << width << (enabled ? " enabled" : " disabled"));
        // Written by the eliding run of the lambda below and read by the plain run, which draws
        // the same words in an ordinary label.
        QString shown;
        auto picture = [&](bool eliding) {
            QWidget window;
            window.resize(width + 20, 60);
            auto* button = new QPushButton(&window);
            button->setFlat(true);
            button->setGeometry(window.rect());
            button->setEnabled(enabled);
            QLabel* label = nullptr;
            if (eliding) {
                auto* e = elidingLabel(name, font, colour, button);
                label = e;
                e->setGeometry(10, 10, width, e->sizeHint().height());
                // Read after the geometry is set, because the cut depends on the width.
                shown = e->shownText();
                EXPECT_EQ(e->text(), markedLine(name));
                EXPECT_LT(e->minimumSizeHint().width(), 10);
            } else {
                label = oneLineLabel(QString(), font, colour, button);
                // The text is already in its final form, marks and ellipsis included, so it is set
                // directly and not handed to the helper as a name.
                label->setText(shown);
                label->setGeometry(10, 10, width, label->sizeHint().height());
            }
            window.show();
            QApplication::processEvents();
            return button->grab().toImage();
        };
        // The order matters: the first call fills the shown text that the second one draws.
        // Swapped, the plain label would be empty.
        const QImage eliding = picture(true), plain = picture(false);
        EXPECT_EQ(eliding, plain);
        // Tests both directions at once: at 180 the ellipsis must be there, at 900 it must not.
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), width < 900) << shown.toStdString();
        if (width < 900) {
            // The ellipsis counts towards the width, so the cut has to leave room for it.
            EXPECT_LE(QFontMetrics(font).horizontalAdvance(shown), width);
        } else {
            EXPECT_EQ(shown, markedLine(name));
        }
    }
}

TEST(PaintedText, PanelsAreTheStyleSheetsRoundedBackground) {
    app();
    // Both colours are translucent, so a wrong blend shows in the pixels as well as a wrong shape.
    for (const auto& [radius, colour] : std::vector<std::pair<int, QColor>>{{7, QColor(0, 0, 0, 31)},
                                                                         {5, withOpacity(QColor(0x33, 0x66, 0xFF), 0.12)}}) {
        SCOPED_TRACE(radius);
        const QSize size(97, 28);
        QWidget sheetParent;
        sheetParent.resize(size);
        auto* sheet = new QLabel(&sheetParent);
        sheet->setGeometry(QRect(QPoint(), size));
        // The colour is written with its alpha in front, so black at alpha 31 becomes #1f000000.
        // The plain hex form would drop the alpha and give a solid panel.
        sheet->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: %2px; }")
                                 .arg(colour.name(QColor::HexArgb))
                                 .arg(radius));
        sheetParent.show();
        QApplication::processEvents();
        // Both images start white in the same format, so translucent colours blend over the same
        // ground and can be compared pixel by pixel.
        QImage expected(size, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::white);
        // Without the window background flag, the widget's own background is not painted first,
        // and the white stays visible in the corners.
        sheet->render(&expected, QPoint(), QRegion(), QWidget::DrawChildren);
        QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::white);
        {
            // The inner block ends the painter before the image is compared.
            QPainter p(&drawn);
            fillSheetPanel(p, QRect(QPoint(), size), radius, colour);
        }
        EXPECT_EQ(drawn, expected);
        // Two square panels would also be equal; a corner that differs from the middle shows that
        // the rounding took place.
        EXPECT_NE(drawn.pixel(0, 0), drawn.pixel(size.width() / 2, size.height() / 2)) << "rounded corners";
    }
}
