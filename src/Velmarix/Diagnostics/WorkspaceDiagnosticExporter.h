#pragma once
// What the composition root builds until the support diagnostic exists: it holds its
// settings and does nothing a user could take for the feature.

namespace Velmarix {

// The support diagnostic: nothing is collected, no window is shown.
class WorkspaceDiagnosticExporter {};
class WorkspaceDiagnosticWindowController {
public:
    void show() { ++shows_; }
    int shows() const { return shows_; }

private:
    int shows_ = 0;
};

}  // namespace Velmarix
