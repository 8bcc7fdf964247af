/*
 * Runs an applet's open and save questions as modal file dialogs and hands the choice back as
 * filesystem paths. Both methods set the mode, pass the dialog through prepare() for the message,
 * and block in exec(). A dismissed dialog becomes nullopt. Nothing is kept between calls.
 */
#include "Velmarix/Applets/views/QtAppletFilePanels.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QStringList>

#include "Velmarix/Kit/views/OutsideText.h"

namespace Velmarix {

namespace {

// Qt's own dialog everywhere, so the message has a place to go.
void prepare(QFileDialog& dialog, const std::string& message) {
    dialog.setWindowModality(Qt::ApplicationModal);
    // Must come before layout() is read: a native dialog has no Qt grid to add to.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontResolveSymlinks);
    const QString text = QString::fromStdString(message);
    setPlainWindowTitle(&dialog, text);
    // With another kind of layout the message is shown in the title alone.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* label = plainTextLabel(text, &dialog);
        label->setObjectName(QStringLiteral("applet-panel-message"));
        label->setWordWrap(true);
        // rowCount() is the first free row; the full column span gives the text room to wrap.
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
}

}  // namespace

std::optional<std::vector<std::filesystem::path>> QtAppletFilePanels::open(
    const VelmarApplets::AppletOpenPanelOptions& options) {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // For a directory, neither multiple nor nameFilters is consulted.
    if (options.directory) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        QStringList patterns;
        for (const auto& filter : options.nameFilters) patterns << QString::fromStdString(filter);
        // Joined, "*.png" and "*.jpg" become the single filter "*.png *.jpg".
        if (!patterns.isEmpty()) dialog.setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    prepare(dialog, options.message);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    std::vector<std::filesystem::path> chosen;
    for (const auto& file : dialog.selectedFiles()) chosen.emplace_back(file.toStdString());
    return chosen;
}

std::optional<std::filesystem::path> QtAppletFilePanels::save(const VelmarApplets::AppletSavePanelOptions& options) {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    prepare(dialog, options.message);
    dialog.selectFile(QString::fromStdString(options.name));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const auto files = dialog.selectedFiles();
    // Accepting without a name counts as a cancel, so the caller gets no empty path.
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    return std::filesystem::path(files.front().toStdString());
}

}  // namespace Velmarix
