# Writes OUTPUT, a C++ source defining the string view NAME declared in
# HEADER (page_scripts.hpp when not given), from the script SOURCE:
#   cmake -DSOURCE=... -DOUTPUT=... -DNAME=... [-DHEADER=...] -P embed_page_script.cmake
if(NOT HEADER)
  set(HEADER "app/commands/plugins/page_scripts.hpp")
endif()
file(READ "${SOURCE}" text)
string(FIND "${text}" ")JS\"" delimiter)
if(NOT delimiter EQUAL -1)
  message(FATAL_ERROR "${SOURCE} holds the raw string's closing delimiter )JS\"")
endif()
set(cpp "// Generated from ${SOURCE} by embed_page_script.cmake; do not edit.\n")
string(APPEND cpp "#include \"${HEADER}\"\n\n")
string(APPEND cpp "namespace marlun::app {\n\n")
string(APPEND cpp "const std::string_view ${NAME} = R\"JS(${text})JS\";\n\n")
string(APPEND cpp "}  // namespace marlun::app\n")
# Rewritten only when the text changes, so nothing rebuilds for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL cpp)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${cpp}")
