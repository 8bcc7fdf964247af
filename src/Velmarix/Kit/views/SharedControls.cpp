/*
 * Supplies helper functions and self-painted widgets that share one look through the palette and
 * roundedFill. Data comes in through constructors and setters, and user input goes out through the
 * callbacks given at construction, which may be empty. The tabs and the search field update their
 * own display before they call out, so a callback sees the new state. The buttons, card, search
 * field and panel draw their shape in paintEvent from the current rect, so a resize needs no extra
 * work.
 */
#include "Velmarix/Kit/views/SharedControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

QProgressBar* smallSpinner(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    // An empty range puts the progress bar in its busy mode, which shows activity without a value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 8);
    spinner->hide();
    return spinner;
}

void fillBackground(QWidget* widget, const QColor& colour) {
    // A plain widget paints no background of its own; with this flag Qt fills it from the
    // palette's Window colour. Children without a Window colour of their own inherit the one set
    // here.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

QFrame* dividerLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    fillBackground(line, Palette::white(0.08));
    return line;
}

// Changes the painter's render hint and pen and does not restore them, so a caller that paints on
// afterwards sets its own. The painter should arrive without a brush, since drawPath would fill
// the card with it.
void paintChoiceCard(QPainter& painter, const QRectF& bounds, bool selected) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half point inset puts the 1 wide outline on whole pixels: with bounds from 0 to 100 the
    // path runs from 0.5 to 99.5, and the stroke covers 0 to 1 and 99 to 100 instead of spilling
    // outside.
    path.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(path, Palette::card());
    painter.setPen(QPen(selected ? withOpacity(Palette::accent(), 0.5) : Palette::white(0.06), 1));
    painter.drawPath(path);
}

QPushButton* accentButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    // The colours are written into the style sheet once, at creation. The disabled ones use the
    // ARGB form because the plain name would drop their opacity.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: black; border-radius: 6px; padding: 5px 16px; }"
                                         "QPushButton:disabled { background: %2; color: %3; }")
                              .arg(Palette::accent().name(), Palette::white(0.12).name(QColor::HexArgb),
                                   Palette::white(0.4).name(QColor::HexArgb)));
    return button;
}

void fitNamesToRow(QComboBox* picker) {
    picker->setMinimumContentsLength(12);
    // This policy makes the box size itself by the minimum length of 12 characters set above and
    // disregard how long its items are.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

namespace {

constexpr int horizontalInset = 20;
constexpr int verticalInset = 12;

// The shared shape of the controls below. An invalid outline, the default, means fill only. It
// expects a painter without a brush, because drawPath would otherwise lay that brush over the
// fill, and it leaves its own pen set when it outlines.
void roundedFill(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                 const QColor& outline = QColor()) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, fill);
    if (outline.isValid()) {
        painter.setPen(QPen(outline, 1));
        painter.drawPath(path);
    }
}

}  // namespace

PrimaryButton::PrimaryButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    setText(title);
    setFont(systemFont(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    // `clicked` covers the mouse and the keyboard alike, and a disabled button does not emit it,
    // so the action needs no check of the enabled state.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

QSize PrimaryButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Room for the title, a gap of 10 and the arrow. A title 70 wide with an arrow 10 wide gives
    // 90, and the insets below make it 130; a font 16 high gives a height of 40.
    const int width = metrics.horizontalAdvance(text()) + 10 + metrics.horizontalAdvance(symbolGlyph("arrow.right"));
    return {width + 2 * horizontalInset, metrics.height() + 2 * verticalInset};
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!isEnabled()) painter.setOpacity(0.5);
    roundedFill(painter, rect(), 10, Palette::accent());
    // roundedFill paints with its own colours, so the text pen is set after it. The opacity set
    // earlier still applies to the text, which dims the button as a whole.
    painter.setPen(QColor::fromRgbF(0, 0, 0, 0.9f));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const QString label = text() + QStringLiteral("  ") + symbolGlyph("arrow.right");
    painter.drawText(rect(), Qt::AlignCenter, label);
    (void)metrics;
}

