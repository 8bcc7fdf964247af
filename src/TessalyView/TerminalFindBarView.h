#pragma once
// The view's own find bar: a search field, previous and next, three option
// check boxes and a close button, floating in the view's top-right corner.
#include <QWidget>

#include <functional>
#include <string>

#include "Tessaly/screen/SearchOptions.h"

class QCheckBox;
class QLineEdit;
class QToolButton;

namespace TessalyView {

class TerminalFindBarView : public QWidget {
public:
    explicit TerminalFindBarView(QWidget* parent = nullptr);

    std::function<void(const std::string&)> onSearchChanged;
    std::function<void()> onFindNext;
    std::function<void()> onFindPrevious;
    std::function<void()> onClose;
    std::function<void(const Tessaly::SearchOptions&)> onOptionsChanged;

    QLineEdit* searchField = nullptr;
    QToolButton* previousButton = nullptr;
    QToolButton* nextButton = nullptr;
    QToolButton* closeButton = nullptr;
    QCheckBox* caseSensitiveButton = nullptr;
    QCheckBox* regexButton = nullptr;
    QCheckBox* wholeWordButton = nullptr;

    Tessaly::SearchOptions options() const;
    // Return (with Shift: previous) and Escape in the field.
    void searchFieldAction(bool shift);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace TessalyView
