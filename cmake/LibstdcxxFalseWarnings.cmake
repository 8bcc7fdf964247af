# GCC 12, optimising, reports memcpy calls that may overlap inside
# libstdc++'s std::string code (bits/char_traits.h, reached through
# operator+, insert and replace on a fresh string) that cannot overlap:
# GCC's own false -Wrestrict of that release (GCC bugs 105329 and 105651,
# mended in GCC 13). The report is switched off only in the files where it
# arises, only for optimised builds and only for GCC 12; everywhere else,
# and for our own code in these files, every other warning stays.
function(velmar_no_libstdcxx_restrict target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 13)
    return()
  endif()
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(folder ${target} SOURCE_DIR)
  set(files "")
  foreach(file IN LISTS ARGN)
    list(APPEND files "${folder}/${file}")
  endforeach()
  set_property(SOURCE ${files} TARGET_DIRECTORY ${target} APPEND PROPERTY
    COMPILE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>")
endfunction()

velmar_no_libstdcxx_restrict(VelmarPlatform Folder.cpp)
velmar_no_libstdcxx_restrict(VelmarRuntime GitCommand.cpp TmuxTerminalScrolling.cpp)
velmar_no_libstdcxx_restrict(TessalyView KittyKeyboardEncoder.cpp TerminalDebugView.cpp TerminalViewKeyboard.cpp
                             gpu/GlyphAtlas.cpp)
velmar_no_libstdcxx_restrict(VelmarApplets AppletCookieJar.cpp SFTPSSHConfiguration.cpp)
velmar_no_libstdcxx_restrict(VelmarNotes DocumentPath.cpp)
velmar_no_libstdcxx_restrict(VelmarLocalAI LMStudioTransfer.cpp)
velmar_no_libstdcxx_restrict(VelmarixDiagnostics Diagnostics/DiagnosticJSON.cpp Diagnostics/WorkspaceResourceDiagnostic.cpp
                             Diagnostics/WorkspaceDiagnosticReport.cpp)
velmar_no_libstdcxx_restrict(VelmarixGitViews Git/views/ProjectGitSummary.cpp)
velmar_no_libstdcxx_restrict(VelmarixTextHooksViews TextHooks/views/TextHookRuleEditor.cpp)
velmar_no_libstdcxx_restrict(VelmarixNotesViews Notes/views/NotesHookDocumentPane.cpp)
velmar_no_libstdcxx_restrict(VelmarixEditorViews Editor/views/ProjectEditorView.cpp)
