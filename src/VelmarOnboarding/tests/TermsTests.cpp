/*
 * Writes small terms folders, loads them as a license and passes them through a consent gate that
 * decides whether the runtime may start. The manifest takes its digests from the texts as they are
 * when it is written, so a test changes the fields first and writes the folder afterwards, unless
 * it wants a mismatch. The consent tests reuse that folder and add stored defaults and a clock
 * they control. Each new gate on the same defaults plays the part of another program start.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "VelmarCore/JSONCodec.h"
#include "VelmarOnboarding/LicenseConsent.h"
#include "VelmarOnboarding/VelmarLicense.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarOnboarding;
using VelmarPlatform::UserDefaults;

namespace {

const std::string germanText = "# Bedingungen\n\nDiese Bedingungen gelten für Velmarix.\n";
const std::string englishText = "# Terms\n\nThese terms apply to Velmarix.\n";

// A terms folder written from parts; `manifest` overrides the computed one.
struct TermsFolder {
    // Comes first so that braces with a single value set the path and leave the other members at
    // their defaults, which form a valid final edition.
    std::filesystem::path path;
    std::string identifier = "velmarix-terms-1";
    std::string status = "final";
    std::string de = germanText;
    std::string en = englishText;

    // Computed anew at each call from the current texts, so changing a text and writing again
    // gives matching digests.
    nlohmann::json manifest() const {
        return {{"identifier", identifier},
                {"status", status},
                {"files",
                 {{"de", {{"name", "license.de.md"}, {"sha256", VelmarPlatform::sha256Hex(de)}}},
                  {"en", {{"name", "license.en.md"}, {"sha256", VelmarPlatform::sha256Hex(en)}}}}}};
    }
    // Replaces all three files, so one folder can be written repeatedly with different contents.
    // It does not check a custom manifest against the texts, which is how the mismatches get onto
    // the disk.
    const TermsFolder& write(std::optional<nlohmann::json> custom = std::nullopt) const {
        std::filesystem::create_directories(path);
        const auto m = custom ? *custom : manifest();
        // A JSON string is written as its bare characters, without quotes. That lets a case put
        // something on disk that is not JSON at all, such as a lone brace.
        std::ofstream(path / "manifest.json", std::ios::trunc) << (m.is_string() ? m.get<std::string>() : m.dump());
        // Binary mode keeps the bytes equal to those the digest was computed from.
        std::ofstream(path / "license.de.md", std::ios::binary | std::ios::trunc) << de;
        std::ofstream(path / "license.en.md", std::ios::binary | std::ios::trunc) << en;
        return *this;
    }
};

class TermsTest : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    TermsFolder terms{home.root() / "terms"};
    // Gives no value when the terms load, so the result can be compared directly with an expected
    // kind.
    std::optional<LicenseLoadErrorKind> loadError() {
        auto loaded = VelmarLicense::load(terms.path);
        if (loaded) return std::nullopt;
        return loaded.error().kind;
    }
};

TEST_F(TermsTest, LoadsVerifiedTextsWithTheirFingerprint) {
    terms.de = "\n\n" + germanText + "\n\n";  // surrounding blank lines are kept
    terms.write();
    auto license = VelmarLicense::load(terms.path);
    ASSERT_TRUE(license) << license.error().detail;
    EXPECT_TRUE(license->isFinal());
    EXPECT_EQ(license->texts.at("de"), terms.de);
    EXPECT_EQ(license->texts.at("en"), englishText);
    // The fingerprint is the German digest, a colon and the English digest, in that order. Each
    // digest has 64 hex characters, so the length is 64 + 1 + 64 = 129. Changing either text
    // changes it, while the identifier and status have no part in it.
    EXPECT_EQ(license->fingerprint(), VelmarPlatform::sha256Hex(terms.de) + ":" + VelmarPlatform::sha256Hex(englishText));
    EXPECT_EQ(license->fingerprint().size(), 129u);
    EXPECT_EQ(license->manifest.toJSON(), terms.manifest());
}

// Runs a table of folders that each differ from a valid one in a small way, with neighbours on
// both sides of a limit. An identifier of 80 characters loads and one of 81 does not; a text of
// 131,071 letters plus a line break makes 131,072 bytes and loads, one byte more is too large.
TEST_F(TermsTest, RefusesEveryBrokenRule) {
    using K = LicenseLoadErrorKind;
    // The two edits run at different times. A changed text still gets a matching digest, so the
    // refusal comes from the rule under test, while a changed manifest can disagree with the
    // files.
    struct Case {
        std::string name;
        std::function<void(TermsFolder&)> folder;     // texts and manifest fields; digests follow
        std::function<void(nlohmann::json&)> manifest;  // then the written manifest itself
        std::optional<K> expected;
    };
    // These two do nothing and fill the slot of the edit that a case does not need.
    const auto same = [](nlohmann::json&) {};
    const auto asIs = [](TermsFolder&) {};
    const std::vector<Case> cases{
        {"draft may name itself so and hold release wording",
         [](TermsFolder& t) { t.status = "draft"; t.identifier = "terms-draft"; t.en += "Release candidate, not published.\n"; }, same,
         std::nullopt},
        {"final with Release Candidate capitalised", [](TermsFolder& t) { t.en += "Release Candidate\n"; }, same, std::nullopt},
        {"final holding a release phrase", [](TermsFolder& t) { t.en += "A Release candidate.\n"; }, same, K::corrupt},
        {"final holding a decomposed umlaut phrase (o + U+0308)",
         [](TermsFolder& t) { t.de += "Noch nicht vero\xcc\x88" "ffentlicht.\n"; }, same, K::corrupt},
        {"final identifier naming a draft", [](TermsFolder& t) { t.identifier = "terms-draft-2"; }, same, K::corrupt},
        {"capital Final", [](TermsFolder& t) { t.status = "Final"; }, same, K::corrupt},
        {"identifier of 80", [](TermsFolder& t) { t.identifier = std::string(80, 'a'); }, same, std::nullopt},
        {"identifier of 81", [](TermsFolder& t) { t.identifier = std::string(81, 'a'); }, same, K::corrupt},
        {"identifier starting with a dot", [](TermsFolder& t) { t.identifier = ".terms"; }, same, K::corrupt},
        {"identifier starting with a hyphen", [](TermsFolder& t) { t.identifier = "-terms"; }, same, K::corrupt},
        {"identifier with upper case", [](TermsFolder& t) { t.identifier = "Terms"; }, same, K::corrupt},
        {"identifier with a final line break, as ICU reads $", [](TermsFolder& t) { t.identifier = "terms\n"; }, same, std::nullopt},
        {"a third language", asIs, [](nlohmann::json& m) { m["files"]["fr"] = m["files"]["en"]; }, K::corrupt},
        {"no English", asIs, [](nlohmann::json& m) { m["files"].erase("en"); }, K::corrupt},
        {"wrong file name", asIs, [](nlohmann::json& m) { m["files"]["en"]["name"] = "license.de.md"; }, K::corrupt},
        {"upper-case digest", asIs, [](nlohmann::json& m) {
             // The digest stays correct in value, so only the case of its letters can cause the
             // refusal.
             auto d = m["files"]["en"]["sha256"].get<std::string>();
             std::transform(d.begin(), d.end(), d.begin(), ::toupper);
             m["files"]["en"]["sha256"] = d; }, K::corrupt},
        {"digest of other bytes", asIs, [](nlohmann::json& m) { m["files"]["de"]["sha256"] = VelmarPlatform::sha256Hex("x"); }, K::corrupt},
        {"blank text", [](TermsFolder& t) { t.en = "  \n\n\t \xe2\x80\x83\n"; }, same, K::corrupt},
        {"invalid UTF-8", [](TermsFolder& t) { t.de = "Bedingungen \xff\n"; }, same, K::corrupt},
        {"status a number", asIs, [](nlohmann::json& m) { m["status"] = 1; }, K::undecodable},
        {"no files", asIs, [](nlohmann::json& m) { m.erase("files"); }, K::undecodable},
        {"not JSON", asIs, [](nlohmann::json& m) { m = "{"; }, K::undecodable},
        {"text of 131,072 bytes", [](TermsFolder& t) { t.en = std::string(131071, 'a') + "\n"; }, same, std::nullopt},
        {"text of 131,073 bytes", [](TermsFolder& t) { t.en = std::string(131073, 'a'); }, same, K::tooLarge},
        {"manifest of 131,073 bytes", asIs, [](nlohmann::json& m) { m["padding"] = std::string(131073, ' '); }, K::tooLarge},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so no file from an earlier case can influence the result.
        TermsFolder folder{home.root() / ("case-" + std::to_string(i))};
        c.folder(folder);
        // Has to come after the folder edit and before the manifest edit; taken earlier, the
        // digests would belong to the old texts and many cases would be refused for the wrong
        // reason.
        auto manifest = folder.manifest();
        c.manifest(manifest);
        folder.write(manifest);
        auto loaded = VelmarLicense::load(folder.path);
        std::optional<K> kind;
        if (!loaded) kind = loaded.error().kind;
        EXPECT_EQ(kind, c.expected) << (loaded ? "" : loaded.error().detail);
    }
    // A missing folder, and below it a missing text beside an intact manifest, count as unreadable
    // and not as corrupt.
    EXPECT_EQ(VelmarLicense::load(home.root() / "absent").error().kind, K::unreadable);
    terms.write();
    std::filesystem::remove(terms.path / "license.en.md");
    EXPECT_EQ(loadError(), K::unreadable);
}

TEST_F(TermsTest, TheShippedTermsLoadInBothLanguagesAndCanBeAccepted) {
    // The folder comes from a path fixed when the test is built, so this checks the real texts and
    // their manifest. Editing a shipped text without updating its digest makes the load fail here.
    const std::filesystem::path shipped = std::filesystem::path(VELMAR_RESOURCES_SOURCE_DIR) / "VelmarLicense";
    auto license = VelmarLicense::load(shipped);
    ASSERT_TRUE(license) << license.error().detail;
    EXPECT_TRUE(license->isFinal());
    EXPECT_NE(license->texts.at("de").find("Nutzungsbedingungen"), std::string::npos);
    EXPECT_NE(license->texts.at("en").find("Terms of Use"), std::string::npos);
    LicenseConsent consent(UserDefaults::standard(), shipped);
    EXPECT_TRUE(consent.canAccept());
    // The build tree's copy is what a program run from the build finds.
    EXPECT_TRUE(VelmarLicense::load(std::filesystem::path(VELMAR_RESOURCES_BUILD_DIR) / "VelmarLicense"));
}

// Inherits the terms folder and the temporary home, and adds what the gate needs besides them:
// stored defaults and a time source.
class ConsentTest : public TermsTest {
protected:
    UserDefaults defaults = UserDefaults::standard();
    // The gate's clock reads this member whenever it is asked, so raising it later also moves the
    // time for gates that already exist.
    double now = 800000000.5;
    // Loads the terms folder as it is at this moment, so write the folder before calling. Gates
    // share the stored record but not whether the runtime has started.
    std::unique_ptr<LicenseConsent> gate() {
        return std::make_unique<LicenseConsent>(defaults, terms.path, [this] { return VelmarCore::Date{now}; });
    }
    // Returns JSON null when no data is stored. Stored bytes that are not JSON make the parse
    // throw, so the test with a broken record compares the raw bytes instead.
    nlohmann::json storedRecord() {
        auto data = defaults.dataValue(LicenseConsent::acceptanceKey);
        if (!data) return nullptr;
        return nlohmann::json::parse(std::string(data->begin(), data->end()));
    }
    // Stores the text as bytes, the form in which the record is read back. A record stored as a
    // plain string is not recognised, as a later test shows.
    void storeRecord(const nlohmann::json& record) {
        const auto text = record.dump();
        ASSERT_TRUE(defaults.setData(LicenseConsent::acceptanceKey, {text.begin(), text.end()}));
    }
};

TEST_F(ConsentTest, TheRuntimeStartsOnceAndOnlyAfterAcceptance) {
    terms.write();
    auto consent = gate();
    ASSERT_TRUE(consent->document());
    EXPECT_TRUE(consent->canAccept());
    EXPECT_FALSE(consent->accepted());
    // A refused start leaves no trace: the runtime does not count as started, and the call
    // succeeds later once the terms are accepted.
    EXPECT_FALSE(consent->beginRuntime());
    EXPECT_FALSE(consent->runtimeStarted());

    std::vector<bool> heard;
    // Connected before the first acceptance, so the list holds every change: one true, with no
    // second entry for the repeated acceptance.
    auto connection = consent->acceptedChanged().connect([&](bool v) { heard.push_back(v); });
    EXPECT_TRUE(consent->accept());
    EXPECT_TRUE(consent->accepted());
    EXPECT_EQ(storedRecord(), (nlohmann::json{{"identifier", "velmarix-terms-1"},
                                              {"fingerprint", consent->document()->fingerprint()},
                                              {"acceptedAt", 800000000.5}}));
    // 800000000.5 plus 60 gives the 800000060.5 expected in the rewritten record.
    now += 60;
    EXPECT_TRUE(consent->accept());  // rewritten with the new time, nobody told twice
    EXPECT_EQ(storedRecord()["acceptedAt"], 800000060.5);
    EXPECT_EQ(heard, std::vector<bool>{true});

    EXPECT_TRUE(consent->beginRuntime());
    EXPECT_TRUE(consent->runtimeStarted());
    // True is returned for the first start only, so a caller may use the result to decide whether
    // to launch. Asking again is harmless and keeps returning false.
    EXPECT_FALSE(consent->beginRuntime());
    EXPECT_FALSE(consent->beginRuntime());

    // The next start finds the record and may start at once, once.
    auto next = gate();
    EXPECT_TRUE(next->accepted());
    EXPECT_FALSE(next->runtimeStarted());
    EXPECT_TRUE(next->beginRuntime());
    EXPECT_FALSE(next->beginRuntime());
}

TEST_F(ConsentTest, OnlyARecordOfTheseExactTermsCounts) {
    terms.write();
    // Taken from the loaded terms, so the matching record stays right when the sample texts
    // change.
    const auto fingerprint = gate()->document()->fingerprint();
    struct Case {
        std::string name;
        nlohmann::json record;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"matching", {{"identifier", "velmarix-terms-1"}, {"fingerprint", fingerprint}, {"acceptedAt", 1.0}}, true},
        {"integer time", {{"identifier", "velmarix-terms-1"}, {"fingerprint", fingerprint}, {"acceptedAt", 3}}, true},
        {"other texts", {{"identifier", "velmarix-terms-1"}, {"fingerprint", "a:b"}, {"acceptedAt", 1.0}}, false},
        {"other edition", {{"identifier", "velmarix-terms-0"}, {"fingerprint", fingerprint}, {"acceptedAt", 1.0}}, false},
        {"date string", {{"identifier", "velmarix-terms-1"}, {"fingerprint", fingerprint}, {"acceptedAt", "2026-01-01T00:00:00Z"}}, false},
        {"no time", {{"identifier", "velmarix-terms-1"}, {"fingerprint", fingerprint}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the record of the previous case, so each gate sees only its own.
        storeRecord(c.record);
        auto consent = gate();
        // Identifier, fingerprint and a numeric time must all fit. An integer such as 3 is
        // accepted as a time; a date string or a missing time makes the record count as not
        // accepted.
        EXPECT_EQ(consent->accepted().get(), c.accepted);
        EXPECT_EQ(consent->beginRuntime(), c.accepted);
        EXPECT_EQ(storedRecord(), c.record);  // reading never rewrites it
    }
    // A record that is not data, or not JSON, is unreadable and stays.
    ASSERT_TRUE(defaults.set(LicenseConsent::acceptanceKey, "velmarix-terms-1"));
    EXPECT_FALSE(gate()->accepted());
    // A single opening brace is data but incomplete JSON. The gate treats it as no acceptance and
    // neither deletes nor replaces it.
    ASSERT_TRUE(defaults.setData(LicenseConsent::acceptanceKey, {'{'}));
    EXPECT_FALSE(gate()->accepted());
    EXPECT_EQ(defaults.dataValue(LicenseConsent::acceptanceKey), std::vector<std::uint8_t>{'{'});
}

TEST_F(ConsentTest, DraftMissingAndCorruptTermsCannotBeAccepted) {
    terms.write();
    const auto fingerprint = gate()->document()->fingerprint();
    // Matches the texts and the identifier completely, so each refusal below is caused by the
    // state of the terms and not by the record.
    storeRecord({{"identifier", "velmarix-terms-1"}, {"fingerprint", fingerprint}, {"acceptedAt", 1.0}});

    terms.status = "draft";
    terms.write();
    auto draft = gate();
    // A draft loads and can be shown, but it can be neither accepted nor used to start the
    // runtime. Its fingerprint is still that of the stored record, since the texts are the same.
    ASSERT_TRUE(draft->document());
    EXPECT_FALSE(draft->canAccept());
    EXPECT_FALSE(draft->accepted());  // the record is not even read
    EXPECT_FALSE(draft->accept());
    EXPECT_FALSE(draft->beginRuntime());

    // Back to final, so the change appended next is the only thing wrong with the folder.
    terms.status = "final";
    terms.write();
    // Appended after the manifest was written, so the German digest no longer matches. No document
    // is available then, unlike with the draft.
    std::ofstream(terms.path / "license.de.md", std::ios::app) << "changed after signing\n";
    auto corrupt = gate();
    EXPECT_FALSE(corrupt->document());
    EXPECT_FALSE(corrupt->canAccept());
    EXPECT_FALSE(corrupt->accept());
    EXPECT_FALSE(corrupt->beginRuntime());

    // Without a manifest nothing can be loaded, even though both text files are still there.
    std::filesystem::remove(terms.path / "manifest.json");
    EXPECT_FALSE(gate()->document());
    EXPECT_FALSE(gate()->canAccept());
    // Nothing above replaced the stored record.
    EXPECT_EQ(storedRecord()["fingerprint"], fingerprint);
}

}  // namespace
