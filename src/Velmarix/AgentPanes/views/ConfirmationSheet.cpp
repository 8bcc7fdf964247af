/*
 * Builds the sheet once from its texts and lets busy_ guard the ways in and out. A click on the
 * confirm button calls the subclass's confirm(), which can switch the sheet with setBusy() and
 * report a failure through showError(). Cancel and Escape meet in reject(), and closing the window
 * goes through closeEvent(); both test busy_ themselves.
 */
#include "Velmarix/AgentPanes/views/ConfirmationSheet.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SharedControls.h"

namespace Velmarix {

ConfirmationSheet::ConfirmationSheet(const Texts& texts, int width, const QColor& confirmColor, QWidget* parent)
    : QDialog(parent) {
    setFixedWidth(width);
    setPlainWindowTitle(this, texts.title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    auto* title = plainLabel(texts.title, systemFont(17, QFont::Bold), Palette::primaryText(), this);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    column->addWidget(title);
    auto* hint = plainLabel(texts.hint, systemFont(13), Palette::primaryText(), this);
    hint->setWordWrap(true);
    column->addWidget(hint);
    note_ = plainLabel(texts.note, systemFont(13), Palette::secondaryText(), this);
    note_->setObjectName(QStringLiteral("note"));
    note_->setWordWrap(true);
    // A hidden label takes no room in the column, so an empty note leaves no gap.
    note_->setVisible(!texts.note.isEmpty());
    column->addWidget(note_);
    error_ = plainLabel(QString(), systemFont(13), Palette::systemRed(), this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);

    auto* row = new QHBoxLayout;
    spinner_ = smallSpinner(this);
    row->addWidget(spinner_);
    row->addStretch(1);
    cancel_ = new QPushButton(texts.cancel, this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Return would then
    // press Cancel.
    cancel_->setAutoDefault(false);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    row->addWidget(cancel_);
    confirm_ = new QPushButton(texts.confirm, this);
    confirm_->setObjectName(QStringLiteral("confirm"));
    // No default button: Return confirms nothing.
    confirm_->setAutoDefault(false);
    confirm_->setDefault(false);
    // The label turns black on a light button and white on a dark one: pure red has a lightness of
    // about 127, below 140, and gets white. HexArgb keeps the alpha of the disabled colours, which
    // a plain name() would drop.
    confirm_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 5px 16px; }"
                                           "QPushButton:disabled { background: %3; color: %4; }")
                                .arg(confirmColor.name(), confirmColor.lightness() > 140 ? "black" : "white",
                                     Palette::white(0.12).name(QColor::HexArgb), Palette::white(0.4).name(QColor::HexArgb)));
    // confirm() is pure virtual, so it is called from the click and could not be called from this
    // constructor.
    QObject::connect(confirm_, &QPushButton::clicked, this, [this] {
        if (!busy_) confirm();
    });
    row->addWidget(confirm_);
    column->addLayout(row);
}

void ConfirmationSheet::setBusy(bool busy) {
    busy_ = busy;
    spinner_->setVisible(busy);
    cancel_->setEnabled(!busy);
    confirm_->setEnabled(!busy);
}

void ConfirmationSheet::showError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

void ConfirmationSheet::reject() {
    // QDialog sends Escape here too, so disabling the Cancel button alone would not hold the sheet
    // open. accept() has no such test in this class and still closes a busy sheet.
    if (busy_) return;
    QDialog::reject();
}

void ConfirmationSheet::closeEvent(QCloseEvent* event) {
    // An ignored close event leaves the window open.
    if (busy_) return event->ignore();
    QDialog::closeEvent(event);
}

void ConfirmationSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::background());
}

}  // namespace Velmarix
