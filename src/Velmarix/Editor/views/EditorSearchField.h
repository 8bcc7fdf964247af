#pragma once
// The quick file search's text field: frameless, 17 points, every keystroke
// handed to the caller at once. It takes the keyboard one turn after it is
// shown, so the window has finished laying out the overlay around it. Keys
// with Super or Ctrl held are commands, never typed text.
#include <QLineEdit>

#include <functional>
#include <string>

namespace Velmarix {

class EditorSearchField : public QLineEdit {
public:
    EditorSearchField(std::function<void(const std::string&)> edited, QWidget* parent = nullptr);

    // From the caller's side: an equal text leaves the caret and selection alone.
    void setBoundText(const std::string& text);
    void setPlaceholder(const QString& placeholder);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void(const std::string&)> edited_;
};

}  // namespace Velmarix
