/*
 * Draws a warning card over the top of a host widget and keeps it in step with the model's error
 * text. The model's change signal, and with the second constructor the language signal too, leads
 * to refresh(), which hides the banner when there is no error and otherwise fills, places and
 * raises it. The close button just clears the model's error and leaves the hiding to refresh().
 */
#include "Velmarix/TextHooks/views/TextHookErrorBanner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace {
constexpr int inset = 14;
}

TextHookErrorBanner::TextHookErrorBanner(TextHookWorkspaceModel& model, QWidget* host)
    : QWidget(host), model_(model) {
    setObjectName(QStringLiteral("text-hook-error-banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(12);
    auto* icon = new SymbolView(QStringLiteral("exclamationmark.triangle"), 15, Palette::systemOrange(), this);
    row->addWidget(icon, 0, Qt::AlignTop);
    message_ = plainLabel(QString(), systemFont(12), Palette::primaryText(), this);
    message_->setObjectName(QStringLiteral("text-hook-error"));
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    row->addWidget(message_, 1, Qt::AlignTop);
    auto* dismiss = new QToolButton(this);
    dismiss->setObjectName(QStringLiteral("text-hook-error-dismiss"));
    dismiss->setAutoRaise(true);
    dismiss->setCursor(Qt::PointingHandCursor);
    dismiss->setIcon(symbolIcon(QStringLiteral("xmark"), 12, Palette::secondaryText()));
    dismiss->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    QObject::connect(dismiss, &QToolButton::clicked, this, [this] { model_.setError(std::nullopt); });
    dismiss_ = dismiss;
    row->addWidget(dismiss_, 0, Qt::AlignTop);

    connection_ = model_.changed.connect([this](std::string_view field) {
        if (field == "error") refresh();
    });
    // No layout of the host manages the banner, so it has to watch the host's own events to learn
    // about resizes.
    host->installEventFilter(this);
    refresh();
}

// The delegated constructor has already run refresh() while setup_ was null, so the button's label
// came from the model's language. The second refresh() sets it again from `setup`.
TextHookErrorBanner::TextHookErrorBanner(TextHookWorkspaceModel& model, VelmarOnboarding::OnboardingModel& setup,
                                         QWidget* host)
    : TextHookErrorBanner(model, host) {
    setup_ = &setup;
    language_ = setup.languageChanged().connect([this](VelmarOnboarding::AppLanguage) { refresh(); });
    refresh();
}

void TextHookErrorBanner::refresh() {
    const auto& error = model_.error();
    const std::string english = "Dismiss", german = "Schließen";
    // The interface language itself: the model's is set only after a switch reaches this.
    const auto& label = !setup_ ? model_.text(english, german)
                        : setup_->language() == VelmarOnboarding::AppLanguage::german ? german
                                                                                     : english;
    dismiss_->setAccessibleName(qs(label));
    dismiss_->setToolTip(plainTip(dismiss_->accessibleName()));
    if (!error) {
        hide();
        return;
    }
    // The text goes in before place(), because the wrapped message decides the height.
    setPlainText(message_, qs(*error));
    place();
    show();
    raise();
}

void TextHookErrorBanner::place() {
    auto* host = parentWidget();
    // Centred, at most 680 wide, never wider than the window allows.
    const int width = std::max(0, std::min(maximumWidth, host->width() - 2 * inset));
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    // A host 1000 wide gives width 680 at x = 160; a host 500 wide gives 472 at x = 14. Below 28
    // the width stops at 0 instead of going negative.
    setGeometry((host->width() - width) / 2, topOffset, width, height);
}

// isHidden() stays false for a banner that was shown inside a window not yet on screen, where
// isVisible() would be false. The event is passed on, so the host still handles it.
bool TextHookErrorBanner::eventFilter(QObject* watched, QEvent* event) {
    // The window may still be hidden and small when the error comes: the
    // banner follows every resize while it is meant to be shown.
    if (watched == parentWidget() && !isHidden()) {
        if (event->type() == QEvent::Resize) place();
        // Children added later would cover the banner.
        if (event->type() == QEvent::ChildAdded) raise();
    }
    return QWidget::eventFilter(watched, event);
}

void TextHookErrorBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the 1-pixel outline on whole pixels; on the bare rectangle half
    // of the line would be clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    // The card colour is translucent; the window's background under it keeps
    // the text readable over a busy terminal.
    painter.fillPath(shape, Palette::background());
    painter.fillPath(shape, Palette::card());
    QColor outline = Palette::systemOrange();
    outline.setAlphaF(0.4);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(shape);
}

}  // namespace Velmarix
