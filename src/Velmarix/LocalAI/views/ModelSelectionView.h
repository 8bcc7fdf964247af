#pragma once
// The model step of the local AI setup: the models the selected engine
// holds, the online catalogue with its search, the download cards, and the
// removal of installed models. Rows are kept per model id and cards per card
// id and updated in place, so typing keeps the search field's focus and a
// progress report redraws only its card.
#include <QAbstractButton>
#include <QFrame>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/LocalAI/LMStudioLauncher.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace Velmarix {

class SettingsContent;
class SettingsSearchField;

// What the model views reach outside the application.
struct LocalAIViewServices {
    // Opens a web page; the default takes https addresses only.
    std::function<bool(const std::string& url)> openURL;
    std::shared_ptr<LMStudioLauncher> lmStudio;
    // The system locale for sizes and percentages.
    std::function<QLocale()> locale;

    bool open(const std::string& url) const;
    QLocale currentLocale() const { return locale ? locale() : QLocale::system(); }
    const LMStudioLauncher& launcher() const;
};

// The thin bar of a card: the fraction filled, or with none a segment that
// sweeps across every 1.6 s on the executor's monotonic clock, ticking every
// 0.05 s while it is visible (all bars share the clock, so they move in step).
class DownloadCardProgress : public QWidget {
public:
    DownloadCardProgress(VelmarPlatform::Executor& clock, QWidget* parent = nullptr);
    ~DownloadCardProgress() override;
    void setFraction(std::optional<double> fraction);
    const std::optional<double>& fraction() const { return fraction_; }
    bool ticking() const { return tick_ != 0; }
    // The leading edge of the indeterminate segment at `seconds`, for width `width`.
    static double segmentOffset(double seconds, double width);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void schedule();
    void stop();
    VelmarPlatform::Executor& clock_;
    std::optional<double> fraction_;
    VelmarPlatform::ExecutorHandle tick_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class DownloadCardView : public QFrame {
public:
    DownloadCardView(VelmarOnboarding::OnboardingModel& model, QWidget* parent = nullptr);
    void apply(const VelmarLocalAI::ModelDownloadCard& card, const QLocale& locale);
    const std::optional<VelmarLocalAI::ModelDownloadCard>& card() const { return card_; }

    QLabel* icon() const { return icon_; }
    QLabel* name() const { return name_; }
    QLabel* status() const { return status_; }
    QLabel* percentage() const { return percentage_; }
    QAbstractButton* retry() const { return retry_; }
    QAbstractButton* cancel() const { return cancel_; }
    DownloadCardProgress* bar() const { return bar_; }
    // How often the card was drawn anew (for tests and the bench).
    int applications() const { return applications_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    VelmarOnboarding::OnboardingModel& model_;
    std::optional<VelmarLocalAI::ModelDownloadCard> card_;
    QLabel* icon_;
    QLabel* name_;
    QLabel* status_;
    QLabel* percentage_;
    QToolButton* retry_;
    QToolButton* cancel_;
    DownloadCardProgress* bar_;
    int applications_ = 0;
};

class ModelSelectionView;

// One model of the installed list or of the catalogue.
class ModelRow : public QFrame {
public:
    struct Facts {
        VelmarLocalAI::CatalogModel model;
        bool selected = false;
        bool removing = false;
        bool lmStudio = false;
        std::string fitKey;
        std::string language;
        std::string locale;
        bool operator==(const Facts&) const = default;
    };

    ModelRow(ModelSelectionView& view, QWidget* parent = nullptr);
    void apply(const Facts& facts);
    const Facts& facts() const { return facts_; }

    QAbstractButton* mark() const;
    QLabel* name() const { return name_; }
    QLabel* format() const { return format_; }
    QLabel* fit() const { return fit_; }
    QLabel* badge() const { return badge_; }
    QLabel* downloads() const { return downloads_; }
    QProgressBar* removingIndicator() const { return removing_; }
    QAbstractButton* trash() const;
    QAbstractButton* lmStudioButton() const;
    QAbstractButton* downloadButton() const;
    QAbstractButton* link() const;
    int applications() const { return applications_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ModelSelectionView& view_;
    Facts facts_;
    bool applied_ = false;
    QToolButton* mark_;
    QLabel* name_;
    QLabel* format_;
    QLabel* fit_;
    QLabel* badge_;
    QLabel* downloads_;
    QProgressBar* removing_;
    QToolButton* trash_;
    QToolButton* lmStudio_;
    QToolButton* download_;
    QToolButton* link_;
    int applications_ = 0;
};

class ModelSelectionView : public QWidget {
public:
    using Services = LocalAIViewServices;

    ModelSelectionView(VelmarOnboarding::OnboardingModel& model, bool settingsLayout, Services services = {},
                       QWidget* parent = nullptr);
    ~ModelSelectionView() override;

    VelmarOnboarding::OnboardingModel& model() const { return model_; }
    const Services& services() const { return services_; }
    bool settingsLayout() const { return settingsLayout_; }

    // View state.
    bool catalog() const { return catalog_; }
    void setCatalog(bool catalog);
    bool showAll() const { return showAll_; }
    const std::optional<VelmarLocalAI::CatalogModel>& pendingRemoval() const { return pendingRemoval_; }
    const std::string& removalEngine() const { return removalEngine_; }

    // What a row's buttons do.
    void requestRemoval(const VelmarLocalAI::CatalogModel& model);
    void download(const VelmarLocalAI::CatalogModel& model);
    void openLMStudio();

    // The parts, for tests and the bench.
    SettingsSearchField* searchField() const { return search_; }
    QCheckBox* largeModelsToggle() const { return large_; }
    QAbstractButton* refreshButton() const { return refresh_; }
    QAbstractButton* moreButton() const { return more_; }
    QLabel* engineLabel() const { return engineLabel_; }
    QLabel* catalogueHeading() const { return heading_; }
    QLabel* installedNotice() const { return installedNotice_; }
    QProgressBar* installedSpinner() const { return installedSpinner_; }
    QLabel* catalogueNotice() const { return catalogueNotice_; }
    QProgressBar* catalogueSpinner() const { return catalogueSpinner_; }
    QAbstractButton* installedSegment() const { return installedSegment_; }
    QAbstractButton* catalogueSegment() const { return catalogueSegment_; }
    QWidget* segments() const { return segments_; }
    ModelRow* installedRow(const std::string& id) const;
    ModelRow* catalogueRow(const std::string& id) const;
    std::vector<std::string> catalogueRowIDs() const;
    std::vector<std::string> installedRowIDs() const;
    DownloadCardView* card(const std::string& key) const;
    std::vector<std::string> cardKeys() const;
    QMessageBox* alert() const { return alert_; }

private:
    void buildWizardLayout(QVBoxLayout* column);
    void buildSettingsLayout(QVBoxLayout* column);
    QWidget* buildInstalledSection();
    QWidget* buildSearchSection();
    QWidget* buildResultsSection();
    void refreshInstalled();
    void refreshCards();
    void refreshCatalogue();
    void refreshHeader();
    void syncRows(QVBoxLayout* layout, std::map<std::string, ModelRow*>& rows, const std::vector<VelmarLocalAI::CatalogModel>& models);
    ModelRow::Facts factsOf(const VelmarLocalAI::CatalogModel& model) const;
    void presentRemovalConfirmation();
    void presentRemovalError();

    VelmarOnboarding::OnboardingModel& model_;
    bool settingsLayout_;
    Services services_;
    bool catalog_ = false;
    bool showAll_ = false;
    std::optional<VelmarLocalAI::CatalogModel> pendingRemoval_;
    std::string removalEngine_;

    SettingsSearchField* search_ = nullptr;
    QCheckBox* large_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QToolButton* more_ = nullptr;
    QLabel* engineLabel_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* installedHeader_ = nullptr;
    QLabel* installedNotice_ = nullptr;
    QProgressBar* installedSpinner_ = nullptr;
    QLabel* catalogueNotice_ = nullptr;
    QProgressBar* catalogueSpinner_ = nullptr;
    QVBoxLayout* cardsLayout_ = nullptr;
    QVBoxLayout* installedLayout_ = nullptr;
    QVBoxLayout* catalogueLayout_ = nullptr;
    QWidget* searchSection_ = nullptr;
    QWidget* segments_ = nullptr;
    QPushButton* installedSegment_ = nullptr;
    QPushButton* catalogueSegment_ = nullptr;
    QButtonGroup* segmentGroup_ = nullptr;
    SettingsContent* installedContent_ = nullptr;
    SettingsContent* catalogueContent_ = nullptr;
    std::map<std::string, ModelRow*> installedRows_;
    std::map<std::string, ModelRow*> catalogueRows_;
    std::map<std::string, DownloadCardView*> cards_;
    std::set<std::string> cardKeysShown_;
    QPointer<QMessageBox> alert_;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
