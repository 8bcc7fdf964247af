#pragma once
// The conversation column: an empty state, one row per timeline item (a
// card per message, tool runs folded into groups), the working row and an
// end marker. Rows are made from the newest backwards, earlier ones only
// as the user scrolls up to them; an update keeps every row whose item is
// unchanged and remakes only the changed ones. It follows the end of the
// conversation on the triggers that ask for it.
#include <QScrollArea>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/AssistantMessage.h"
#include "VelmarPlatform/Executor.h"
#include "Velmarix/Assistant/AssistantTimeline.h"
#include "Velmarix/Assistant/views/AssistantImagePreviews.h"
#include "Velmarix/Assistant/views/AssistantMarkdown.h"
#include "Velmarix/Assistant/views/AssistantViewParts.h"

class QVBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class AssistantTranscript : public QScrollArea {
public:
    static constexpr int batch = 40;

    struct Inputs {
        std::vector<VelmarCore::AssistantMessage> messages;
        std::optional<std::string> personaName;
        std::optional<std::filesystem::path> mediaFolder;
        bool showToolCalls = true;
        double fontSize = 14;
        bool isWorking = false;
        bool german = false;
    };
    struct Row {
        std::string id;
        AssistantTimelineItem item;
        QWidget* widget = nullptr;
    };

    AssistantTranscript(const VelmarOnboarding::OnboardingModel& setup, VelmarPlatform::Executor& main,
                        std::shared_ptr<AssistantMotionSetting> motion, AssistantLinkHandler onLink,
                        std::function<void(const std::string&)> openFile, QWidget* parent = nullptr);

    void update(Inputs inputs);

    const std::vector<Row>& rows() const { return rows_; }
    std::size_t itemCount() const { return items_.size(); }
    QWidget* emptyState() const { return empty_; }
    AssistantWorkingIndicator* workingRow() const { return working_; }
    QWidget* endMarker() const { return end_; }
    void scrollToEnd();
    // Builds the next batch of earlier rows (as scrolling to the top does).
    void buildEarlier();
    // Kept across rebuilt rows, so a picture is decoded once.
    AssistantImagePreviews& imagePreviews() const { return *previews_; }

private:
    QWidget* makeRow(const AssistantTimelineItem& item);
    QWidget* messageCard(const VelmarCore::AssistantMessage& message);
    QWidget* activityRow(const VelmarCore::AssistantMessage& message);
    QWidget* toolGroup(const AssistantTimelineItem& item);
    QWidget* fileChips(const std::vector<std::string>& paths);
    void place();

    const VelmarOnboarding::OnboardingModel& setup_;
    VelmarPlatform::Executor& main_;
    std::shared_ptr<AssistantMotionSetting> motion_;
    AssistantLinkHandler onLink_;
    std::function<void(const std::string&)> openFile_;
    std::shared_ptr<AssistantImagePreviews> previews_ = AssistantImagePreviews::make();

    std::optional<Inputs> inputs_;
    std::vector<AssistantTimelineItem> items_;
    std::vector<Row> rows_;  // the newest items, in order
    std::map<std::string, bool> expanded_;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* empty_ = nullptr;
    AssistantWorkingIndicator* working_ = nullptr;
    QWidget* end_ = nullptr;
    bool following_ = true;
    std::optional<int> keepFromBottom_;
};

}  // namespace Velmarix
