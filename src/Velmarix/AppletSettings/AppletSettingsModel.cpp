/*
 * Keeps the state of the applets page and answers what it should show from that state and the
 * applet service. Setters change a field and emit `changed`; row and filter queries are computed
 * afresh on each call, so nothing derived can go stale. A manifest passes the category,
 * subcategory and search filters before its row is built, and the empty state is decided from the
 * same filtered lists. Work that finishes later reaches the page through the shared `self_` cell,
 * which the destructor empties, so the page may vanish while a refresh or an install is still
 * running.
 */
#include "Velmarix/AppletSettings/AppletSettingsModel.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "VelmarApplets/AppletLogoFile.h"

namespace Velmarix {

using VelmarApplets::AppletCatalogEntry;
using VelmarApplets::AppletInstallation;
using VelmarApplets::AppletManifest;
using VelmarApplets::AppletSource;

// Searches by collation rather than by bytes. The empty query is tested first, so it matches even
// an empty text. When ICU can't supply a usable collator or search, the answer comes from a plain
// substring search, which does tell upper from lower case.
bool appletSearchContains(const std::string& text, const std::string& query) {
    if (query.empty()) return true;
    if (text.empty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    const auto pattern = icu::UnicodeString::fromUTF8(query);
    const auto target = icu::UnicodeString::fromUTF8(text);
    // The C locale names no language; its POSIX collation would order
    // letters by case, so the root collation stands in.
    auto locale = icu::Locale::getDefault();
    // Tested on the variant, so a default locale such as en_US_POSIX is replaced as well.
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) return target.indexOf(pattern) >= 0;
    // Secondary strength compares base letters and accents but not case: "CAFÉ" finds "café",
    // while "cafe" doesn't.
    collator->setStrength(icu::Collator::SECONDARY);
    // With normalization on, an "e" followed by a combining accent equals the single letter "é".
    collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (!rules) return target.indexOf(pattern) >= 0;
    // ICU calls do nothing when handed a failed status, so an error left by the attribute call
    // above would otherwise stop the search from being built.
    status = U_ZERO_ERROR;
    icu::StringSearch search(pattern, target, rules, nullptr, status);
    if (U_FAILURE(status)) return target.indexOf(pattern) >= 0;
    const auto found = search.first(status);
    return U_SUCCESS(status) && found != USEARCH_DONE;
}

// "general" has a translated name; other identifiers are split at dashes and read the same in both
// languages. "rest-api--tools" gives the pieces "rest", "api" and "tools", hence "Rest API Tools".
std::string appletCategoryName(const AppletWorkspaceModel& model, const std::string& identifier) {
    if (identifier == "general") return model.text("General", "Allgemein");
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= identifier.size()) {
        const auto dash = identifier.find('-', start);
        const auto end = dash == std::string::npos ? identifier.size() : dash;
        // Leading, trailing and doubled dashes produce empty pieces; dropping them keeps double
        // spaces out of the name.
        if (end > start) pieces.push_back(identifier.substr(start, end - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) out += ' ';
        // Only the exact lower-case piece counts; "API" would go through title casing and come out
        // as "Api".
        if (piece == "api") {
            out += "API";
            continue;
        }
        // The root locale keeps the result independent of the system language; Turkish rules, for
        // instance, would turn "ide" into "İde". If no break iterator can be made, the piece is
        // kept as written.
        auto unicode = icu::UnicodeString::fromUTF8(piece);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_SUCCESS(status)) unicode.toTitle(words.get(), icu::Locale::getRoot());
        std::string titled;
        unicode.toUTF8String(titled);
        out += titled;
    }
    return out;
}

AppletSettingsModel::AppletSettingsModel(AppletWorkspaceModel& model, std::vector<VelmarCore::VelmarProject> projects)
    : model_(model), projects_(std::move(projects)), self_(std::make_shared<AppletSettingsModel*>(this)) {}

// Work that has already locked the cell would still hold it after this, so the pointer inside is
// cleared too. Callbacks therefore check both the lock and the pointer.
AppletSettingsModel::~AppletSettingsModel() { *self_ = nullptr; }

// Search and filters start over with each section, since a category picked in one list may not
// occur in the other. Listeners hear of the new section before any catalog load begins.
void AppletSettingsModel::setSection(const std::string& section) {
    if (section == section_) return;
    const bool wasCatalog = section_ == "catalog";
    section_ = section;
    *shownSection_ = section;
    query_.clear();
    selectedCategory_ = "*";
    selectedSubcategory_ = "*";
    notify();
    // A catalog that already has entries is shown as it is; only an empty one triggers a load on
    // entering the section.
    if (!wasCatalog && section_ == "catalog" && service() && service()->catalog().empty()) refresh();
}

