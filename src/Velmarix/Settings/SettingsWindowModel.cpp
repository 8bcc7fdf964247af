/*
 * Drives the settings window from one constant table of pages, which supplies raw names, icons,
 * digits, titles and descriptions. Selecting a page, switching a tab or pressing a digit updates
 * the stored state first and then emits changed, so a listener that reads the model back sees the
 * new values. The save bar's answers are computed on each call from the selected page, its tab and
 * the onboarding model's saved and staged values. Language is also read on each call, so texts
 * follow a switch without any cache to refresh.
 */
#include "Velmarix/Settings/SettingsWindowModel.h"

#include <array>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"

namespace Velmarix {

namespace {

using P = SettingsPage;

// One row per page. english and german are either both set or both null, because title() tests
// english alone before it uses the two.
struct PageEntry {
    P page;
    const char* raw;
    const char* icon;
    int number;  // 0: none
    const char* english;  // a title held here, else the text key rule
    const char* german;
    const char* descriptionEnglish;
    const char* descriptionGerman;
};

// Rows stand in the declaration order of SettingsPage, since entry() uses the enum value as the
// index. The size must match the number of rows: a missing one would be filled with null pointers,
// which the string comparison in settingsPage cannot take.
constexpr std::array<PageEntry, 12> pages{{
    {P::language, "language", "globe", 1, "Language", "Sprache",
     "Choose the language used throughout Velmarix and supported applets.",
     "Wähle die Sprache für Velmarix und unterstützte Applets."},
    {P::appearance, "appearance", "paintpalette", 7, nullptr, nullptr,
     "Make the terminal comfortable to read and choose how focus follows your work.",
     "Passe die Lesbarkeit des Terminals und das Verhalten beim Projektwechsel an."},
    {P::hotkeys, "hotkeys", "keyboard", 0, nullptr, nullptr,
     "Find an action and assign the shortcut that feels natural to you.",
     "Finde eine Aktion und lege das passende Tastenkürzel dafür fest."},
    {P::notifications, "notifications", "bell", 8, nullptr, nullptr,
     "Choose which events may notify you outside Velmarix.",
     "Lege fest, welche Ereignisse dich außerhalb von Velmarix benachrichtigen dürfen."},
    {P::updates, "updates", "arrow.triangle.2.circlepath", 9, nullptr, nullptr,
     "Manage application updates and check your installed version.",
     "Verwalte App-Updates und prüfe deine installierte Version."},
    {P::shell, "shell", "chevron.left.forwardslash.chevron.right", 6, nullptr, nullptr,
     "Choose the default shell for new terminals and configure keyboard input.",
     "Wähle die Standard-Shell für neue Terminals und konfiguriere die Tastatureingabe."},
    {P::harnesses, "harnesses", "terminal", 2, nullptr, nullptr,
     "Manage the command-line AI tools and providers available to your projects.",
     "Verwalte die KI-Werkzeuge und Anbieter für deine Projekte."},
    {P::audio, "audio", "mic", 0, "Microphone & voice", "Mikrofon & Sprache",
     "Manage microphone access for voice conversations in command-line AI tools.",
     "Verwalte den Mikrofonzugriff für Sprachunterhaltungen in KI-Werkzeugen im Terminal."},
    {P::localAI, "localAI", "cpu", 0, "Local AI", "Lokale KI",
     "Set up a local engine, manage its models and check the connection.",
     "Richte eine lokale Engine ein, verwalte Modelle und prüfe die Verbindung."},
    {P::mcp, "mcp", "point.3.connected.trianglepath.dotted", 0, nullptr, nullptr,
     "Control how harnesses and agents communicate and work together.",
     "Steuere, wie Harnesses und Agenten miteinander kommunizieren und arbeiten."},
    {P::applets, "applets", "square.grid.2x2", 0, nullptr, nullptr,
     "Manage your tools, discover applets and configure project launch actions.",
     "Verwalte deine Werkzeuge, entdecke Applets und richte Projekt-Startaktionen ein."},
    // Alt-click is the text hooks' click here; Option is the Mac's name for it.
    {P::text_hooks, "text_hooks", "cursorarrow.click.2", 0, nullptr, nullptr,
     "Open paths and applet actions with Alt-click in any terminal, including scrollback.",
     "Öffne Pfade und Applet-Aktionen mit Alt-Klick in jedem Terminal, auch im Scrollback."},
}};

// Direct index without a bounds check: P::shell has the value 5 and so reads the sixth row.
// Inserting a page in the enum alone would shift the rows of the pages after it.
const PageEntry& entry(P page) { return pages[static_cast<std::size_t>(page)]; }

}  // namespace

// The view points at a string literal, so it stays valid for the whole run.
std::string_view toString(SettingsPage page) { return entry(page).raw; }

// The inverse of toString. The match is exact and case-sensitive: "localAI" finds its page,
// "localai" gives none.
std::optional<SettingsPage> settingsPage(std::string_view rawValue) {
    for (const auto& e : pages)
        if (rawValue == e.raw) return e.page;
    return std::nullopt;
}

const std::vector<SettingsPage>& allSettingsPages() {
    static const std::vector<SettingsPage> all = [] {
        std::vector<SettingsPage> out;
        for (const auto& e : pages) out.push_back(e.page);
        return out;
    }();
    return all;
}

SettingsWindowModel::SettingsWindowModel(VelmarOnboarding::OnboardingModel& model, HotkeyStore* hotkeys)
    : model_(model), hotkeys_(hotkeys) {}

const std::vector<SettingsGroup>& SettingsWindowModel::groups() {
    // The sidebar order is set here and may differ from the table's: applets and text_hooks come
    // before mcp. A new page must be added to a group as well as to the table.
    static const std::vector<SettingsGroup> all{
        {"Application", "Anwendung", {P::language, P::appearance, P::hotkeys, P::notifications, P::updates}},
        {"Terminal & AI", "Terminal & KI", {P::shell, P::harnesses, P::audio, P::localAI}},
        {"Extensions", "Erweiterungen", {P::applets, P::text_hooks, P::mcp}},
    };
    return all;
}

bool SettingsWindowModel::german() const { return model_.language() == VelmarOnboarding::AppLanguage::german; }

std::string SettingsWindowModel::pair(std::string_view english, std::string_view german) const {
    return std::string(this->german() ? german : english);
}

std::string SettingsWindowModel::groupTitle(const SettingsGroup& group) const { return pair(group.english, group.german); }

// Pages without a title in the table take it from the text tables under "settings." plus the raw
// name, so P::shell asks for "settings.shell". Renaming a raw value therefore also changes the key
// that is looked up.
std::string SettingsWindowModel::title(SettingsPage page) const {
    const auto& e = entry(page);
    if (e.english != nullptr) return pair(e.english, e.german);
    return model_.text("settings." + std::string(e.raw));
}

std::string SettingsWindowModel::sidebarLabel(SettingsPage page) const {
    if (page == P::mcp) return pair("MCP & agents", "MCP & Agenten");
    return title(page);
}

std::string SettingsWindowModel::description(SettingsPage page) const {
    const auto& e = entry(page);
    return pair(e.descriptionEnglish, e.descriptionGerman);
}

std::string SettingsWindowModel::icon(SettingsPage page) { return entry(page).icon; }

// Zero marks a page without a digit. The local-AI page has none either, although navigate reaches
// it with 3 to 5, because those digits choose a tab rather than just the page.
std::optional<int> SettingsWindowModel::number(SettingsPage page) {
    const int n = entry(page).number;
    return n == 0 ? std::nullopt : std::optional<int>(n);
}

void SettingsWindowModel::endRecording() {
    if (hotkeys_ != nullptr) hotkeys_->isRecording.set(false);
}

// Choosing the current page again does nothing: a running recording goes on and no signal is sent.
// Otherwise selected_ changes before the recording ends, so whoever reacts to either signal
// already finds the new page.
void SettingsWindowModel::select(SettingsPage page) {
    if (page == selected_) return;
    selected_ = page;
    endRecording();
    changed.emit();
}

void SettingsWindowModel::setAISection(std::string section) {
    if (section == aiSection_) return;
    aiSection_ = std::move(section);
    changed.emit();
}

void SettingsWindowModel::setShellSection(std::string section) {
    if (section == shellSection_) return;
    shellSection_ = std::move(section);
    changed.emit();
}

bool SettingsWindowModel::navigate(int digit) {
    static constexpr const char* tabs[] = {"engine", "models", "status"};
    if (digit >= 3 && digit <= 5) {
        // Compared before the assignment below, which would make the two equal. Digit 3 maps to
        // index 0, "engine", and 5 to index 2, "status".
        const bool tabChanged = aiSection_ != tabs[digit - 3];
        aiSection_ = tabs[digit - 3];
        // The tab is already set, so one changed signal covers both page and tab. On the local-AI
        // page select() would return without a signal, hence the separate emit, sent just when the
        // tab differs.
        if (selected_ != P::localAI) select(P::localAI);
        else if (tabChanged) changed.emit();
        return true;
    }
    // The zero test keeps digit 0 from matching the first page without a number, which would be
    // hotkeys.
    for (const auto& e : pages)
        if (e.number != 0 && e.number == digit) {
            select(e.page);
            return true;
        }
    return false;
}

void SettingsWindowModel::disappeared() { endRecording(); }

// The save bar belongs to two places: the shell tab of the shell page, and the models tab of the
// local-AI page while a local model can be chosen.
bool SettingsWindowModel::needsSave() const {
    if (selected_ == P::shell) return shellSection_ == "shell";
    return showsLocalModels() && model_.canChooseLocalModel();
}

// Compares the saved choice with the staged one by identifier; with nothing saved the answer is
// false. Pages other than shell are judged by the local model, where model and engine must both
// match, so the same model under another engine counts as unsaved.
bool SettingsWindowModel::selectionSaved() const {
    if (selected_ == P::shell) {
        const auto& saved = model_.shellSelection.get();
        return saved && saved->id == model_.selectedShellID.get();
    }
    const auto& saved = model_.localSelection.get();
    return saved && saved->modelID == model_.selectedModelID.get() && saved->engineID == model_.selectedEngineID();
}

// A saved choice wins over the other texts. The request to pick a model is left out on the shell
// page, where an empty model ID has no bearing.
std::string SettingsWindowModel::selectionStatus() const {
    if (selectionSaved()) return model_.text("settings.saved");
    if (selected_ != P::shell && model_.selectedModelID.get().empty()) return pair("Select a model", "Wähle ein Modell");
    return pair("Selection not saved", "Auswahl noch nicht gespeichert");
}

bool SettingsWindowModel::canSave() const {
    return selected_ == P::shell ? model_.canSaveShellSelection() : model_.canSaveLocalSelection();
}

// The signal follows the save, so a listener that asks selectionSaved() or canSave() again gets
// the state after it.
void SettingsWindowModel::save() {
    if (selected_ == P::shell) model_.saveShellSelection(false);
    else model_.saveLocalSelection(false);
    changed.emit();
}

}  // namespace Velmarix
