#pragma once
// The terms-of-use gate, on the main thread: loads the terms once, compares
// them with the stored acceptance, records a new acceptance and lets the
// runtime start once per process, never before the current terms (their
// identifier and exact texts) are accepted.
#include <filesystem>
#include <functional>
#include <optional>

#include "VelmarCore/Date.h"
#include "VelmarOnboarding/VelmarLicense.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarPlatform/UserDefaults.h"

namespace VelmarOnboarding {

class LicenseConsent {
public:
    static constexpr const char* acceptanceKey = "license.acceptance";

    // Without a folder the terms come from the shipped resources folder
    // ("VelmarLicense" in it); `clock` gives the time an acceptance records.
    LicenseConsent(VelmarPlatform::UserDefaults defaults, std::optional<std::filesystem::path> directory,
                   std::function<VelmarCore::Date()> clock = &VelmarCore::Date::now);

    LicenseConsent(const LicenseConsent&) = delete;
    LicenseConsent& operator=(const LicenseConsent&) = delete;

    const std::optional<VelmarLicense>& document() const { return document_; }
    bool canAccept() const { return document_ && document_->isFinal(); }

    const VelmarPlatform::Property<bool>& accepted() const { return accepted_; }
    const VelmarPlatform::Property<bool>& runtimeStarted() const { return runtimeStarted_; }
    VelmarPlatform::Signal<bool>& acceptedChanged() { return accepted_.changed; }
    VelmarPlatform::Signal<bool>& runtimeStartedChanged() { return runtimeStarted_.changed; }

    // Records the acceptance of the current final terms; false for draft or
    // missing terms, or when the record cannot be written.
    bool accept();

    // True once: the first call after the terms were accepted.
    bool beginRuntime();

private:
    VelmarPlatform::UserDefaults defaults_;
    std::function<VelmarCore::Date()> clock_;
    std::optional<VelmarLicense> document_;
    VelmarPlatform::Property<bool> accepted_{false};
    VelmarPlatform::Property<bool> runtimeStarted_{false};
};

}  // namespace VelmarOnboarding