void AppletSettingsModel::setProjects(std::vector<VelmarCore::VelmarProject> projects) {
    projects_ = std::move(projects);
    notify();
}

// An unchanged value returns early here and in the filter setters, so writing back what a control
// already shows emits no signal.
void AppletSettingsModel::setQuery(const std::string& query) {
    if (query == query_) return;
    query_ = query;
    notify();
}

// A subcategory belongs to the category it was picked under, so changing the category drops it.
void AppletSettingsModel::setSelectedCategory(const std::string& category) {
    if (category == selectedCategory_) return;
    selectedCategory_ = category;
    selectedSubcategory_ = "*";
    notify();
}

void AppletSettingsModel::setSelectedSubcategory(const std::string& subcategory) {
    if (subcategory == selectedSubcategory_) return;
    selectedSubcategory_ = subcategory;
    notify();
}

void AppletSettingsModel::setDeleteData(bool on) {
    if (on == deleteData_) return;
    deleteData_ = on;
    notify();
}

void AppletSettingsModel::setGrants(std::optional<AppletInstallation> installation) {
    grants_ = std::move(installation);
    notify();
}

void AppletSettingsModel::setProject(std::optional<VelmarCore::VelmarProject> project) {
    project_ = std::move(project);
    notify();
}

void AppletSettingsModel::setRemoving(std::optional<AppletInstallation> installation) {
    removing_ = std::move(installation);
    notify();
}

// Without an executor or a service it returns before raising `loading_`, because no callback would
// lower the flag again. Otherwise the flag is announced first and the rescan is posted.
void AppletSettingsModel::refresh() {
    auto* executor = model_.executor();
    auto service = model_.service().applets;
    if (!executor || !service) return;
    loading_ = true;
    notify();
    // The work lands in the service even after the page went; only the
    // flag needs the page.
    std::weak_ptr<AppletSettingsModel*> weak = self_;
    // Captures the service and the section cell by shared pointer and the page only weakly.
    // Reading the cell at run time means that leaving the catalog before the work runs spares the
    // fetch.
    executor->post([weak, service, section = shownSection_] {
        service->refresh();
        auto finished = [weak] {
            auto page = weak.lock();
            if (!page || !*page) return;
            (*page)->loading_ = false;
            (*page)->notify();
        };
        // On this path the flag stays up until the catalog fetch calls back; in the other sections
        // it falls right after the rescan.
        if (*section == "catalog") {
            service->refreshCatalog(finished);
            return;
        }
        finished();
    });
}

// Rescans directly, without the loading flag and without fetching the catalog.
void AppletSettingsModel::appear() {
    if (auto* s = service()) s->refresh();
}

// The projects section falls into the installed branch too; the category pickers are hidden there.
std::vector<AppletManifest> AppletSettingsModel::browsedManifests() const {
    std::vector<AppletManifest> out;
    const auto* s = service();
    if (!s) return out;
    if (section_ == "catalog") {
        for (const auto& entry : s->catalog()) out.push_back(entry.manifest);
    } else {
        for (const auto& installation : s->installations()) out.push_back(installation.manifest);
    }
    return out;
}

// Ignores the query and the subcategory, so the choices built from it don't shrink while the user
// types.
std::vector<AppletManifest> AppletSettingsModel::categoryManifests() const {
    auto all = browsedManifests();
    if (selectedCategory_ == "*") return all;
    std::erase_if(all, [&](const auto& m) { return m.category != selectedCategory_; });
    return all;
}

// Built from the unfiltered list, so picking one category leaves the others available.
std::vector<std::string> AppletSettingsModel::categories() const {
    // std::string compares bytes, which for UTF-8 is code-point order.
    std::set<std::string> distinct;
    for (const auto& m : browsedManifests()) distinct.insert(m.category);
    return {distinct.begin(), distinct.end()};
}

// With several categories and none picked, subcategories of unrelated categories would mix, so
// none are offered. With a single category, "*" already means that one and its subcategories are
// listed.
std::vector<std::string> AppletSettingsModel::subcategories() const {
    if (categories().size() > 1 && selectedCategory_ == "*") return {};
    std::set<std::string> distinct;
    for (const auto& m : categoryManifests())
        if (m.subcategory) distinct.insert(*m.subcategory);
    return {distinct.begin(), distinct.end()};
}

