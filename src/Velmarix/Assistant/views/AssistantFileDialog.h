#pragma once
// The open panel of the composer's attach button: Qt's own (non-native)
// file dialog choosing existing files, several at once, never folders.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "Velmarix/Assistant/AssistantWorkspaceModel.h"

class QFileDialog;

namespace Velmarix {

class AssistantFileDialogChooser : public AssistantFileChooser {
public:
    // `parent` gives the window the dialog belongs to; none: the active window.
    explicit AssistantFileDialogChooser(std::function<QWidget*()> parent = {});
    std::optional<std::vector<std::string>> chooseFiles(const std::optional<std::string>& startingFolder) override;

    // Called with the dialog before it runs (tests answer it from here).
    std::function<void(QFileDialog&)> onOpen;

private:
    std::function<QWidget*()> parent_;
};

}  // namespace Velmarix
