#pragma once
// The switch, the segmented row and the disclosure group every settings
// page is built from. Like the other shared controls they look nothing up:
// the caller passes every text already in the interface language.
#include <QAbstractButton>
#include <QCheckBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

class QLabel;

namespace Velmarix {

// The Mac text styles in pixels, one table for every page.
enum class TextStyle { largeTitle, title, title2, headline, body, callout, caption };
QFont textStyleFont(TextStyle style);

// A key cap: the text in 12 px medium monospaced type on white at 7 % in a
// small rounded rectangle.
QLabel* keyCap(const QString& text, QWidget* parent = nullptr);

// A toggle drawn as a switch: a rounded track, accent while on, with a
// white knob. It is a QCheckBox underneath, so keyboard toggling (Space),
// focus and accessibility behave as a check box does. With an empty title
// only the switch is drawn; `setAccessibleName` then names it.
class SwitchToggle : public QCheckBox {
public:
    explicit SwitchToggle(const QString& title = {}, bool on = false, std::function<void(bool)> changed = {},
                          QWidget* parent = nullptr);
    // Sets the state without calling `changed` (the model moved, not the user).
    void setOn(bool on);
    bool isOn() const { return isChecked(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QRect trackRect() const;
    std::function<void(bool)> changed_;
};

// A row of segments of which one is chosen. Clicking a segment hands its
// value to `select`; the row does not move its own selection, so a caller
// that refuses a choice keeps the old one shown. The label is hidden and
// kept as the accessible name.
class SettingsSegmentedControl : public QWidget {
public:
    using Items = std::vector<std::pair<QString, QString>>;  // value, title
    SettingsSegmentedControl(Items items, QString selection, std::function<void(const QString&)> select,
                             const QString& accessibleLabel = {}, QWidget* parent = nullptr);
    void setSelection(const QString& selection);
    const QString& selection() const { return selection_; }
    // Segment titles change with the interface language; values stay.
    void setTitles(const std::vector<QString>& titles);
    const std::vector<QToolButton*>& segments() const { return segments_; }
    QToolButton* segment(const QString& value) const;

protected:
    void changeEvent(QEvent*) override;

private:
    void restyle();
    Items items_;
    QString selection_;
    std::function<void(const QString&)> select_;
    std::vector<QToolButton*> segments_;
};

// A titled group that opens and closes its content under a chevron. It
// starts collapsed; its expansion is its own state and is stored nowhere.
class DisclosureChevron : public QWidget {
public:
    explicit DisclosureChevron(const QString& title, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return contentLayout_; }
    QWidget* content() const { return content_; }
    QAbstractButton* header() const { return header_; }
    void setTitle(const QString& title);
    void setTitleFont(const QFont& font);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // Called after each change of the expansion.
    std::function<void(bool)> expansionChanged;

private:
    void relabel();
    QToolButton* header_;
    QWidget* content_;
    QVBoxLayout* contentLayout_;
    QString title_;
    bool expanded_ = false;
};

}  // namespace Velmarix
