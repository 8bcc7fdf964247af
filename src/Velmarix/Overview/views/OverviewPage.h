#pragma once
// The overview page: the title with the project count and the search
// field, then the project cards in one grid (projects mode) or by named
// workspace (workspaces mode), or the page's waiting, empty, no-results and
// none-selected states. It reports every target's frame and every card's
// resources area to the workspace model for keyboard navigation, and
// scrolls the selection, or a workspace jumped to, into view.
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Workspace/views/MainWindowPageContext.h"
#include "Velmarix/Overview/views/OverviewControls.h"

class QLineEdit;
class QLabel;
class QScrollArea;
class QAbstractButton;

namespace Velmarix {

class BandedProjectOverviewQtLayout;
class ProjectOverviewCard;
class ProjectWorkspaceBrowser;
class WorkspaceProjectArea;

class OverviewPage : public QWidget {
public:
    OverviewPage(MainWindowPageContext& context, QWidget* parent = nullptr);
    ~OverviewPage() override;

    QLineEdit* searchField() const { return search_; }
    QAbstractButton* clearButton() const { return clear_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* content() const { return content_; }
    std::vector<ProjectOverviewCard*> cards() const;
    ProjectOverviewCard* card(const VelmarCore::UUID& projectID) const;
    ProjectWorkspaceBrowser* browser() const { return browser_; }
    // The areas of the visible named workspaces, in the order shown.
    std::vector<WorkspaceProjectArea*> areas() const;
    WorkspaceProjectArea* area(const VelmarCore::UUID& workspaceID) const;
    // What the scroll area shows: "loading", "workspaces", "noneSelected",
    // "grid", "noResults" or "empty".
    const char* state() const { return state_; }
    // Stores the frames of the targets and resources areas now.
    void reportFrames();
    void rebuildNow();
    // Whether cards are still to be made: the first ones come at once, the
    // rest a few per turn of the event loop, so that the window answers while
    // thousands of projects fill in.
    bool filling() const { return fill_.has_value(); }
    // Cards made at once, and at most per later turn.
    static constexpr std::size_t firstCards = 6;
    static constexpr std::size_t cardsPerTurn = 1;
    // Kept cards moved into a new grid for each card made.
    static constexpr std::size_t keptPerMade = 8;
    // Cards that may move to another place of the grids in one turn: a move
    // shows the card's every widget again. More are placed by a fill, which
    // takes about a second with 2,000 projects. A project moved from the top
    // of 2,000 in one column shifts a card at each of 125 band edges.
    static constexpr std::size_t movesAtOnce = 160;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // `full`: what the page shows around the cards may have changed; without
    // it, only the projects' values did, and when the same cards stay in the
    // same places each card alone takes its project's new value.
    void scheduleRebuild(bool full = true);
    void rebuild();
    // The texts of the header in the interface language.
    void retitle();
    // The page's texts in the new language, the cards left to themselves.
    void languageChanged();
    // Puts the cards that exist in their new places in the grids that
    // stay, with no card made or rebuilt; false when the new state needs
    // a new content.
    bool rearrange(const std::vector<VelmarCore::VelmarProject>& filtered);
    // Whether the focused control is in a card or an area that a rearrange
    // to the `shown` projects takes away.
    bool goesAway(const QWidget* focused, const std::set<VelmarCore::UUID>& shown) const;
    // The cards' places: the shown state, whether the search is empty and the
    // project identifiers per workspace area (one area of none for the grid).
    using Placement = std::tuple<std::string, bool, std::vector<std::pair<VelmarCore::UUID, std::vector<VelmarCore::UUID>>>>;
    Placement placement(const std::vector<VelmarCore::VelmarProject>& filtered) const;
    void queryChanged();
    void selectionChanged();
    void jumpChanged();
    ProjectOverviewCard* cardFor(const VelmarCore::VelmarProject& project, QWidget* parent);
    // The cards still to be placed, grid by grid (one, or one per workspace
    // area) and in order; cards kept from before wait in `spare_` for their
    // turn.
    struct Fill {
        struct Grid {
            BandedProjectOverviewQtLayout* layout = nullptr;
            std::vector<VelmarCore::UUID> ids;
            std::size_t next = 0;
        };
        std::vector<Grid> grids;
        std::size_t current = 0;
        std::uint64_t generation = 0;
    };
    // Queues the projects' cards for `layout`; kept cards move into its widget.
    void queueGrid(BandedProjectOverviewQtLayout& layout, const std::vector<VelmarCore::VelmarProject>& projects,
                   std::map<VelmarCore::UUID, ProjectOverviewCard*>& previous);
    // Places cards until `made` new ones were made; kept cards come free.
    void fillGrid(std::size_t made);
    void scheduleFill();
    void endFill();
    void scheduleFrames();

    MainWindowPageContext& context_;
    // The page may outlive the model while the window is taken down.
    std::weak_ptr<WorkspaceModel> alive_;
    std::vector<VelmarPlatform::Connection> connections_;
    QLabel* title_ = nullptr;
    QLabel* count_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAbstractButton* clear_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    std::map<VelmarCore::UUID, ProjectOverviewCard*> cards_;
    std::map<VelmarCore::UUID, ProjectOverviewCard*> spare_;
    std::optional<Fill> fill_;
    // Where the page was scrolled before a fill began; taken again as soon
    // as the content is tall enough.
    std::optional<int> scrollTarget_;
    void restoreScroll();
    std::uint64_t fillGeneration_ = 0;
    ProjectWorkspaceBrowser* browser_ = nullptr;
    std::map<VelmarCore::UUID, WorkspaceProjectArea*> areas_;
    std::vector<VelmarCore::UUID> areaOrder_;
    const char* state_ = "loading";
    DeferredRebuild rebuilds_{this, [this] { rebuild(); }};
    bool fullRebuild_ = true;
    std::optional<Placement> placed_;
    bool framesPending_ = false;
    bool syncingFocus_ = false;
};

}  // namespace Velmarix
