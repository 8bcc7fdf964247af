#pragma once
// The control that picks a project's colour: a row with the swatch and its
// code that opens a panel of twelve presets, hue, saturation and brightness
// sliders and a hexadecimal entry. It edits a colour its owner holds.
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QSlider;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class ProjectColorField : public QWidget {
public:
    struct Selection {
        std::function<QColor()> get;
        std::function<void(const QColor&)> set;
    };
    static const std::array<const char*, 12>& presets();

    ProjectColorField(const VelmarOnboarding::OnboardingModel& setup, Selection selection, QWidget* parent = nullptr);

    // The selection as six upper-case digits.
    std::string currentHex() const;
    // The entry reduced to six hexadecimal digits (case kept), or none.
    static std::optional<std::string> validHex(const std::string& text);

    bool expanded() const { return expanded_; }
    void toggle();
    void choosePreset(const std::string& hex);
    // Slider values 0 … 1.
    void setHue(double value);
    void setSaturation(double value);
    void setBrightness(double value);
    void setHexText(const std::string& text);
    double hue() const { return hue_; }
    double saturation() const { return saturation_; }
    double brightness() const { return brightness_; }
    const std::string& hexText() const { return hex_; }
    QWidget* panel() const { return panel_; }
    QLineEdit* entry() const { return entry_; }
    QLabel* invalidLabel() const { return invalid_; }
    // Presets that show the check mark.
    std::vector<std::string> checkedPresets() const;

private:
    void synchronizeComponents();
    void fromSliders();
    void refresh();

    const VelmarOnboarding::OnboardingModel& setup_;
    Selection selection_;
    bool expanded_ = false;
    double hue_ = 0, saturation_ = 0, brightness_ = 0;
    std::string hex_;
    QAbstractButton* toggle_;
    QWidget* panel_;
    std::vector<QAbstractButton*> presetButtons_;
    std::array<QSlider*, 3> sliders_{};
    QLineEdit* entry_;
    QLabel* invalid_;
    QWidget* preview_;
    bool updating_ = false;
};

}  // namespace Velmarix
