#pragma once
// A generated image of the conversation: a preview decoded off the main
// thread at the size it is shown (kept by the previews for rebuilt rows),
// and a button that saves a byte-for-byte copy of the
// stored file where the user chooses. The stored file is never changed.
#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "Velmarix/Assistant/views/AssistantImagePreviews.h"
#include "Velmarix/Kit/ModelWork.h"

class QLabel;
class QMessageBox;
class QStackedLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

// Where to save: the suggested file name and the file type filter (empty
// for none); nothing when the user cancels.
using AssistantImageSaveChooser =
    std::function<std::optional<std::filesystem::path>(QWidget* parent, const QString& suggestedName, const QString& filter)>;

// The non-native save dialog.
AssistantImageSaveChooser standardImageSaveChooser();

class AssistantGeneratedImage : public QWidget {
public:
    static constexpr int maximumWidth = 680;
    static constexpr int maximumHeight = 540;

    AssistantGeneratedImage(std::filesystem::path path, bool german, std::filesystem::path directory,
                            const VelmarOnboarding::OnboardingModel& setup, QWidget* parent = nullptr,
                            BackgroundRunner background = {}, AssistantImageSaveChooser chooser = {},
                            std::shared_ptr<AssistantImagePreviews> previews = {});

    const std::optional<QImage>& thumbnail() const { return thumbnail_; }
    bool saveError() const { return saveError_; }
    // The size the preview is drawn at: scaled to fit 680 by 540, aspect kept.
    static QSize fittedSize(QSize pixels);
    // The pixels the preview is decoded into: the 680 by 540 box on this screen.
    QSize decodeBox() const;

    void save();

private:
    void load();
    void show(const QImage& image);
    void failSave();

    std::filesystem::path path_;
    bool german_;
    std::filesystem::path directory_;
    const VelmarOnboarding::OnboardingModel& setup_;
    AssistantImageSaveChooser chooser_;
    std::shared_ptr<AssistantImagePreviews> previews_;
    std::optional<QImage> thumbnail_;
    bool saveError_ = false;
    QStackedLayout* stack_ = nullptr;
    QLabel* picture_ = nullptr;
};

}  // namespace Velmarix
