#pragma once
// The layout the restart and end sheets share: a bold title that names the
// session, a hint or warning, an optional note, a red failure line, and a
// row with a spinner while busy, Cancel (Escape) and one prominent confirm
// button that Return never presses. While busy the sheet cannot be closed.
#include <QDialog>

class QLabel;
class QPushButton;
class QProgressBar;

namespace Velmarix {

class ConfirmationSheet : public QDialog {
public:
    struct Texts {
        QString title, hint, note, cancel, confirm;
    };
    ConfirmationSheet(const Texts& texts, int width, const QColor& confirmColor, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* errorLine() const { return error_; }
    QLabel* noteLine() const { return note_; }

    void reject() override;

protected:
    void setBusy(bool busy);
    void showError(const QString& text);  // empty: no line
    virtual void confirm() = 0;
    void closeEvent(QCloseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    bool busy_ = false;
    QLabel* error_ = nullptr;
    QLabel* note_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

}  // namespace Velmarix
