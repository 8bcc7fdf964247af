/*
 * Shows a stored image as a rounded preview and lets the user save a copy of it. The widget is a
 * stack of two pages: it opens on the "unavailable" row and turns to the picture once a decode has
 * answered, so a decode that fails simply leaves the first page up. Saving doesn't use the
 * preview's pixels: it checks the stored file again, asks the chooser for a destination, then
 * reads the file's bytes and writes them there. A failed check, read or write ends in the same
 * alert, a cancelled choice in none.
 */
#include "Velmarix/Assistant/views/AssistantGeneratedImage.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sys/stat.h>

#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/AssistantImages.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/FileSystem.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

namespace {

QString pick(bool german, const char* english, const char* deutsch) {
    return QString::fromUtf8(german ? deutsch : english);
}

// The user's umask, read without changing it (umask(2) would, for every thread).
mode_t userUmask() {
    // The mask is listed in octal: "Umask:" and a tab before 0022 gives 022, as the number parser
    // skips the tab. Without such a line, or without /proc, the loop ends and 022 is assumed.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
    return 022;
}

// Stretches the image over all of `size`, so the caller passes a size of the same proportions, as
// fittedSize() gives.
QPixmap rounded(const QImage& image, QSize size) {
    QPixmap pixmap(size);
    // A new pixmap's pixels are undefined; cleared first, the corners outside the clip stay
    // transparent.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 9, 9);
    painter.setClipPath(clip);
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    return pixmap;
}

}  // namespace

AssistantImageSaveChooser standardImageSaveChooser() {
    return [](QWidget* parent, const QString& suggestedName, const QString& filter) -> std::optional<std::filesystem::path> {
        QFileDialog dialog(parent);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(suggestedName);
        if (!filter.isEmpty()) dialog.setNameFilter(filter);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().front().toStdString());
    };
}

