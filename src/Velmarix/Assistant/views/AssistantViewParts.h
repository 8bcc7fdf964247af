#pragma once
// What the sections of the conversation screen share: their English and
// German texts in one table, tooltips that never turn into rich text, the
// painted card, the disclosure row, the reduce-motion setting and the
// working indicator.
#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "Velmarix/Kit/views/OutsideText.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"

class QLabel;
class QVBoxLayout;

namespace Velmarix {

class SymbolView;

// Every text of the screen that exists in both languages: key → (English, German).
const std::map<std::string_view, std::pair<const char*, const char*>>& assistantTexts();
QString assistantText(std::string_view key, bool german);

// Tooltips and button labels of outside text go through the kit's
// OutsideText.h (plainTip, setPlainTip, buttonText).

// A rounded rectangle with a fill and an inner 1-point border.
// A filled round dot of one colour (status and team marks).
class AssistantDot : public QWidget {
public:
    explicit AssistantDot(int size, QColor color = {}, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(QColor color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

class AssistantCardFrame : public QWidget {
public:
    AssistantCardFrame(QColor fill, QColor border, double radius, QWidget* parent = nullptr);
    QColor fill() const { return fill_; }
    QColor border() const { return border_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_;
    QColor border_;
    double radius_;
};

// A flat toggle with a chevron, a symbol and a title above a content
// widget that shows only while expanded.
class AssistantDisclosure : public AssistantCardFrame {
public:
    AssistantDisclosure(const QString& symbolName, const QString& title, const QFont& font, const QColor& color,
                        bool expanded, QWidget* parent = nullptr);
    void setContent(QWidget* content, int spacing);
    QAbstractButton* toggle() const { return toggle_; }
    QWidget* content() const { return content_; }
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    std::function<void(bool)> onToggled;

private:
    QAbstractButton* toggle_ = nullptr;
    SymbolView* chevron_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    bool expanded_;
};

// The system's reduce-motion setting.
class AssistantMotionSetting {
public:
    virtual ~AssistantMotionSetting() = default;
    virtual bool reduceMotion() const = 0;
    VelmarPlatform::Signal<bool> changed;
};

// GNOME's "enable-animations" where its schema is installed; elsewhere
// motion is never reduced.
std::shared_ptr<AssistantMotionSetting> systemMotionSetting();

// A setting that tests set.
class FixedMotionSetting : public AssistantMotionSetting {
public:
    explicit FixedMotionSetting(bool reduce = false) : reduce_(reduce) {}
    bool reduceMotion() const override { return reduce_; }
    void set(bool reduce) {
        reduce_ = reduce;
        changed.emit(reduce);
    }

private:
    bool reduce_;
};

// Three dots lit one after another by the wall clock, and a label.
class AssistantWorkingIndicator : public QWidget {
public:
    static constexpr double interval = 0.35;

    AssistantWorkingIndicator(const QString& label, double fontSize, VelmarPlatform::Executor& main,
                              std::shared_ptr<AssistantMotionSetting> motion, VelmarPlatform::WallClock clock = {},
                              QWidget* parent = nullptr);
    ~AssistantWorkingIndicator() override;

    // Which dot is lit at `seconds` since 1970.
    static int phase(double unixSeconds);
    // The opacity of each dot as last drawn.
    std::array<double, 3> opacities() const;
    QLabel* label() const { return label_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    class Dots;
    void tick();
    void schedule();
    void redraw();

    VelmarPlatform::Executor& main_;
    std::shared_ptr<AssistantMotionSetting> motion_;
    VelmarPlatform::WallClock clock_;
    Dots* dots_ = nullptr;
    QLabel* label_ = nullptr;
    VelmarPlatform::ExecutorHandle tick_ = 0;
    VelmarPlatform::Connection motionChanged_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Velmarix
