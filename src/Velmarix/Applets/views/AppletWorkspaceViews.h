#pragma once
// The applets tab: the launcher's card grid with its search, the running
// applet's toolbar above its web view, and the applet logo. They read the
// workspace model and its runtime and keep no state of their own.
#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "VelmarApplets/AppletRegistry.h"
#include "VelmarPlatform/Signal.h"

namespace VelmarOnboarding {
class OnboardingModel;
}

class QAbstractScrollArea;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class QMessageBox;

namespace Velmarix {

class AppletRuntime;
class AppletWorkspaceModel;
class SettingsEmptyState;
class SettingsSearchField;
class TerminalToolButton;

// The logo file inside the package, or none when it cannot be resolved safely
// or is no regular file.
std::optional<std::filesystem::path> appletLogoURL(const VelmarApplets::AppletInstallation& installation);

// The logo square: the file's image scaled to fit, else the "app.dashed"
// symbol inset 7 points in the accent colour.
class AppletLogo : public QWidget {
public:
    AppletLogo(std::optional<std::filesystem::path> url, double size, QWidget* parent = nullptr);
    bool showsImage() const { return !image_.isNull(); }
    // Reads the file again, as a new logo would.
    void setURL(const std::optional<std::filesystem::path>& url);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
    double size_;
};

// Cards of 250 to 420 points in as many columns as fit, 18 points apart,
// all of one height, so every slot's place is known without its card. A
// card is made when its slot comes into the scroll area's view, or beside
// the card that has the focus so that Tab can reach it, and then kept.
class AppletCardGrid : public QWidget {
public:
    static constexpr int minimumCardWidth = 250;
    static constexpr int maximumCardWidth = 420;
    static constexpr int spacing = 18;
    // Makes the card of the slot at `index`, a child of the grid.
    using CardMaker = std::function<QWidget*(std::size_t index)>;

    AppletCardGrid(int cardHeight, CardMaker maker, QWidget* parent = nullptr);
    // One slot per entry, holding the card already made for it or null; the
    // cards made before that are not among them are deleted.
    void setSlots(std::vector<QWidget*> slots);
    std::size_t count() const { return slots_.size(); }
    // Null while the slot's card is not made.
    QWidget* cardAt(std::size_t index) const { return index < slots_.size() ? slots_[index] : nullptr; }
    // The cards made, in slot order.
    std::vector<QWidget*> cards() const;
    int cardHeight() const { return cardHeight_; }
    // The view whose visible part decides which cards are made.
    void followScrolling(QAbstractScrollArea* area);
    static int columns(int width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Columns {
        int count;
        int cardWidth;
        int left;
    };
    Columns columnsFor(int width) const;
    QRect slotRect(std::size_t index, const Columns& columns) const;
    void place();
    void fill();
    void make(std::size_t index);
    void placeInTabOrder(std::size_t index);

    int cardHeight_;
    CardMaker maker_;
    std::vector<QWidget*> slots_;
    QPointer<QWidget> viewport_;
    bool fillPosted_ = false;
};

class AppletCard : public QAbstractButton {
public:
    AppletCard(const VelmarApplets::AppletInstallation& installation, const AppletWorkspaceModel& model,
               QWidget* parent = nullptr);
    const VelmarCore::UUID& installationID() const { return shown_.id; }
    QString badge() const;
    // The height of every card: the description keeps the room of its
    // three lines, so no card's text changes its height.
    static int standardHeight(const AppletWorkspaceModel& model);
    // Whether the card shows this installation as it is: the same id, texts,
    // logo and source.
    bool shows(const VelmarApplets::AppletInstallation& installation) const;
    // Shows the installation in place; the card stays the same widget, so
    // this is safe from inside its own click.
    void setInstallation(const VelmarApplets::AppletInstallation& installation, const AppletWorkspaceModel& model);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    VelmarApplets::AppletInstallation shown_;
    AppletLogo* logo_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* description_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* badge_ = nullptr;
};

class AppletRunningView : public QWidget {
public:
    AppletRunningView(AppletWorkspaceModel& model, std::shared_ptr<AppletRuntime> runtime, QWidget* parent = nullptr);
    ~AppletRunningView() override;

    const std::shared_ptr<AppletRuntime>& runtime() const { return runtime_; }
    bool spinnerShown() const;
    bool forceCloseShown() const;
    bool backEnabled() const;
    bool errorShown() const;
    QString errorText() const;
    QString projectLabel() const;
    QPushButton* forceCloseButton() const { return forceClose_; }
    TerminalToolButton* backButton() const { return back_; }
    QWidget* webWidget() const { return web_.data(); }
    // The toolbar's wording, after a language switch.
    void relabel();

private:
    void update();

    AppletWorkspaceModel& model_;
    std::shared_ptr<AppletRuntime> runtime_;
    QLabel* name_ = nullptr;
    QLabel* project_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* forceClose_ = nullptr;
    TerminalToolButton* back_ = nullptr;
    QLabel* error_ = nullptr;
    QPointer<QWidget> web_;
    VelmarPlatform::Connection modelChanged_;
    VelmarPlatform::Connection runtimeChanged_;
};

class AppletWorkspaceView : public QWidget {
public:
    // Speaks the model's language as it is.
    explicit AppletWorkspaceView(AppletWorkspaceModel& model, QWidget* parent = nullptr);
    // Speaks `setup`'s language and follows its switches.
    AppletWorkspaceView(AppletWorkspaceModel& model, VelmarOnboarding::OnboardingModel& setup, QWidget* parent = nullptr);

    AppletWorkspaceModel& model() const { return model_; }
    // The launcher's parts; null while an applet runs.
    SettingsSearchField* searchField() const { return search_; }
    AppletCardGrid* grid() const { return grid_; }
    bool emptyStateShown() const;
    AppletRunningView* runningView() const { return running_; }
    bool headerStacked() const { return stacked_; }
    QMessageBox* errorAlert() const { return alert_.data(); }

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void update();
    void buildLauncher();
    void rebuildCards();
    QWidget* makeCard(std::size_t index);
    void arrangeHeader();
    void showError();
    void followLanguage();

    AppletWorkspaceModel& model_;
    QVBoxLayout* column_ = nullptr;
    QWidget* launcher_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* titles_ = nullptr;
    SettingsSearchField* search_ = nullptr;
    AppletCardGrid* grid_ = nullptr;
    SettingsEmptyState* empty_ = nullptr;
    AppletRunningView* running_ = nullptr;
    // The installations of the grid's slots.
    std::vector<VelmarApplets::AppletInstallation> entries_;
    bool stacked_ = false;
    QPointer<QMessageBox> alert_;
    VelmarPlatform::Connection changed_;
    VelmarOnboarding::OnboardingModel* setup_ = nullptr;
    VelmarPlatform::Connection language_;
};

}  // namespace Velmarix
