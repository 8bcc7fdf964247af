#pragma once
// The secure entry dialog of applet secrets: an application-modal dialog,
// 560 wide and always dark, that shows which applet asks and why and takes
// the value in a password field. The value lives only in that field, which
// is emptied before the dialog goes away.
#include <QDialog>
#include <QLineEdit>
#include <QPixmap>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Velmarix/Applets/SecretDialogRules.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;

namespace Velmarix {

class RoundedPanel;

// Escape and Super+W (Command-W) cancel through `onCancel`, and so do the
// close button and every other way a dialog is rejected.
class SecretDialogPanel : public QDialog {
public:
    explicit SecretDialogPanel(QWidget* parent = nullptr);
    std::function<void()> onCancel;
    // Set by the clean-up alone, which is the only one that closes it.
    bool allowClose = false;

    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool handleKey(QKeyEvent* event);
};

class SecretDialogController {
public:
    SecretDialogController(SecretDialogRequest prompt, std::string language,
                           std::optional<std::filesystem::path> logoURL);
    ~SecretDialogController();
    SecretDialogController(const SecretDialogController&) = delete;
    SecretDialogController& operator=(const SecretDialogController&) = delete;

    // Shows the dialog over `parent` and blocks in its modal run; the typed
    // text after Save, nothing after a cancel. Once per controller.
    std::optional<std::string> run(QWidget* parent);
    void save();
    void cancel();

    std::string title() const;
    std::string text(const std::string& english, const std::string& german) const;

    bool canSave() const { return canSave_; }
    bool tooLong() const { return tooLong_; }
    bool fieldFocused() const { return fieldFocused_; }
    bool hasLogo() const { return !logo_.isNull(); }
    QLineEdit* field() const { return field_.get(); }
    // The shown dialog; null before and after the run.
    SecretDialogPanel* panel() const { return panel_; }
    QPushButton* saveButton() const { return saveButton_; }
    QLabel* tooLongLabel() const { return tooLongLabel_; }
    QScrollArea* details() const { return scroll_; }

private:
    QWidget* buildContent();
    QWidget* buildDetails();
    void validate();
    void setFocused(bool focused);
    void restyle();

    SecretDialogRequest prompt_;
    std::string language_;
    QPixmap logo_;
    std::unique_ptr<QLineEdit> field_;
    bool canSave_ = false;
    bool tooLong_ = false;
    bool fieldFocused_ = false;
    SecretDialogPanel* panel_ = nullptr;
    bool finished_ = false;

    QPushButton* saveButton_ = nullptr;
    QLabel* tooLongLabel_ = nullptr;
    RoundedPanel* fieldFrame_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

}  // namespace Velmarix
