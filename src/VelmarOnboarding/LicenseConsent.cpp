/*
 * Turns the terms on disk and one stored record into the gate's two flags. Construction loads the
 * terms and raises the accepted flag when the record names the same identifier and fingerprint.
 * accept() writes a new record before it raises that flag, and beginRuntime() passes once the flag
 * is up.
 */
#include "VelmarOnboarding/LicenseConsent.h"

#include "VelmarCore/JSONCodec.h"
#include "VelmarOnboarding/ResourceLocations.h"

namespace VelmarOnboarding {

namespace {

struct Acceptance {
    std::string identifier;
    std::string fingerprint;
    double acceptedAt = 0;  // seconds since 2001-01-01 UTC
};

// All three fields must be present with the expected JSON type. Otherwise the result is empty, and
// the constructor treats the record like a missing acceptance.
std::optional<Acceptance> decodeAcceptance(const std::vector<std::uint8_t>& data) {
    auto json = VelmarCore::parseJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!json || !json->is_object()) return std::nullopt;
    const auto identifier = json->find("identifier");
    const auto fingerprint = json->find("fingerprint");
    const auto acceptedAt = json->find("acceptedAt");
    if (identifier == json->end() || !identifier->is_string()) return std::nullopt;
    if (fingerprint == json->end() || !fingerprint->is_string()) return std::nullopt;
    if (acceptedAt == json->end() || !acceptedAt->is_number()) return std::nullopt;
    return Acceptance{identifier->get<std::string>(), fingerprint->get<std::string>(), acceptedAt->get<double>()};
}

}  // namespace

LicenseConsent::LicenseConsent(VelmarPlatform::UserDefaults defaults, std::optional<std::filesystem::path> directory,
                               std::function<VelmarCore::Date()> clock)
    : defaults_(std::move(defaults)), clock_(std::move(clock)) {
    if (!directory) {
        if (auto resources = resourcesDirectory()) directory = *resources / VelmarLicense::folderName;
    }
    // Without a folder or loadable terms the object stays usable but shut: document() is empty, so
    // canAccept() is false and accepted_ keeps its initial false.
    if (!directory) return;
    auto loaded = VelmarLicense::load(*directory);
    if (!loaded) return;
    document_ = std::move(*loaded);
    // Draft terms can still be shown through document(), but a stored acceptance is not even read
    // for them.
    if (!document_->isFinal()) return;

    auto stored = defaults_.dataValue(acceptanceKey);
    if (!stored) return;
    auto record = decodeAcceptance(*stored);
    if (!record) return;  // left in place; only accept() replaces it
    // Any difference counts, a return to an earlier edition included.
    if (record->identifier == document_->manifest.identifier && record->fingerprint == document_->fingerprint())
        accepted_.set(true);
}

bool LicenseConsent::accept() {
    if (!canAccept()) return false;
    const VelmarCore::JSON record = {{"identifier", document_->manifest.identifier},
                                     {"fingerprint", document_->fingerprint()},
                                     {"acceptedAt", clock_().secondsSinceReferenceDate}};
    const auto text = VelmarCore::encodeJSON(record);
    // A failed write returns before the flag is touched, so the runtime does not start on an
    // acceptance that was not recorded.
    if (!defaults_.setData(acceptanceKey, std::vector<std::uint8_t>(text.begin(), text.end()))) return false;
    accepted_.set(true);
    return true;
}

bool LicenseConsent::beginRuntime() {
    if (accepted_.get() && !runtimeStarted_.get()) {
        runtimeStarted_.set(true);
        return true;
    }
    return false;
}

}  // namespace VelmarOnboarding
