# Writes OUTPUT, a C++ source defining one std::string_view per input file,
# holding the file's bytes exactly:
#   cmake -DOUTPUT=<file.cpp> -DHEADER=<declarations.h> -DNAMESPACE=<ns> -DINPUTS="<symbol>=<path>|..." -P EmbedText.cmake
# The header declares each symbol `extern const std::string_view`.
set(text "// Generated from the files named below; edit those, not this.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n")
string(REPLACE "|" ";" inputs "${INPUTS}")
foreach(input IN LISTS inputs)
  string(FIND "${input}" "=" equals)
  string(SUBSTRING "${input}" 0 ${equals} symbol)
  math(EXPR start "${equals} + 1")
  string(SUBSTRING "${input}" ${start} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  get_filename_component(name "${path}" NAME)
  string(APPEND text "\n// ${name}\nstatic constexpr char ${symbol}Bytes[] = {${bytes} '\\0'};\n")
  string(APPEND text "const std::string_view ${symbol}(${symbol}Bytes, ${size});\n")
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
