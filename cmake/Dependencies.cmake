# System libraries, all from Debian packages installed by scripts/setup.sh.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
find_package(LibArchive REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(GIF REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
# Markdown of the assistant conversation: cmark-gfm and its extension
# library (tables, strikethrough, task lists), which ships no pkg-config file.
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
find_library(CMARK_GFM_EXTENSIONS_LIBRARY NAMES cmark-gfm-extensions REQUIRED)
find_path(CMARK_GFM_EXTENSIONS_INCLUDE_DIR NAMES cmark-gfm-core-extensions.h REQUIRED)
if(NOT TARGET CmarkGFM::extensions)
  add_library(CmarkGFM::extensions UNKNOWN IMPORTED)
  set_target_properties(CmarkGFM::extensions PROPERTIES
    IMPORTED_LOCATION ${CMARK_GFM_EXTENSIONS_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${CMARK_GFM_EXTENSIONS_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES PkgConfig::CMARK_GFM)
endif()
# The Qt side (VelmarQtPlatform, TessalyView and the application) and the
# text stack the terminal view shapes and rasterises glyph runs with.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets OpenGL OpenGLWidgets Test)
# Web views, linked only by the web-view port (and its tests).
find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineCore WebEngineWidgets WebChannel)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
# The session's keymap as the X server holds it, for the key labels.
pkg_check_modules(XKBCOMMON_X11 REQUIRED IMPORTED_TARGET xkbcommon-x11)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(XCB_XKB REQUIRED IMPORTED_TARGET xcb-xkb)
if(VELMAR_BUILD_TESTS)
  # The key tests press keys on their own X server.
  pkg_check_modules(XCB_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
endif()
if(VELMAR_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELMAR_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
