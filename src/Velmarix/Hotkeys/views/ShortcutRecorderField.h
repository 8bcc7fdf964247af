#pragma once
// The capture area of a hotkey row. While its recording is armed it holds
// an application-wide event filter, installed last so it runs before the
// main window's routing and the menu bars' own filters: the keys of its
// window reach the recorder and nothing else (no menu shortcut, no
// QShortcut, no Super+Q, no Alt menu navigation). It never grabs the
// keyboard; keys the desktop keeps never arrive, and the focus they take
// away cancels.
#include <QString>
#include <QWidget>

#include "Velmarix/Hotkeys/ShortcutRecorder.h"

namespace Velmarix {

class HotkeyStore;

class ShortcutRecorderField : public QWidget, private ShortcutRecorderHost {
public:
    ShortcutRecorderField(HotkeyStore& store, const QString& prompt, QWidget* parent = nullptr);
    ~ShortcutRecorderField() override;

    ShortcutRecorder& recorder() { return recorder_; }
    // The text drawn over the area: the hint, or the held modifiers.
    void setDisplayText(const QString& text);
    const QString& displayText() const { return text_; }
    QSize sizeHint() const override { return {240, 42}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    bool windowActive() const override;
    bool hasFocus() const override;
    bool visible() const override;
    bool takeFocus() override;

    void mount();
    // Drops the filter once the recorder has stopped.
    void settle();

    ShortcutRecorder recorder_;
    QString text_;
    bool filtering_ = false;
};

}  // namespace Velmarix
