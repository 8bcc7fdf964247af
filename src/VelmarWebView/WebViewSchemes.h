#pragma once
// The private URL schemes of the application's web views. Qt WebEngine takes
// custom schemes only before the application object exists, so `main()` (and
// every test program with web views) calls `prepareApplication()` first.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace VelmarWebView {

// The scheme that serves applet packages and the applet SDK.
inline constexpr const char* appletScheme = "velmar-applet";
// The notes preview's pages, and the links between notes inside them.
inline constexpr const char* previewScheme = "velmar-preview";
inline constexpr const char* noteLinkScheme = "velmar-note";
// The release notes, served by the window that fetched them: the https
// address with this scheme, its host and port kept.
inline constexpr const char* releaseNotesScheme = "velmar-release-notes";
// The project editor's page.
inline constexpr const char* editorScheme = "velmar-editor";

// What the process's engine may reach. The application's views show only
// their private schemes, so its engine reaches nothing (WebRTC's TCP among
// it); only the sign-in process loads web pages.
enum class EngineNetwork { none, web };

// Registers every private scheme and sets what Qt WebEngine needs of the
// process, and decides whether it shows web pages at all; call once, before
// the QApplication is made.
void prepareApplication(EngineNetwork network = EngineNetwork::none);

// Whether this process shows web pages. As root the engine's sandbox cannot
// start and the engine ends the whole process at its first page, unless the
// user switched the sandbox off; so as root no web view is made at all, each
// stands in with `webPagesUnavailableText()`, and the sandbox is never
// switched off on the user's behalf (the views show outside content).
bool webPagesAvailable();

// The rule: none for root, unless the user switched the engine's sandbox off
// (QTWEBENGINE_DISABLE_SANDBOX, or "--no-sandbox" in the engine's switches
// or the program's arguments).
bool webPagesAvailableFor(unsigned effectiveUser, const std::optional<std::string>& disableSandbox,
                          const std::optional<std::string>& engineSwitches, const std::vector<std::string>& arguments);

// The sentence shown where a web view would be, from the application's text
// lookup; read each time it is drawn, so it follows the language.
void setWebPagesUnavailableText(std::function<std::string()> text);
std::string webPagesUnavailableText();
// Draws every stand-in again, so that it reads the sentence anew (after a
// language switch), without a search of every window's widgets.
void repaintUnavailablePages();

// For tests: the decision as another user's run would make it.
void setWebPagesAvailableForTesting(bool available);

}  // namespace VelmarWebView

namespace VelmarWebView {

// The engine's switches ("QTWEBENGINE_CHROMIUM_FLAGS") as the process was
// started with them, with a "--no-sandbox" of its arguments, before
// `prepareApplication()` added its own: what a program with an engine of
// its own is started with. None: not set.
std::optional<std::string> givenEngineSwitches();

// The engine's switches for `network`, merged into those `given`: WebRTC
// kept off UDP, WebTransport and shared workers gone, and for
// `EngineNetwork::none` every proxy given replaced by one at 127.0.0.1:
// `refusingPort` (port 1 when 0), loopback included.
std::string engineSwitches(const std::string& given, EngineNetwork network, int refusingPort);

}  // namespace VelmarWebView
