#pragma once
// The private URL schemes of the application's web views. Qt WebEngine takes
// custom schemes only before the application object exists, so `main()` (and
// every test program with web views) calls `prepareApplication()` first.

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

// Registers every private scheme and sets what Qt WebEngine needs of the
// application; call once, before the QApplication is made.
void prepareApplication();

}  // namespace VelmarWebView
