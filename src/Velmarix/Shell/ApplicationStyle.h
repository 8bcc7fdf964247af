#pragma once
// The application's look: Fusion on the dark palette, for every window.
#include <QProxyStyle>

class QApplication;

namespace Velmarix {

// Fusion, except that no menu bar takes the keyboard when Alt is pressed
// and released alone (Fusion's way on X11): a lone Alt is only a modifier
// change, as Option is on the Mac, so the keys after it still reach the
// pane or the field that has the focus, and Return opens no menu unasked.
class ApplicationStyle : public QProxyStyle {
public:
    ApplicationStyle();
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

// The style and the dark palette, set once when the application starts.
void applyApplicationLook(QApplication& application);

}  // namespace Velmarix
