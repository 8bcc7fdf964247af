#pragma once
// What the composition root builds until the update subsystem exists: it holds its
// settings and does nothing a user could take for the feature.
#include <functional>
#include <string>

namespace Velmarix {

// Application updates: never able to check.
class AppUpdates {
public:
    bool canCheck() const { return false; }
    void check() {}
    void start() { started_ = true; }
    bool started() const { return started_; }
    std::function<std::string()> releaseNotesLanguage;
    std::function<void(const std::string& reference)> presentReleaseNotes;

private:
    bool started_ = false;
};

// Release notes: nothing is shown.
class ReleaseNotesWindowController {
public:
    void show(const std::string&) {}
};

}  // namespace Velmarix
