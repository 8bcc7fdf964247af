/*
 * Builds one row of widgets once and then switches it between two states, scanning and idle.
 * refresh reads the model and sets visibility and texts; it runs at the end of construction and
 * again whenever the model signals a change. A click on the button only asks the model to scan,
 * and the row follows through that signal.
 */
#include "Velmarix/LocalAI/views/DiscoveryStatusRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

DiscoveryStatusRow::DiscoveryStatusRow(VelmarOnboarding::OnboardingModel& model, std::function<QString()> summary,
                                       QWidget* parent)
    : QWidget(parent), model_(model), summary_(std::move(summary)) {
    setFixedHeight(22);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName(QStringLiteral("discoverySpinner"));
    // Equal minimum and maximum put the bar into Qt's busy state, which shows movement instead of
    // a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(28, 6);
    row->addWidget(spinner_);
    progress_ = plainLabel(qs(model_.text("Dein Mac wird durchsucht …")), systemFont(12), Palette::secondaryText(), this);
    progress_->setObjectName(QStringLiteral("discoveryProgress"));
    row->addWidget(progress_);
    text_ = plainLabel({}, systemFont(12), Palette::secondaryText(), this);
    text_->setObjectName(QStringLiteral("discoveryStatus"));
    row->addWidget(text_);
    row->addStretch(1);
    auto* retry = new QToolButton(this);
    retry->setObjectName(QStringLiteral("discoveryRetry"));
    retry->setAutoRaise(true);
    retry->setCursor(Qt::PointingHandCursor);
    retry->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    retry->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), 12, Palette::accent()));
    retry->setFont(systemFont(12));
    retry->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px; color: %1; }")
                             .arg(Palette::accent().name()));
    connect(retry, &QToolButton::clicked, this, [this] { model_.scan(); });
    retry_ = retry;
    row->addWidget(retry);
    // Connected only once the widgets exist, since refresh uses them all. The direct call after it
    // gives the button its text and hides one of the two states before the first signal.
    connection_ = model_.changed.connect([this] { refresh(); });
    refresh();
}

void DiscoveryStatusRow::refresh() {
    const bool scanning = model_.isScanning.get();
    spinner_->setVisible(scanning);
    progress_->setVisible(scanning);
    progress_->setText(qs(model_.text("Dein Mac wird durchsucht …")));
    text_->setVisible(!scanning);
    // The page is asked for its summary only when it will be seen; during a scan the hidden label
    // keeps its old text. summary_ must hold a function, because calling an empty one throws.
    if (!scanning) text_->setText(summary_());
    retry_->setVisible(!scanning);
    retry_->setText(qs(model_.text("Erneut suchen")));
    retry_->setEnabled(!model_.installingToolID.get());
}

}  // namespace Velmarix
