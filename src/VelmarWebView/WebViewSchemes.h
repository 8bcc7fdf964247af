#pragma once
// The private URL schemes of the application's web views. Qt WebEngine takes
// custom schemes only before the application object exists, so `main()` (and
// every test program with web views) calls `prepareApplication()` first.

#include <optional>
#include <string>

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
// process; call once, before the QApplication is made.
void prepareApplication(EngineNetwork network = EngineNetwork::none);

}  // namespace VelmarWebView

namespace VelmarWebView {

// The engine's switches ("QTWEBENGINE_CHROMIUM_FLAGS") as the process was
// started with them, before `prepareApplication()` added its own: what a
// program with an engine of its own is started with. None: not set.
std::optional<std::string> givenEngineSwitches();

// The engine's switches for `network`, merged into those `given`: WebRTC
// kept off UDP, WebTransport and shared workers gone, and for
// `EngineNetwork::none` every proxy given replaced by one at 127.0.0.1:
// `refusingPort` (port 1 when 0), loopback included.
std::string engineSwitches(const std::string& given, EngineNetwork network, int refusingPort);

}  // namespace VelmarWebView
