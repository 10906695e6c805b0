# Writes OUTPUT, a C++ source defining the string view NAME of the namespace
# NAMESPACE, declared in HEADER, from the page script SOURCE:
#   cmake -DSOURCE=... -DOUTPUT=... -DNAME=... -DHEADER=... -DNAMESPACE=... -P embed_script.cmake
include(${CMAKE_CURRENT_LIST_DIR}/generated_source.cmake)
file(READ "${SOURCE}" text)
string(FIND "${text}" ")JS\"" delimiter)
if(NOT delimiter EQUAL -1)
  message(FATAL_ERROR "${SOURCE} holds the raw string's closing delimiter )JS\"")
endif()
set(cpp "// Generated from ${SOURCE} by embed_script.cmake; do not edit.\n")
string(APPEND cpp "#include \"${HEADER}\"\n\n")
string(APPEND cpp "namespace ${NAMESPACE} {\n\n")
string(APPEND cpp "const std::string_view ${NAME} = R\"JS(${text})JS\";\n\n")
string(APPEND cpp "}  // namespace ${NAMESPACE}\n")
marlun_write_generated("${OUTPUT}" "${cpp}")
