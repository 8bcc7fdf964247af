/*
 * Shows the updater's messages as separate non-modal dialogs. make() builds the frame with an
 * empty button row, addButton() fills that row, and the show methods put the two together. One
 * guarded pointer tracks the checking dialog and another the latest result, so a new result
 * replaces the old one while the checking dialog is closed separately.
 */
#include "Velmarix/Updates/views/UpdaterWindows.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "VelmarQtPlatform/URLOpener.h"
#include "Velmarix/Kit/views/OutsideText.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

// The dialogs have no parent, so one that is still open has to be deleted here.
UpdaterWindows::~UpdaterWindows() {
    delete checking_.data();
    delete current_.data();
}

// The button row has to stay the last item of the layout, since addButton() looks it up by that
// position.
QDialog* UpdaterWindows::make(const char* name, const std::string& text, const std::string& detail) {
    auto* dialog = new QDialog();
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Velmarix"));
    dialog->setMinimumWidth(420);
    applyDarkScheme(dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    auto* label = plainTextLabel(qs(text), dialog);
    label->setObjectName(QStringLiteral("updater-text"));
    label->setWordWrap(true);
    label->setFont(systemFont(13, QFont::DemiBold));
    layout->addWidget(label);
    if (!detail.empty()) {
        auto* more = plainTextLabel(qs(detail), dialog);
        more->setObjectName(QStringLiteral("updater-detail"));
        more->setWordWrap(true);
        more->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(more);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return dialog;
}

QPushButton* UpdaterWindows::addButton(QDialog* dialog, const char* name, const std::string& key,
                                       std::function<void()> action, bool closes) {
    auto* row = static_cast<QHBoxLayout*>(dialog->layout()->itemAt(dialog->layout()->count() - 1)->layout());
    auto* button = new QPushButton(qs(setup_.text(key)), dialog);
    button->setObjectName(QString::fromLatin1(name));
    row->addWidget(button);
    // The action runs before the close and dialog is used afterwards, so an action given with
    // closes set must not delete it.
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, action = std::move(action), closes] {
        if (action) action();
        if (closes) dialog->close();
    });
    return button;
}

void UpdaterWindows::showChecking(std::function<void()> cancel) {
    closeChecking();
    auto* dialog = make("updater-checking", setup_.text("updates.window.checking"));
    addButton(dialog, "updater-cancel", "updates.window.cancel", std::move(cancel), false)->setDefault(true);
    checking_ = dialog;
    dialog->show();
}

// Closing only schedules the deletion; clearing the pointer makes checking() null at once.
void UpdaterWindows::closeChecking() {
    if (checking_) checking_->close();
    checking_ = nullptr;
}

void UpdaterWindows::showFound(const FoundUpdate& found, std::function<void()> releaseNotes,
                               std::function<void()> later) {
    // Deleting a visible dialog does not emit finished, so a replaced dialog does not call its
    // later callback.
    delete current_.data();
    auto* dialog = make("updater-found",
                        setup_.text("updates.window.available", found.item.displayVersion, found.runningVersion));
    // "Release Notes" keeps this window; the notes open in their own.
    addButton(dialog, "updater-release-notes", "updates.window.release_notes", std::move(releaseNotes), false);
    if (found.downloadPage) {
        // Copied because found is only a reference and the click comes after this method has
        // returned.
        const std::string url = *found.downloadPage;
        addButton(dialog, "updater-download-page", "updates.window.download_page",
                  [url] { VelmarQtPlatform::URLOpener::open(url); }, false);
    }
    // This button gets no action: its close emits finished, which calls later. Passing later here
    // too would call it twice.
    addButton(dialog, "updater-later", "updates.window.later", {}, true)->setDefault(true);
    // Closed by "Later", Escape or the title bar: dismissed.
    QObject::connect(dialog, &QDialog::finished, dialog, [later](int) {
        if (later) later();
    });
    current_ = dialog;
    dialog->show();
}

void UpdaterWindows::showNoUpdate(bool compatible) {
    delete current_.data();
    auto* dialog =
        make("updater-no-update", setup_.text(compatible ? "updates.window.up_to_date" : "updates.window.incompatible"));
    addButton(dialog, "updater-ok", "updates.window.ok", {}, true)->setDefault(true);
    current_ = dialog;
    dialog->show();
}

void UpdaterWindows::showError(const std::string& message) {
    delete current_.data();
    // An empty message adds no detail label, leaving only the heading.
    auto* dialog = make("updater-error", setup_.text("updates.window.error"), message);
    addButton(dialog, "updater-ok", "updates.window.ok", {}, true)->setDefault(true);
    current_ = dialog;
    dialog->show();
}

}  // namespace Velmarix
