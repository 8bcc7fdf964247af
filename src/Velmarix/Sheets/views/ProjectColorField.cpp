/*
 * Edits a colour that its owner holds, reached only through the get and set callbacks. A preset
 * click, a slider move or valid typed digits write the colour through the setter, bring the cached
 * hue, saturation, brightness and entry text into line, and end in refresh(), which pushes that
 * state back into the widgets. The colour is read back right after it is written, so the setter
 * has to store it before it returns. The cached values may be stale while the panel is closed;
 * toggle() reloads them on opening.
 */
#include "Velmarix/Sheets/views/ProjectColorField.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarRuntime/CommandRunner.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/ColorText.h"
#include "Velmarix/Kit/views/ProjectColor.h"

namespace Velmarix {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// A swatch button: a rounded rectangle of the colour, checked when it is the selection.
class Swatch : public QAbstractButton {
public:
    // Both callbacks run at paint time, so a swatch caches no colour or check state and needs an
    // update() whenever the selection changes.
    Swatch(std::function<QColor()> color, std::function<bool()> checked, QWidget* parent)
        : QAbstractButton(parent), color_(std::move(color)), checked_(std::move(checked)) {
        setMinimumSize(10, 28);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_());
        p.drawRoundedRect(QRectF(rect()), 7, 7);
        // The preview passes an empty callback, and calling an empty std::function throws, so it
        // is tested first.
        if (checked_ && checked_()) {
            p.setPen(Qt::white);
            p.setFont(systemFont(11, QFont::Bold));
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("✓"));
        }
    }

private:
    std::function<QColor()> color_;
    std::function<bool()> checked_;
};

}  // namespace

// The values are upper case without a "#" because they are compared as plain text with
// currentHex(); a lower-case value would never show its check mark.
const std::array<const char*, 12>& ProjectColorField::presets() {
    static const std::array<const char*, 12> values{"3DD6C9", "38BDF8", "537BF0", "8B5CF6", "C45CE8", "EC6BA7",
                                                    "E5371F", "E4502A", "F3A642", "E6CF58", "7EC866", "A6ACB8"};
    return values;
}

// Drops every "#", wherever it stands, after trimming the ends. "#3dd6c9" gives "3dd6c9", while
// "#fff" leaves three digits and "3DD 6C9" keeps its inner space, so both give none.
std::optional<std::string> ProjectColorField::validHex(const std::string& text) {
    std::string digits;
    for (char c : VelmarRuntime::trimWhitespaceAndNewlines(text))
        if (c != '#') digits.push_back(c);
    if (digits.size() != 6) return std::nullopt;
    // The cast matters for non-ASCII text: a negative char passed to isxdigit is undefined
    // behaviour.
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return digits;
}

// The model is kept by reference and must outlive the widget. The getter already has to work here,
// because the final refresh() calls it.
ProjectColorField::ProjectColorField(const VelmarOnboarding::OnboardingModel& setup, Selection selection, QWidget* parent)
    : QWidget(parent), setup_(setup), selection_(std::move(selection)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* top = new QHBoxLayout;
    top->addWidget(plainLabel(q(setup_.text("projects.color")), systemFont(13), Palette::primaryText(), this));
    top->addStretch(1);
    auto* toggle = new QToolButton(this);
    toggle->setAutoRaise(true);
    toggle->setAccessibleName(q(setup_.text("color.edit")));
    toggle->setObjectName("colorToggle");
    toggle_ = toggle;
    // The local button hides the method of the same name, hence the explicit this.
    connect(toggle, &QToolButton::clicked, this, [this] { this->toggle(); });
    top->addWidget(toggle);
    column->addLayout(top);

    panel_ = new QWidget(this);
    panel_->setObjectName("colorPanel");
    auto* panelColumn = new QVBoxLayout(panel_);
    panelColumn->setContentsMargins(14, 14, 14, 14);
    panelColumn->setSpacing(14);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    for (std::size_t i = 0; i < presets().size(); ++i) {
        const std::string value = presets()[i];
        auto* swatch = new Swatch([value] { return projectColor(value); }, [this, value] { return currentHex() == value; }, panel_);
        swatch->setAccessibleName(q("#" + value));
        connect(swatch, &QAbstractButton::clicked, this, [this, value] { choosePreset(value); });
        presetButtons_.push_back(swatch);
        // Six swatches to a row: index 7 lands in row 1, column 1.
        grid->addWidget(swatch, int(i / 6), int(i % 6));
    }
    panelColumn->addLayout(grid);
    const char* keys[3] = {"color.hue", "color.saturation", "color.brightness"};
    for (int i = 0; i < 3; ++i) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        auto* label = plainLabel(q(setup_.text(keys[i])), systemFont(11), Palette::secondaryText(), panel_);
        label->setFixedWidth(75);
        line->addWidget(label);
        auto* slider = new QSlider(Qt::Horizontal, panel_);
        slider->setRange(0, 1000);
        slider->setAccessibleName(q(setup_.text(keys[i])));
        connect(slider, &QSlider::valueChanged, this, [this, i](int v) {
            // valueChanged also fires when refresh() moves a slider. Without this guard the value
            // rounded to thousandths would be written back as if the user had dragged it.
            if (updating_) return;
            const double value = v / 1000.0;
            if (i == 0) setHue(value);
            else if (i == 1) setSaturation(value);
            else setBrightness(value);
        });
        sliders_[static_cast<std::size_t>(i)] = slider;
        line->addWidget(slider, 1);
        panelColumn->addLayout(line);
    }
    auto* code = new QHBoxLayout;
    code->setSpacing(12);
    code->addWidget(plainLabel(QStringLiteral("HEX"), systemFont(10, QFont::DemiBold), Palette::secondaryText(), panel_));
    entry_ = new QLineEdit(panel_);
    entry_->setPlaceholderText(QStringLiteral("3DD6C9"));
    entry_->setFont(monospacedFont(12));
    entry_->setAccessibleName(q(setup_.text("color.hex")));
    // textEdited fires for typing only, so the setText in refresh() does not come back here.
    connect(entry_, &QLineEdit::textEdited, this, [this](const QString& t) { setHexText(t.toStdString()); });
    code->addWidget(entry_, 1);
    preview_ = new Swatch([this] { return selection_.get(); }, {}, panel_);
    preview_->setFixedSize(38, 30);
    code->addWidget(preview_);
    panelColumn->addLayout(code);
    invalid_ = plainLabel(q(setup_.text("color.invalid")), systemFont(11), QColor(255, 159, 10), panel_);
    panelColumn->addWidget(invalid_);
    column->addWidget(panel_);
    refresh();
}

