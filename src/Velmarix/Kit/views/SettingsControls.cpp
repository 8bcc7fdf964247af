/*
 * Provides fonts by style, a key cap label and three interactive controls. The controls listen to
 * `clicked`, which setChecked does not emit, so setting a state in code does not set off their
 * click handlers. Qt flips a checkable button before `clicked` arrives, and each control treats
 * that flip differently: the switch accepts and reports it, the segmented row puts its stored
 * selection back and leaves the decision to the caller, and the disclosure group sets the header
 * from its own flag.
 */
#include "Velmarix/Kit/views/SettingsControls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

namespace {

constexpr int trackWidth = 32;
constexpr int trackHeight = 18;
constexpr int titleGap = 8;

}  // namespace

QFont textStyleFont(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle: return systemFont(26, QFont::Bold);
        case TextStyle::title: return systemFont(22, QFont::Bold);
        case TextStyle::title2: return systemFont(17, QFont::Bold);
        case TextStyle::headline: return systemFont(13, QFont::DemiBold);
        case TextStyle::body: return systemFont(13);
        case TextStyle::callout: return systemFont(12);
        case TextStyle::caption: return systemFont(10);
    }
    // Reached only by a value outside the enumerators, which then gets the body font.
    return systemFont(13);
}

QLabel* keyCap(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Without this the label guesses the format, and a text that looks like markup would be
    // rendered instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont font = monospacedFont(12);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setObjectName(QStringLiteral("keyCap"));
    label->setStyleSheet(QStringLiteral(
        "QLabel#keyCap { background: rgba(255,255,255,18); border-radius: 5px; padding: 2px 7px;"
        " color: rgba(255,255,255,230); }"));
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

SwitchToggle::SwitchToggle(const QString& title, bool on, std::function<void(bool)> changed, QWidget* parent)
    : QCheckBox(title, parent), changed_(std::move(changed)) {
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    setFont(systemFont(13));
    if (!title.isEmpty()) setAccessibleName(title);
    // Only the user's toggles reach `changed`: `toggled` would also fire
    // for setOn from the model and echo the value back.
    connect(this, &QAbstractButton::clicked, this, [this](bool checked) {
        if (changed_) changed_(checked);
    });
}

void SwitchToggle::setOn(bool on) {
    if (isChecked() == on) return;
    // setChecked emits `toggled`; the blocker keeps that from outside listeners too, so a change
    // from the model is silent for everyone connected to this switch.
    const QSignalBlocker block(this);
    setChecked(on);
    update();
}

QRect SwitchToggle::trackRect() const {
    // The switch sits at the trailing edge, as a settings row shows it.
    const int x = text().isEmpty() ? 0 : width() - trackWidth;
    // With a title, a widget 200 wide and 30 high puts the track at x 168, y 6; without one the
    // track starts at x 0.
    return {x, (height() - trackHeight) / 2, trackWidth, trackHeight};
}

QSize SwitchToggle::sizeHint() const {
    const QFontMetrics metrics(font());
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + titleGap;
    // A title 60 wide in a font 16 high gives 60 + 8 + 32 = 100 by 18 + 4 = 22.
    return {textWidth + trackWidth, std::max(trackHeight, metrics.height()) + 4};
}

QSize SwitchToggle::minimumSizeHint() const { return sizeHint(); }

// The whole widget takes the click, title and gap included, because the track is painted at a
// place the style's own check box geometry knows nothing about.
bool SwitchToggle::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    if (!text().isEmpty()) {
        painter.setPen(Palette::primaryText());
        painter.setFont(font());
        painter.drawText(QRect(0, 0, width() - trackWidth - titleGap, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text());
    }
    const QRectF track = trackRect();
    QPainterPath path;
    path.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(path, isChecked() ? Palette::accent() : Palette::white(0.18));
    // The focus ring has to be stroked before the white brush is set below: drawPath also fills
    // with the current brush and would paint over the track.
    if (hasFocus()) {
        painter.setPen(QPen(Palette::accent().lighter(130), 1.5));
        painter.drawPath(path);
    }
    const double knob = track.height() - 4;
    // The right edge of a QRectF is x plus width, so for a track at x 0 the 14 wide knob sits at x
    // 16 while on and at x 2 while off, 2 clear of the edge either way.
    const double knobX = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(knobX, track.top() + 2, knob, knob));
}

