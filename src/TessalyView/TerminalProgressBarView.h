#pragma once
// A thin bar along the top edge of the terminal view showing a program's
// progress report: determinate (filling from the left), or indeterminate
// (a quarter-width bar sliding to and fro); accent colour, red for errors,
// orange for a paused task. Animations run on the view's executor.
#include <QColor>
#include <QWidget>

#include <memory>
#include <optional>

#include "Tessaly/ProgressReport.h"
#include "VelmarPlatform/Executor.h"

namespace TessalyView {

class TerminalProgressBarView : public QWidget {
public:
    TerminalProgressBarView(VelmarPlatform::Executor& executor, QWidget* parent);
    ~TerminalProgressBarView() override;

    static constexpr const char* indeterminateAnimationKey = "terminalProgressIndeterminate";
    static constexpr double barWidthRatio = 0.25;
    static constexpr double indeterminateDuration = 1.2;
    static constexpr double determinateDuration = 0.2;

    void apply(Tessaly::ProgressReportState state, std::optional<uint8_t> progress);
    Tessaly::ProgressReportState state() const { return state_; }
    std::optional<uint8_t> progress() const { return progress_; }

    QColor barColor() const { return colour_; }
    bool trackVisible() const { return trackVisible_; }
    bool isSliding() const { return sliding_; }
    // The bar's current extent along x, in points from the left edge.
    double barX() const;
    double barWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateDeterminate(uint8_t progress, bool animated);
    void updateIndeterminate();
    void tick();

    VelmarPlatform::Executor& executor_;
    Tessaly::ProgressReportState state_ = Tessaly::ProgressReportState::remove;
    std::optional<uint8_t> progress_;
    QColor colour_;
    bool trackVisible_ = false;
    bool sliding_ = false;
    double animationStart_ = 0;
    double widthFrom_ = 0, widthTo_ = 0;
    bool widthAnimating_ = false;
    bool ticking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace TessalyView