// Previews passed in win over `background`; a runner alone gets a cache of its own, and with
// neither the view joins the shared one. `setup` is held by reference, so the model must outlive
// this widget.
AssistantGeneratedImage::AssistantGeneratedImage(std::filesystem::path path, bool german,
                                                 std::filesystem::path directory,
                                                 const VelmarOnboarding::OnboardingModel& setup, QWidget* parent,
                                                 BackgroundRunner background, AssistantImageSaveChooser chooser,
                                                 std::shared_ptr<AssistantImagePreviews> previews)
    : QWidget(parent),
      path_(std::move(path)),
      german_(german),
      directory_(std::move(directory)),
      setup_(setup),
      chooser_(chooser ? std::move(chooser) : standardImageSaveChooser()),
      previews_(previews              ? std::move(previews)
                : background ? AssistantImagePreviews::make(std::move(background))
                             : AssistantImagePreviews::shared()) {
    setObjectName(QStringLiteral("assistant-generated-image"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    auto* unavailable = new QWidget(this);
    unavailable->setObjectName(QStringLiteral("image-unavailable"));
    auto* row = new QHBoxLayout(unavailable);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(QStringLiteral("photo"), 14, Palette::secondaryText(), unavailable));
    auto* label = plainLabel(QString::fromStdString(setup_.text("assistant.image.unavailable")), systemFont(13),
                             Palette::secondaryText(), unavailable);
    label->setObjectName(QStringLiteral("image-unavailable-label"));
    row->addWidget(label);
    row->addStretch(1);
    stack_->addWidget(unavailable);

    auto* preview = new QWidget(this);
    preview->setObjectName(QStringLiteral("image-preview"));
    auto* column = new QVBoxLayout(preview);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    picture_ = new QLabel(preview);
    picture_->setObjectName(QStringLiteral("image-picture"));
    column->addWidget(picture_, 0, Qt::AlignLeft);
    auto* saveButton = new QPushButton(preview);
    saveButton->setObjectName(QStringLiteral("image-save"));
    saveButton->setFlat(true);
    saveButton->setText(pick(german_, "Save image …", "Bild sichern …"));
    saveButton->setIcon(symbolIcon(QStringLiteral("square.and.arrow.down"), 14, Palette::accent()));
    saveButton->setCursor(Qt::PointingHandCursor);
    QObject::connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    column->addWidget(saveButton, 0, Qt::AlignLeft);
    stack_->addWidget(preview);

    // load() comes last: for a kept preview show() runs before load() returns, and it needs
    // picture_ and both pages. Were the index set afterwards, that preview would be hidden again.
    stack_->setCurrentIndex(0);
    load();
}

// Small pictures are scaled up as well: 100 by 100 becomes 540 by 540, and 1360 by 540 becomes 680
// by 270. An empty size gives an invalid QSize.
QSize AssistantGeneratedImage::fittedSize(QSize pixels) {
    if (pixels.isEmpty()) return {};
    return pixels.scaled(QSize(maximumWidth, maximumHeight), Qt::KeepAspectRatio);
}

// At a ratio of 1.5 the box is 1020 by 810; ratios below 1 count as 1. The box is part of the
// previews' key, so another ratio means another decode.
QSize AssistantGeneratedImage::decodeBox() const {
    const double ratio = std::max(1.0, devicePixelRatioF());
    return QSize(static_cast<int>(maximumWidth * ratio), static_cast<int>(maximumHeight * ratio));
}

void AssistantGeneratedImage::load() {
    // Decoded where the previews put it; the answer is dropped when this view is gone.
    previews_->request(path_, directory_, decodeBox(), this, [this](const QImage& image) { show(image); });
}

void AssistantGeneratedImage::show(const QImage& image) {
    const QSize size = fittedSize(image.size());
    picture_->setFixedSize(size);
    picture_->setPixmap(rounded(image, size));
    // Keeps the image as it was decoded, with square corners and its own pixel count.
    thumbnail_ = image;
    stack_->setCurrentIndex(1);
}

void AssistantGeneratedImage::failSave() {
    // exec() runs an event loop of its own until the alert is closed, so saveError() reads true
    // just while it is up.
    saveError_ = true;
    QMessageBox alert(this);
    alert.setObjectName(QStringLiteral("image-save-alert"));
    alert.setIcon(QMessageBox::Warning);
    alert.setTextFormat(Qt::PlainText);
    alert.setText(pick(german_, "Could not save image", "Bild konnte nicht gesichert werden"));
    auto* ok = alert.addButton(QString::fromStdString(setup_.text("assistant.image.ok")), QMessageBox::AcceptRole);
    alert.setDefaultButton(ok);
    alert.exec();
    saveError_ = false;
}

void AssistantGeneratedImage::save() {
    // Still a valid stored image? Only the answer counts, not the pixels:
    // a small box keeps a large picture from being held whole.
    if (!VelmarCore::AssistantImages::thumbnail(path_, directory_, maximumWidth, maximumHeight)) {
        failSave();
        return;
    }
    // The extension without its dot: ".png" gives "png" and the filter "PNG (*.png)". An empty one
    // is handled apart, as substr(1) of an empty string throws.
    const std::string extension = path_.extension().string().empty() ? "" : path_.extension().string().substr(1);
    const QString suggested = pick(german_, "Generated image.", "Generiertes Bild.") + QString::fromStdString(extension);
    const QString filter = extension.empty() ? QString()
                                             : QStringLiteral("%1 (*.%2)").arg(QString::fromStdString(extension).toUpper(),
                                                                                QString::fromStdString(extension));
    const auto destination = chooser_(this, suggested, filter);
    if (!destination) return;
    // Read after the dialog has closed, so a file that went away while it was open is caught here
    // although the check above passed.
    auto bytes = VelmarCore::AssistantFiles::bytes(path_, static_cast<std::int64_t>(VelmarCore::AssistantImages::maximumBytes));
    if (!bytes) {
        failSave();
        return;
    }
    // A copy the user asked for is an ordinary file of theirs, not a private one.
    const mode_t mode = 0666 & ~userUmask();
    // With a umask of 022 the mode is 0644, with 077 it is 0600.
    if (!VelmarPlatform::writeFileAtomically(*destination, *bytes, {.mode = mode})) failSave();
}

}  // namespace Velmarix