SettingsSegmentedControl::SettingsSegmentedControl(Items items, QString selection,
                                                   std::function<void(const QString&)> select,
                                                   const QString& accessibleLabel, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), selection_(std::move(selection)), select_(std::move(select)) {
    setAccessibleName(accessibleLabel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (const auto& [value, title] : items_) {
        auto* button = new QToolButton(this);
        button->setText(title);
        button->setAccessibleName(title);
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(segmentStyleSheet());
        button->setFont(systemFont(12));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // By now Qt has checked the clicked segment, or unchecked it if it was the chosen one.
        // Restoring the old state first lets `select_` call setSelection and have the last word.
        connect(button, &QToolButton::clicked, this, [this, value] {
            restyle();  // the click checked it; the caller decides
            if (select_) select_(value);
        });
        segments_.push_back(button);
        row->addWidget(button);
    }
    restyle();
}

// Does not call `select_`. A value that matches no item leaves every segment unchecked.
void SettingsSegmentedControl::setSelection(const QString& selection) {
    selection_ = selection;
    restyle();
}

void SettingsSegmentedControl::setTitles(const std::vector<QString>& titles) {
    // Titles pair with segments by position: two titles for three segments change the first two,
    // and surplus titles are ignored.
    for (std::size_t i = 0; i < titles.size() && i < segments_.size(); ++i) {
        items_[i].second = titles[i];
        segments_[i]->setText(titles[i]);
        segments_[i]->setAccessibleName(titles[i]);
    }
}

// The constructor fills items_ and segments_ in the same order, so an index into one serves the
// other. Returns null when no item has the value.
QToolButton* SettingsSegmentedControl::segment(const QString& value) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].first == value) return segments_[i];
    return nullptr;
}

void SettingsSegmentedControl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) restyle();
    QWidget::changeEvent(event);
}

void SettingsSegmentedControl::restyle() {
    for (std::size_t i = 0; i < items_.size(); ++i) segments_[i]->setChecked(items_[i].first == selection_);
}

DisclosureChevron::DisclosureChevron(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    header_ = new QToolButton(this);
    header_->setAutoRaise(true);
    header_->setCheckable(true);
    header_->setCursor(Qt::PointingHandCursor);
    header_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    header_->setFont(systemFont(12));
    header_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 2px 0; text-align: left; }"));
    column->addWidget(header_, 0, Qt::AlignLeft);
    content_ = new QWidget(this);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(16, 0, 0, 0);
    column->addWidget(content_);
    content_->setVisible(false);
    // Works from expanded_, not from the header's checked state, which Qt has already flipped.
    connect(header_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
    relabel();
}

void DisclosureChevron::setTitle(const QString& title) {
    title_ = title;
    relabel();
}

void DisclosureChevron::setTitleFont(const QFont& font) { header_->setFont(font); }

void DisclosureChevron::setExpanded(bool expanded) {
    if (expanded_ == expanded) {
        // The flag is right but the header's check mark may not be, for instance after a caller
        // changed it through header(), so it is realigned without calling `expansionChanged`.
        header_->setChecked(expanded);
        return;
    }
    expanded_ = expanded;
    header_->setChecked(expanded);
    content_->setVisible(expanded);
    relabel();
    // Comes last so that the callback finds the flag, the content and the label already in the new
    // state.
    if (expansionChanged) expansionChanged(expanded);
}

void DisclosureChevron::relabel() {
    const QString chevron = expanded_ ? QStringLiteral("▾") : QStringLiteral("▸");
    header_->setText(chevron + QStringLiteral("  ") + title_);
    // The name leaves out the chevron, so a screen reader speaks the title alone.
    header_->setAccessibleName(title_);
}

}  // namespace Velmarix
