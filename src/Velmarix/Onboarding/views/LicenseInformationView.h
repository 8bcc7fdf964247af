#pragma once
// The licences window's content: the terms of use read-only, or the
// licence notices of other components, read off the main thread from three
// folders of the application (its own, the tmux helper bundle's and the
// code editor page's).
#include <QWidget>
#include <filesystem>
#include <map>
#include <optional>

#include "VelmarOnboarding/LicenseConsent.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Signal.h"

class QComboBox;
class QPlainTextEdit;
class QVBoxLayout;

namespace Velmarix {

class LicenseInformationView : public QWidget {
public:
    static constexpr std::uintmax_t maximumNoticeBytes = 524'288;

    // `bundleRoot` is the application folder holding Contents/Resources and
    // Contents/Helpers/VelmarTmux.bundle; `editorLicenses` the folder of the
    // code editor page's package licences (none: "CodeEditor/licenses" in
    // the resources folder).
    LicenseInformationView(VelmarOnboarding::OnboardingModel& model, VelmarOnboarding::LicenseConsent& license,
                           std::filesystem::path bundleRoot, QWidget* parent = nullptr,
                           std::optional<std::filesystem::path> editorLicenses = std::nullopt);
    ~LicenseInformationView() override;

    // The installed folder of the code editor page's package licences, if
    // the resources folder is found.
    static std::optional<std::filesystem::path> installedEditorLicenses();

    // Notice name (the path below its folder, "tmux / " before the helper
    // bundle's, "code editor / " before the editor page's) -> text. Files
    // over 512 KiB or not UTF-8 are left out; a missing or unreadable
    // folder adds nothing.
    static std::map<QString, QString> readNotices(const std::filesystem::path& bundleRoot,
                                                  const std::optional<std::filesystem::path>& editorLicenses = std::nullopt);

    void setThirdParty(bool thirdParty);
    bool loading() const { return loading_; }
    const std::map<QString, QString>& notices() const { return notices_; }
    const QString& selectedNotice() const { return selectedNotice_; }
    QComboBox* noticeChoice() const { return choice_; }
    QPlainTextEdit* noticeText() const { return text_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();

    VelmarOnboarding::OnboardingModel& model_;
    VelmarOnboarding::LicenseConsent& license_;
    std::filesystem::path bundleRoot_;
    std::optional<std::filesystem::path> editorLicenses_;
    bool thirdParty_ = false;
    std::map<QString, QString> notices_;
    QString selectedNotice_;
    bool loading_ = true;
    std::shared_ptr<int> visit_;
    QVBoxLayout* column_;
    QWidget* segments_ = nullptr;
    QWidget* document_ = nullptr;
    QComboBox* choice_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    VelmarPlatform::Connection connection_;
};

}  // namespace Velmarix
