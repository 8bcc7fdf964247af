#include "Velmarix/CommandPalette/views/CommandPaletteViews.h"

namespace Velmarix {

QWidget* makeCommandPaletteView(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) { return nullptr; }
QWidget* makeDiagnosticRecordingIndicator(WorkspaceModel&, VelmarOnboarding::OnboardingModel&, QWidget*) {
    return nullptr;
}

}  // namespace Velmarix
