#pragma once
// The askpass dialog ssh starts when it needs the user: a key passphrase, a
// host-key answer or the acknowledgement of a message. The program around it
// (program/main.cpp) only checks its input and writes the answer.
#include <QDialog>
#include <QString>

#include <optional>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace VelmarSSHAskPass {

enum class AskPassMode { confirm, secret, message };

// From SSH_ASKPASS_PROMPT: "confirm", "none", anything else a secret.
AskPassMode modeFrom(const char* prompt);
// From VX_SSH_LANGUAGE: German when it begins with "de" in any letter case.
bool germanFrom(const char* language);

// The prompt as shown: 1 to 8,192 UTF-8 bytes, control and format
// characters removed but tabs and line feeds kept, and not blank.
std::optional<QString> displayedPrompt(const std::string& argument);

// What the program writes and its exit status.
struct AskPassAnswer {
    int status = 1;
    std::string output;
    bool operator==(const AskPassAnswer&) const = default;
};

class AskPassDialog : public QDialog {
public:
    AskPassDialog(AskPassMode mode, bool german, const QString& prompt);

    AskPassMode mode() const { return mode_; }
    QPushButton* firstButton() const { return first_; }
    QPushButton* cancelButton() const { return cancel_; }  // none in message mode
    QPlainTextEdit* promptView() const { return prompt_; }
    QLineEdit* secretField() const { return secret_; }  // secret mode only

    // Shows the dialog in front and runs it; the field is cleared before
    // the answer is handed back.
    AskPassAnswer run();
    // The answer for how the dialog ended (after exec or a test's click).
    AskPassAnswer answer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    AskPassMode mode_;
    bool german_;
    QPushButton* first_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPlainTextEdit* prompt_ = nullptr;
    QLineEdit* secret_ = nullptr;
    bool windowClosed_ = false;
};

}  // namespace VelmarSSHAskPass
