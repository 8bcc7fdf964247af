cmake_minimum_required(VERSION 3.25)
# Fails when a view outside the kit hands a label, a message box or a
# tooltip a text that is neither the program's own nor passed through the
# kit's way of showing outside text (Kit/views/OutsideText.h). The program's
# own texts are recognised by their form: a literal, or a text lookup whose
# arguments are all literals (a lookup with a name in it is outside text).
# A call whose text spans lines counts as not recognised.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.cpp)
set(literal "\"[^\"]*\"")
set(lookup "[A-Za-z_]*[.>]text\\(${literal}(, *${literal})?\\)")
set(own_forms
  "${literal}"
  "QStringLiteral\\(${literal}\\)"
  "QString\\(\\)"
  "\\{\\}"
  "tr\\(${literal}\\)"
  "qs?\\(${lookup}\\)"
  "qs?\\(${literal}\\)"
  "assistantText\\(${literal}, *[a-z]+\\)"
  "qs?\\(t\\(${literal}\\)\\)"
  "t\\(${literal}\\)"
  "pick\\([a-z]+, *${literal}, *${literal}\\)"
  "help\\((${literal}|${lookup}), *HotkeyAction::[A-Za-z]+\\)"
  "qs?\\([A-Za-z_.>-]*help\\((t\\(${literal}\\)|${literal}|${lookup}), *HotkeyAction::[A-Za-z]+, *[a-z()]+\\)\\)"
  "symbolGlyph\\(QStringLiteral\\(${literal}\\)\\)")
# What the kit has already made plain: anything may sit inside.
set(kit_forms "(plainTip|gitToolTip|markedText|markedLine|buttonText|windowTitleText)\\(")
set(offences "")
foreach(source IN LISTS sources)
  if(source MATCHES "(^|/)tests/" OR source MATCHES "^Kit/views/")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines ENCODING UTF-8 REGEX "(setToolTip|setInformativeText|setDetailedText)\\(|new QLabel\\(|QMessageBox::(information|warning|critical|question|about)\\(")
  foreach(line IN LISTS lines)
    set(argument "")
    if(line MATCHES "(setToolTip|setInformativeText|setDetailedText)\\((.*)$")
      set(argument "${CMAKE_MATCH_2}")
      set(ending "\\)")
    elseif(line MATCHES "new QLabel\\((.*)$")
      set(argument "${CMAKE_MATCH_1}")
      # A lone identifier or nothing is the parent.
      if(argument MATCHES "^[A-Za-z_]*\\)")
        continue()
      endif()
      set(ending "(,[^,]*)?\\)")
    elseif(line MATCHES "QMessageBox::(information|warning|critical|question|about)\\((.*)$")
      list(APPEND offences "${source}: QMessageBox::${CMAKE_MATCH_1} shows rich text, use a box with the kit's setters")
      continue()
    else()
      # The rest of a line that a ";" cut.
      continue()
    endif()
    if(argument MATCHES "^${kit_forms}")
      continue()
    endif()
    set(known FALSE)
    foreach(form IN LISTS own_forms)
      if(argument MATCHES "^${form}${ending}")
        set(known TRUE)
        break()
      endif()
    endforeach()
    if(NOT known)
      string(STRIP "${line}" shown)
      string(REPLACE ";" "" shown "${shown}")
      list(APPEND offences "${source}: ${shown}")
    endif()
  endforeach()
endforeach()

if(offences)
  list(LENGTH offences count)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "${count} texts reach a label, message box or tooltip outside the kit's plain-text way:\n  ${text}")
endif()
