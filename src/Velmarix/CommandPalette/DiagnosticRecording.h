#pragma once
// What the composition root builds until the palette's recording exists: it holds its
// settings and does nothing a user could take for the feature.

namespace Velmarix {

// The palette's extended support recording: never running.
struct DiagnosticRecording {
    double duration = 900;
    int eventLimit = 1024;
    bool running() const { return false; }
};

}  // namespace Velmarix
