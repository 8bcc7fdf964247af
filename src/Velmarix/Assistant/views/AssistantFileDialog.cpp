/*
 * Runs a modal Qt file dialog and returns the chosen paths, or nullopt when the user cancels.
 */
#include "Velmarix/Assistant/views/AssistantFileDialog.h"

#include <QApplication>
#include <QFileDialog>

namespace Velmarix {

AssistantFileDialogChooser::AssistantFileDialogChooser(std::function<QWidget*()> parent) : parent_(std::move(parent)) {}

std::optional<std::vector<std::string>> AssistantFileDialogChooser::chooseFiles(
    const std::optional<std::string>& startingFolder) {
    // The parent is asked for on each call, so the dialog attaches to the window that is current
    // then.
    QWidget* parent = parent_ ? parent_() : QApplication::activeWindow();
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (startingFolder) dialog.setDirectory(QString::fromStdString(*startingFolder));
    // Runs after the setup, so the callback sees the finished dialog and can still change it
    // before exec blocks.
    if (onOpen) onOpen(dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& file : dialog.selectedFiles()) {
        const QFileInfo info(file);
        if (info.isDir()) continue;
        paths.push_back(file.toStdString());
    }
    return paths;
}

}  // namespace Velmarix
