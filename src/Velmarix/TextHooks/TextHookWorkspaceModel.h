#pragma once
// The one owner of the text-hook configuration while the program runs: the
// settings as last read or written, the merge of the built-in path hook, the
// user's rules and the hooks applets register, and matching in the
// background. Every change is written to the settings file before it is
// published; a published change raises `revision` and calls `onChange`.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarTextHooks/TextHookMatcher.h"
#include "VelmarTextHooks/TextHookRecords.h"
#include "Velmarix/Applets/AppletWorkspaceModel.h"
#include "Velmarix/Kit/ModelWork.h"
#include "Velmarix/TextHooks/TextHookStore.h"

namespace Velmarix {

using VelmarTextHooks::TextHookAction;
using VelmarTextHooks::TextHookContext;
using VelmarTextHooks::TextHookFile;
using VelmarTextHooks::TextHookMatch;
using VelmarTextHooks::TextHookProjectSettings;
using VelmarTextHooks::TextHookRule;
using VelmarTextHooks::TextHookSettings;

class TextHookWorkspaceModel : public std::enable_shared_from_this<TextHookWorkspaceModel> {
public:
    static constexpr double matchingBudget = 0.035;

    // Without `main` matching answers before it returns (models made without
    // an event loop); without `background` each matching gets a thread.
    static std::shared_ptr<TextHookWorkspaceModel> make(std::shared_ptr<AppletWorkspaceModel> applets,
                                                        TextHookStore store, VelmarPlatform::Executor* main = nullptr,
                                                        BackgroundRunner background = {});

    // "settings", "revision" or "error".
    VelmarPlatform::Signal<std::string_view> changed;

    const TextHookSettings& settings() const { return settings_; }
    std::uint64_t revision() const { return revision_; }
    const std::optional<std::string>& error() const { return error_; }
    void setError(std::optional<std::string> error);
    AppletWorkspaceModel& applets() const { return *applets_; }
    const TextHookStore& store() const { return store_; }
    bool configurationHealthy() const { return configurationHealthy_; }
    std::function<void()> onChange;

    // The English or German text, by the interface language.
    const std::string& text(const std::string& english, const std::string& german) const {
        return applets_->text(english, german);
    }

    TextHookContext context(const VelmarCore::VelmarProject& project, const std::optional<std::string>& cwd) const;
    // `done` is called on the main thread, once; an empty list when the
    // configuration changed meanwhile or `cancel` was triggered.
    void matching(std::u16string text, std::int64_t offset, TextHookContext context,
                  std::function<void(std::vector<TextHookMatch>)> done, std::stop_token cancel = {});
    bool isAvailable(const TextHookAction& action) const;
    std::vector<TextHookRule> registeredRules(bool includeDisabled) const;
    std::string targetLabel(const TextHookAction& action, const std::optional<TextHookFile>& file) const;
    std::string label(const TextHookMatch& match) const;

    void setEnabled(const std::string& id, bool enabled);
    void remove(const TextHookRule& rule);  // the rule's `delete`
    void setProjectSettings(const TextHookProjectSettings& value, const VelmarCore::VelmarProject& project);
    void remember(const TextHookMatch& match, const VelmarCore::VelmarProject& project);
    void setPathsEnabled(bool enabled);
    // The message of the failure when the rule is refused or not written.
    std::expected<void, std::string> save(const TextHookRule& rule);

    // The project's entry, or documentation folder "docs" and nothing remembered.
    TextHookProjectSettings projectSettings(const VelmarCore::UUID& projectID) const;

private:
    TextHookWorkspaceModel(std::shared_ptr<AppletWorkspaceModel> applets, TextHookStore store,
                           VelmarPlatform::Executor* main, BackgroundRunner background);
    void changed_();
    // Writes the changed copy; on success publishes it. The failure's message otherwise.
    std::expected<void, std::string> update(const std::function<void(TextHookSettings&)>& change);
    void updateReportingError(const std::function<void(TextHookSettings&)>& change);

    std::shared_ptr<AppletWorkspaceModel> applets_;
    TextHookStore store_;
    VelmarPlatform::Executor* main_;
    BackgroundRunner background_;
    TextHookSettings settings_;
    std::uint64_t revision_ = 0;
    std::optional<std::string> error_;
    bool configurationHealthy_ = true;
};

}  // namespace Velmarix