std::string ProjectColorField::currentHex() const { return projectHex(selection_.get()); }

std::vector<std::string> ProjectColorField::checkedPresets() const {
    std::vector<std::string> out;
    for (const auto* value : presets())
        if (currentHex() == value) out.emplace_back(value);
    return out;
}

// Qt reports a hue of -1 for colours without one, such as white or black; that becomes 0 so the
// slider stays in range.
void ProjectColorField::synchronizeComponents() {
    const QColor c = selection_.get().toRgb();
    float h, s, v, a;
    c.getHsvF(&h, &s, &v, &a);
    hue_ = h < 0 ? 0 : h;
    saturation_ = s;
    brightness_ = v;
}

// Only opening reloads the cached values, which picks up a colour the owner changed meanwhile and
// replaces unfinished text left in the entry.
void ProjectColorField::toggle() {
    if (!expanded_) {
        synchronizeComponents();
        hex_ = currentHex();
    }
    expanded_ = !expanded_;
    refresh();
}

void ProjectColorField::choosePreset(const std::string& hex) {
    selection_.set(projectColor(hex));
    synchronizeComponents();
    hex_ = currentHex();
    refresh();
}

// Leaves the components as the sliders set them instead of deriving them from the colour. At
// brightness 0 the colour is plain black, and reading it back would lose the hue and saturation.
void ProjectColorField::fromSliders() {
    selection_.set(QColor::fromHsvF(float(hue_), float(saturation_), float(brightness_)));
    hex_ = currentHex();
    refresh();
}

void ProjectColorField::setHue(double value) {
    // QColor::fromHsvF accepts only 0 to 1, so 1.2 becomes 1.0 and the slider shows 1000.
    hue_ = std::clamp(value, 0.0, 1.0);
    fromSliders();
}
void ProjectColorField::setSaturation(double value) {
    saturation_ = std::clamp(value, 0.0, 1.0);
    fromSliders();
}
void ProjectColorField::setBrightness(double value) {
    brightness_ = std::clamp(value, 0.0, 1.0);
    fromSliders();
}

// Keeps the text exactly as typed, even when it is incomplete; the colour then stays at its last
// valid value.
void ProjectColorField::setHexText(const std::string& text) {
    hex_ = text;
    if (auto valid = validHex(text)) {
        std::string upper = *valid;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Text that names the current colour must not resynchronize, or a hue kept for a grey or
        // black would be reset to 0.
        if (upper != currentHex()) {
            selection_.set(projectColor(upper));
            synchronizeComponents();
        }
    }
    refresh();
}

void ProjectColorField::refresh() {
    // Mutes the slider handlers until every widget has its new value.
    updating_ = true;
    toggle_->setText(QStringLiteral("■ #") + q(currentHex()) + (expanded_ ? QStringLiteral(" ⌃") : QStringLiteral(" ⌄")));
    QPalette palette = toggle_->palette();
    palette.setColor(QPalette::ButtonText, selection_.get());
    toggle_->setPalette(palette);
    panel_->setVisible(expanded_);
    const double values[3] = {hue_, saturation_, brightness_};
    for (int i = 0; i < 3; ++i) sliders_[static_cast<std::size_t>(i)]->setValue(int(std::lround(values[i] * 1000)));
    // Rewriting equal text would throw the cursor to the end while the user types.
    if (entry_->text().toStdString() != hex_) entry_->setText(q(hex_));
    const bool valid = validHex(hex_).has_value();
    entry_->setStyleSheet(valid ? "QLineEdit { border: 1px solid rgba(255,255,255,26); border-radius: 6px; padding: 8px; }"
                                : "QLineEdit { border: 1px solid orange; border-radius: 6px; padding: 8px; }");
    // Before the first opening the text is still empty and so invalid; the second condition keeps
    // the warning hidden then.
    invalid_->setVisible(!valid && expanded_);
    for (auto* b : presetButtons_) b->update();
    preview_->update();
    updating_ = false;
}

}  // namespace Velmarix