SecondaryButton::SecondaryButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
    setText(title);
    setFont(systemFont(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

QSize SecondaryButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // A title 60 wide in a font 16 high gives 100 by 40, the same height as a PrimaryButton in
    // that font.
    return {metrics.horizontalAdvance(text()) + 2 * horizontalInset, metrics.height() + 2 * verticalInset};
}

void SecondaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!isEnabled()) painter.setOpacity(0.5);
    roundedFill(painter, rect(), 10, Palette::card(), Palette::white(0.2));
    painter.setPen(Palette::primaryText());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

namespace {

// The tab row itself: draws the selected tab's bar along its bottom edge.
class TabRow : public QWidget {
public:
    // Supplied by SettingsTabs, which knows the selection and the tab positions; while it is empty
    // the row paints nothing.
    std::function<void(QPainter&)> paintBar;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (paintBar) paintBar(painter);
    }
};

}  // namespace

SettingsTabs::SettingsTabs(Items items, QString selection, std::function<void(const QString&)> select, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), selection_(std::move(selection)), select_(std::move(select)) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(24, 0, 24, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row is stretched to the viewport when it is narrower, but it is not squeezed below its
    // minimum width, which is set further down.
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* row = new TabRow;
    row_ = row;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(20);
    for (const auto& [value, title] : items_) {
        auto* tab = new QToolButton(row);
        tab->setText(title);
        tab->setAutoRaise(true);
        tab->setCheckable(true);
        tab->setCursor(Qt::PointingHandCursor);
        // The selection bar belongs to the row, and children are painted over their parent, so an
        // opaque tab would cover it.
        tab->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 13px 0px; background: transparent; }"));
        // The row moves its own selection and only then reports it, unlike
        // SettingsSegmentedControl, which waits for the caller. Clicking the selected tab makes Qt
        // uncheck it, and setSelection checks it again; `select_` is called in that case as well.
        connect(tab, &QToolButton::clicked, this, [this, value = value] {
            setSelection(value);
            if (select_) select_(value);
        });
        line->addWidget(tab);
        tabs_.push_back(tab);
    }
    line->addStretch(1);
    row->paintBar = [this](QPainter& painter) {
        for (std::size_t i = 0; i < tabs_.size(); ++i) {
            if (items_[i].first != selection_) continue;
            // The geometry is read at paint time, so the bar follows the layout. A selected tab at
            // x 60, 48 wide, in a row 44 high gets a bar at y 42, 48 wide and 2 high.
            const QRect tab = tabs_[i]->geometry();
            painter.fillRect(QRect(tab.left(), row_->height() - 2, tab.width(), 2), Palette::accent());
        }
    };
    // Keeps a wide row at full width: a row of 600 in a viewport of 400 leaves 200 to scroll.
    row->setMinimumWidth(line->sizeHint().width());
    scroll_->setWidget(row);
    scroll_->setFixedHeight(line->sizeHint().height());
    outer->addWidget(scroll_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    restyle();
}

// Does not call `select_`. A value that matches no tab leaves all of them unchecked and the row
// without a bar.
void SettingsTabs::setSelection(const QString& selection) {
    selection_ = selection;
    restyle();
}

void SettingsTabs::restyle() {
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        const bool selected = items_[i].first == selection_;
        tabs_[i]->setChecked(selected);
        tabs_[i]->setFont(systemFont(13, selected ? QFont::DemiBold : QFont::Normal));
        QPalette palette = tabs_[i]->palette();
        palette.setColor(QPalette::ButtonText, selected ? Palette::accent() : Palette::secondaryText());
        tabs_[i]->setPalette(palette);
    }
    // The bar is drawn by the row and not by this widget, so the row needs a repaint of its own to
    // move it.
    row_->update();
    update();
}

void SettingsTabs::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // This hairline spans the full width, including the 24 wide side margins the tabs stay clear
    // of.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Palette::white(0.1));
}

SettingsCard::SettingsCard(const QString& title, QWidget* parent) : QFrame(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    if (!title.isEmpty()) column->addWidget(plainLabel(title, systemFont(14, QFont::DemiBold), Palette::primaryText()));
    // The caller gets this inner layout and not the column, so rows inserted at its start still
    // come below the title. An empty title adds no label, and so no gap above the rows.
    layout_ = new QVBoxLayout;
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    column->addLayout(layout_);
}

void SettingsCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    roundedFill(painter, rect(), 12, Palette::card(), Palette::white(0.06));
}

