#pragma once
// The persona's team beside the conversation: heading and count, search
// and status filter (from 7 workers), the team graph, one card per shown
// worker and the newest tasks. It only reads; the card's "View" asks the
// owner to open the worker's terminal. Below the controls the panel is a
// lazy list inside the scroll area that holds it: the graph, the cards and
// the task rows are made as they come near the view, and a card is kept,
// by its worker's id, until its worker leaves the list or changes.
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "VelmarControl/ControlLedgerRecords.h"
#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/Persona.h"
#include "VelmarCore/VelmarProject.h"
#include "Velmarix/Assistant/AssistantWorker.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class LazyStack;

class AssistantTeamPanel : public QWidget {
public:
    struct Inputs {
        std::vector<AssistantWorker> workers;
        std::vector<VelmarControl::ControlTask> tasks;
        std::optional<VelmarCore::VelmarProject> project;
        std::optional<VelmarCore::Persona> persona;
        bool live = false;
        VelmarCore::AgentStatus agentStatus = VelmarCore::AgentStatus::idle;
        bool german = false;
        bool operator==(const Inputs&) const = default;
    };

    AssistantTeamPanel(const VelmarOnboarding::OnboardingModel& setup,
                       std::function<void(const AssistantWorker&)> openWorker, QWidget* parent = nullptr);

    void update(Inputs inputs);

    // The view's team state: search text, filter choice, expanded graph.
    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    const std::string& filter() const { return filter_; }
    void setFilter(const std::string& filter);
    bool expandedGraph() const { return expandedGraph_; }
    void setExpandedGraph(bool expanded);

    std::vector<AssistantWorker> visibleWorkers() const;

    QLabel* count() const { return count_; }
    QLineEdit* search() const { return search_; }
    QComboBox* filterMenu() const { return filterMenu_; }
    // The list below the controls; what follows is what it has made so far.
    LazyStack* list() const { return stack_; }
    QWidget* graph() const;
    // Worker cards and graph nodes, in order.
    std::vector<QWidget*> cards() const;
    std::vector<QWidget*> nodes() const;
    QPushButton* graphToggle() const;

private:
    // What a worker's card and graph node show, read once per load: they
    // are made again only when it changes. (A worker carries its whole
    // project; comparing that for each row would cost the project's sessions.)
    struct Look {
        std::string name;
        std::optional<std::string> task;
        VelmarCore::AgentStatus status = VelmarCore::AgentStatus::unknown;
        bool active = false;
        std::string color;
        std::optional<VelmarCore::PersonaTheme> theme;
        bool terminal = false;
        bool operator==(const Look&) const = default;
    };
    // What the graph shows: its nodes by key and look, the root and the toggle.
    struct GraphState {
        std::vector<std::string> keys;
        std::vector<Look> nodes;
        std::size_t visible = 0;
        bool expanded = false;
        std::optional<std::string> rootColor;
        std::string personaName;
        VelmarCore::PersonaTheme theme{};
        bool live = false;
        VelmarCore::AgentStatus agentStatus = VelmarCore::AgentStatus::idle;
        bool german = false;
        bool operator==(const GraphState&) const = default;
    };

    // The inputs' lookups: list keys, looks and search texts of the
    // workers, the listed tasks.
    void index();
    std::vector<std::size_t> visibleIndexes() const;
    // The list's keys from the inputs and the view state; the made rows of
    // `stale` are made again.
    void rebuild(std::vector<std::string> stale = {});
    QWidget* makeRow(const std::string& key);
    int estimate(const std::string& key) const;
    QWidget* makeGraph();
    QWidget* workerCard(const AssistantWorker& worker);
    QWidget* taskRow(const VelmarControl::ControlTask& task);

    const VelmarOnboarding::OnboardingModel& setup_;
    std::function<void(const AssistantWorker&)> openWorker_;
    Inputs inputs_;
    QString query_;
    std::string filter_ = "all";
    bool expandedGraph_ = false;
    std::set<std::string> expandedTasks_;
    std::vector<std::string> workerKeys_;
    std::vector<Look> looks_;
    std::vector<QString> searchTexts_;
    std::unordered_map<std::string, std::size_t> workerAt_;
    std::vector<VelmarControl::ControlTask> listed_;
    std::unordered_map<std::string, std::size_t> taskAt_;
    GraphState graphState_;

    QLabel* heading_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* controls_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* filterTitle_ = nullptr;
    QComboBox* filterMenu_ = nullptr;
    LazyStack* stack_ = nullptr;
};

}  // namespace Velmarix