bool AppletSettingsModel::hasUncategorized() const {
    const auto list = categoryManifests();
    return std::any_of(list.begin(), list.end(), [](const auto& m) { return !m.subcategory; });
}

// "*" lets everything through and "_none" selects manifests without a subcategory; the search and
// both filters must all agree.
bool AppletSettingsModel::matches(const AppletManifest& m) const {
    if (!query_.empty()) {
        // The fields are joined into one text, so a query may span two of them: name "Notes" by
        // description "Quick lists" is found by "notes quick". Categories enter under their
        // displayed names, so "developer tools" finds "developer-tools".
        const auto haystack = m.name + " " + m.description + " " + m.author + " " + categoryName(m.category) + " " +
                              (m.subcategory ? categoryName(*m.subcategory) : std::string());
        if (!appletSearchContains(haystack, query_)) return false;
    }
    if (selectedCategory_ != "*" && m.category != selectedCategory_) return false;
    if (selectedSubcategory_ == "*") return true;
    if (selectedSubcategory_ == "_none") return !m.subcategory;
    return m.subcategory && *m.subcategory == selectedSubcategory_;
}

bool AppletSettingsModel::projectMatches(const VelmarCore::VelmarProject& project) const {
    return query_.empty() || appletSearchContains(project.name(), query_);
}

bool AppletSettingsModel::filterBarShown() const { return categoryPickerShown() || subcategoryPickerShown(); }

// "developer-tools" with subcategory "api-clients" reads "Developer Tools / API Clients".
std::string AppletSettingsModel::categoryLine(const AppletManifest& manifest) const {
    auto line = categoryName(manifest.category);
    if (manifest.subcategory) line += " / " + categoryName(*manifest.subcategory);
    return line;
}

AppletInstalledRow AppletSettingsModel::installedRow(const AppletInstallation& installation) const {
    AppletInstalledRow row;
    row.installation = installation;
    row.logo = VelmarApplets::appletLogoFile(installation);
    const bool official = installation.source == AppletSource::official;
    row.badge = official ? text("Official", "Offiziell") : text("Local", "Lokal");
    row.categoryLine = categoryLine(installation.manifest);
    row.automaticUpdatesItem = official;
    // An update is offered only if the service flags one, the catalog holds the same manifest id
    // and the installation is official. While the catalog is empty, the row has no update even
    // when flagged.
    if (installation.updateAvailable && service()) {
        for (const auto& entry : service()->catalog()) {
            if (entry.manifest.id != installation.manifest.id) continue;
            if (official) row.update = entry;
            break;
        }
    }
    return row;
}

AppletCatalogRow AppletSettingsModel::catalogRow(const AppletCatalogEntry& entry) const {
    AppletCatalogRow row;
    row.entry = entry;
    row.categoryLine = categoryLine(entry.manifest);
    // These point into the service's list, so they hold only while that list stays unchanged;
    // nothing may install or rescan before the row is finished.
    const AppletInstallation* official = nullptr;
    const AppletInstallation* local = nullptr;
    if (const auto* s = service()) {
        for (const auto& installation : s->installations()) {
            if (installation.manifest.id != entry.manifest.id) continue;
            if (installation.source == AppletSource::official && !official) official = &installation;
            if (installation.source == AppletSource::local && !local) local = &installation;
        }
    }
    // Default for an applet that isn't installed and for one present only locally. An official
    // installation overrides it and also wins over a local one with the same id.
    row.controlTitle = text("Install", "Installieren");
    if (official) {
        row.status = official->enabled ? text("Installed \u00b7 Enabled", "Installiert \u00b7 Aktiviert")
                                       : text("Installed \u00b7 Disabled", "Installiert \u00b7 Deaktiviert");
        row.statusAccent = true;
        if (official->updateAvailable) {
            row.control = AppletCatalogRow::Control::update;
            row.controlTitle = text("Update", "Aktualisieren");
        } else {
            row.control = AppletCatalogRow::Control::installed;
            row.controlTitle.clear();
        }
    } else if (local) {
        row.status = text("Local version available \u00b7 kept unchanged",
                          "Lokale Version vorhanden \u00b7 bleibt unver\u00e4ndert");
    }
    return row;
}

// Filters before building, so logos and updates are looked up only for rows that will be shown.
std::vector<AppletInstalledRow> AppletSettingsModel::installedRows() const {
    std::vector<AppletInstalledRow> out;
    if (const auto* s = service())
        for (const auto& installation : s->installations())
            if (matches(installation.manifest)) out.push_back(installedRow(installation));
    return out;
}

