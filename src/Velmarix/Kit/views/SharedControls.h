#pragma once
// The small controls every settings page, dialog and setup screen is built
// from. They look nothing up and call no model: the caller passes every
// text already in the interface language and owns every bound value.
#include <QAbstractButton>
#include <QFrame>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QPainter;
class QRectF;

class QComboBox;
class QProgressBar;
class QPushButton;

namespace Velmarix {

// The small busy bar beside a sheet's buttons, hidden until the caller shows it.
QProgressBar* smallSpinner(QWidget* parent);
// Fills the widget's background with `colour`.
void fillBackground(QWidget* widget, const QColor& colour);
// The one-point line between the parts of a pane.
QFrame* dividerLine(QWidget* parent);
// The rounded card of a choice in a list, outlined in the accent colour
// while it is the selected one.
void paintChoiceCard(QPainter& painter, const QRectF& bounds, bool selected);
// A sheet's main action on the accent colour, dimmed while disabled. Return
// never presses it by itself: sheets route Return through their keyboard.
QPushButton* accentButton(const QString& title, QWidget* parent);
// A picker of outside names (applets, branches, catalog categories) takes
// its width from its row, not from its longest item: a name of any length
// widens no sheet.
void fitNamesToRow(QComboBox* picker);

// The emphasised action: title and an arrow on the accent colour. Drawn at
// half opacity while its caller keeps it disabled.
class PrimaryButton : public QAbstractButton {
public:
    PrimaryButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// A further action: the title alone on the card colour with a faint outline.
class SecondaryButton : public QAbstractButton {
public:
    SecondaryButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// A row of text tabs; clicking one hands its value to `select`. A row wider
// than the strip scrolls sideways without a visible scroll bar.
class SettingsTabs : public QWidget {
public:
    using Items = std::vector<std::pair<QString, QString>>;  // value, title
    SettingsTabs(Items items, QString selection, std::function<void(const QString&)> select,
                 QWidget* parent = nullptr);
    void setSelection(const QString& selection);
    const QString& selection() const { return selection_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void restyle();
    Items items_;
    QString selection_;
    std::function<void(const QString&)> select_;
    std::vector<QAbstractButton*> tabs_;
    QScrollArea* scroll_;
    QWidget* row_;
};

// A titled group on the card colour; the caller fills contentLayout().
class SettingsCard : public QFrame {
public:
    explicit SettingsCard(const QString& title = {}, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* layout_;
};

// The scrolling body of a settings page: one leading-aligned column.
class SettingsContent : public QScrollArea {
public:
    explicit SettingsContent(QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return layout_; }

private:
    QVBoxLayout* layout_;
};

// The filter field of a settings list; every keystroke goes to `changed`.
// The clear button's label follows `languageCode` ("de" German).
class SettingsSearchField : public QFrame {
public:
    SettingsSearchField(const QString& title, const QString& text, const QString& languageCode,
                        std::function<void(const QString&)> changed, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QAbstractButton* clearButton() const { return clear_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLineEdit* field_;
    QAbstractButton* clear_;
};

// What a list shows when nothing is left to show.
class SettingsEmptyState : public QWidget {
public:
    SettingsEmptyState(const QString& title, const QString& message, const QString& icon = QStringLiteral("tray"),
                       QWidget* parent = nullptr);
    // New wording, after a language switch.
    void setTexts(const QString& title, const QString& message);

private:
    QLabel* heading_ = nullptr;
    QLabel* body_ = nullptr;
};

// A rounded panel filled with `fill` and outlined with `outline` (none when
// invalid); the shape behind cards and rows.
class RoundedPanel : public QFrame {
public:
    RoundedPanel(double radius, QColor fill, QColor outline = QColor(), QWidget* parent = nullptr);
    void setOutline(const QColor& outline);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double radius_;
    QColor fill_;
    QColor outline_;
};

}  // namespace Velmarix