SettingsContent::SettingsContent(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    layout_ = new QVBoxLayout(inner);
    layout_->setContentsMargins(24, 24, 24, 24);
    layout_->setSpacing(16);
    // Holds a short page at the top left at its own size instead of spreading its rows through the
    // spare height.
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The scroll area takes ownership of the widget here. The layout has to be in place before
    // this call, or the content would not show.
    setWidget(inner);
    viewport()->setAutoFillBackground(false);
}

SettingsSearchField::SettingsSearchField(const QString& title, const QString& text, const QString& languageCode,
                                         std::function<void(const QString&)> changed, QWidget* parent)
    : QFrame(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 9, 9, 9);
    row->setSpacing(8);
    row->addWidget(plainLabel(symbolGlyph("magnifyingglass"), systemFont(13), Palette::secondaryText()));
    field_ = new QLineEdit(this);
    field_->setFrame(false);
    field_->setPlaceholderText(title);
    field_->setAccessibleName(title);
    // Set before the connection below, so the starting text does not reach `changed`.
    field_->setText(text);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    row->addWidget(field_, 1);
    auto* clear = new QToolButton(this);
    clear->setText(symbolGlyph("xmark.circle.fill"));
    clear->setAutoRaise(true);
    clear->setAccessibleName(languageCode == QStringLiteral("de") ? QStringLiteral("Suche leeren")
                                                                  : QStringLiteral("Clear search"));
    clear->setVisible(!text.isEmpty());
    clear_ = clear;
    row->addWidget(clear);
    // `textChanged` also fires when code sets the text through field(), so `changed` hears of
    // those edits as well as typing.
    connect(field_, &QLineEdit::textChanged, this, [this, changed = std::move(changed)](const QString& value) {
        clear_->setVisible(!value.isEmpty());
        if (changed) changed(value);
    });
    // Clearing goes through the field's own signal: `textChanged` then hides this button and hands
    // the empty text to `changed`, so nothing more is needed here.
    connect(clear, &QToolButton::clicked, this, [this] { field_->clear(); });
}

void SettingsSearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    roundedFill(painter, rect(), 8, Palette::card());
}

SettingsEmptyState::SettingsEmptyState(const QString& title, const QString& message, const QString& icon,
                                       QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(10);
    QColor iconColor = Palette::accent();
    iconColor.setAlphaF(0.8f);
    auto* heading = plainLabel(title, systemFont(15, QFont::DemiBold), Palette::primaryText());
    auto* body = plainLabel(message, systemFont(13), Palette::secondaryText());
    heading_ = heading;
    body_ = body;
    body->setWordWrap(true);
    // A symbol without a glyph of its own is drawn from its icon, not as a dot.
    if (!hasSymbolGlyph(icon) && hasSymbolIcon(icon)) {
        // Both branches give the symbol the same object name, so it can be found by that name
        // whichever way it is drawn.
        auto* symbol = new SymbolView(icon, 26, iconColor);
        symbol->setObjectName(QStringLiteral("emptyStateIcon"));
        column->addWidget(symbol, 0, Qt::AlignHCenter);
    } else {
        // Reached when the symbol has a glyph, and also when it has neither glyph nor icon;
        // symbolGlyph then decides what appears.
        auto* symbol = plainLabel(symbolGlyph(icon), systemFont(26), iconColor);
        symbol->setObjectName(QStringLiteral("emptyStateIcon"));
        symbol->setAlignment(Qt::AlignHCenter);
        column->addWidget(symbol);
    }
    for (QLabel* label : {heading, body}) {
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
    }
}

// Changes the words in place and leaves the icon as it was built.
void SettingsEmptyState::setTexts(const QString& title, const QString& message) {
    heading_->setText(title);
    body_->setText(message);
}

RoundedPanel::RoundedPanel(double radius, QColor fill, QColor outline, QWidget* parent)
    : QFrame(parent), radius_(radius), fill_(std::move(fill)), outline_(std::move(outline)) {}

// An invalid colour removes the outline. The radius and the fill stay as constructed.
void RoundedPanel::setOutline(const QColor& outline) {
    outline_ = outline;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    roundedFill(painter, rect(), radius_, fill_, outline_);
}

}  // namespace Velmarix