std::vector<AppletCatalogRow> AppletSettingsModel::catalogRows() const {
    std::vector<AppletCatalogRow> out;
    if (const auto* s = service())
        for (const auto& entry : s->catalog())
            if (matches(entry.manifest)) out.push_back(catalogRow(entry));
    return out;
}

std::vector<VelmarCore::VelmarProject> AppletSettingsModel::projectRows() const {
    std::vector<VelmarCore::VelmarProject> out;
    for (const auto& p : projects_)
        if (projectMatches(p)) out.push_back(p);
    return out;
}

// Separates a list with nothing in it from one whose entries are all filtered out; the first
// invites the user to add something, the second to change the search.
std::optional<AppletEmptyState> AppletSettingsModel::emptyState() const {
    const AppletEmptyState noResults{text("No matches", "Keine Treffer"),
                                     text("Try a different search or refresh the list.",
                                          "\u00c4ndere die Suche oder aktualisiere die Liste."),
                                     "magnifyingglass"};
    const auto* s = service();
    if (section_ == "projects") {
        if (projects_.empty())
            return AppletEmptyState{text("No projects yet", "Noch keine Projekte"),
                                    text("Create a project in the workspace to configure launch actions.",
                                         "Lege im Arbeitsbereich ein Projekt an, um Startaktionen einzurichten."),
                                    "tray"};
        if (projectRows().empty()) return noResults;
        return std::nullopt;
    }
    if (section_ == "catalog") {
        // While loading, an empty catalog is not yet a result, so no message appears.
        if (!loading_ && catalogRows().empty()) return noResults;
        return std::nullopt;
    }
    // A missing service counts as having no applets.
    if (!s || s->installations().empty())
        return AppletEmptyState{text("No applets yet", "Noch keine Applets"),
                                text("Visit the online catalog or open the applet folder to add your own tools.",
                                     "\u00d6ffne den Online-Katalog oder den Applet-Ordner, um eigene Werkzeuge "
                                     "hinzuzuf\u00fcgen."),
                                "square.grid.2x2"};
    if (installedRows().empty()) return noResults;
    return std::nullopt;
}

// Zero takes the plural as well: "0 launch actions".
std::string AppletSettingsModel::launchCountText(const VelmarCore::VelmarProject& project) const {
    const auto n = model_.actions(project).size();
    if (n == 1) return text("1 launch action", "1 Startaktion");
    return std::to_string(n) + text(" launch actions", " Startaktionen");
}

void AppletSettingsModel::setEnabled(const AppletInstallation& installation, bool enabled) {
    model_.setEnabled(installation, enabled);
}

// Unlike `install`, this leaves the loading flag alone and passes no completion callback.
void AppletSettingsModel::installUpdate(const AppletCatalogEntry& entry) {
    if (auto* s = service()) s->install(entry);
}

// The flag raised here is lowered by the callback, which does nothing if the page has gone by
// then.
void AppletSettingsModel::install(const AppletCatalogEntry& entry) {
    auto* s = service();
    if (!s) return;
    loading_ = true;
    notify();
    std::weak_ptr<AppletSettingsModel*> weak = self_;
    s->install(entry, [weak] {
        auto page = weak.lock();
        if (!page || !*page) return;
        (*page)->loading_ = false;
        (*page)->notify();
    });
}

void AppletSettingsModel::setAutomaticUpdates(const AppletInstallation& installation, bool enabled) {
    if (auto* s = service()) s->setAutomaticUpdates(installation.id, enabled);
}

// Clears the data choice for each new question, so a tick from an earlier removal can't carry over
// to another applet.
void AppletSettingsModel::askRemoval(const AppletInstallation& installation) {
    deleteData_ = false;
    removing_ = installation;
    notify();
}

// Both values are taken out before `notify`, since a listener may change the page's fields.
// Emptying `removing_` first also makes a second confirmation return without removing anything.
void AppletSettingsModel::confirmRemoval() {
    if (!removing_) return;
    const bool data = deleteData_;
    auto installation = std::move(*removing_);
    removing_.reset();
    notify();
    model_.remove(installation, data);
}

void AppletSettingsModel::revoke(const AppletInstallation& installation, const std::string& permissionID) {
    if (auto* s = service()) s->revokePermission(installation.id, permissionID);
    notify();
}

}  // namespace Velmarix
