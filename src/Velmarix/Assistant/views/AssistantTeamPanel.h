#pragma once
// The persona's team beside the conversation: heading and count, search
// and status filter (from 7 workers), the team graph, one card per shown
// worker and the newest tasks. It only reads; the card's "View" asks the
// owner to open the worker's terminal.
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>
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
class QVBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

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
    QWidget* graph() const { return graph_; }
    // Worker cards and graph nodes as made, in order.
    const std::vector<QWidget*>& cards() const { return cards_; }
    const std::vector<QWidget*>& nodes() const { return nodes_; }
    QPushButton* graphToggle() const { return graphToggle_; }

private:
    void rebuild();
    QWidget* makeGraph(const std::vector<AssistantWorker>& visible);
    QWidget* workerCard(const AssistantWorker& worker);
    QWidget* taskRow(const VelmarControl::ControlTask& task);

    const VelmarOnboarding::OnboardingModel& setup_;
    std::function<void(const AssistantWorker&)> openWorker_;
    Inputs inputs_;
    QString query_;
    std::string filter_ = "all";
    bool expandedGraph_ = false;
    std::set<std::string> expandedTasks_;

    QLabel* heading_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* controls_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* filterTitle_ = nullptr;
    QComboBox* filterMenu_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
    QWidget* graph_ = nullptr;
    QPushButton* graphToggle_ = nullptr;
    std::vector<QWidget*> cards_;
    std::vector<QWidget*> nodes_;
};

}  // namespace Velmarix
