# Run by `cmake --install` (install(CODE)): the desktop entry from the template
# MARLUN_DESKTOP_TEMPLATE, staged as MARLUN_DESKTOP_STAGE, installed into
# share/applications of the prefix. Its Exec names the installed program by
# its whole path, so the entry starts it whether or not the prefix's bin/ is
# on PATH: a quoted argument of the Exec rules (a backslash before ", `, $
# and \), then a key file's string (every backslash doubled, % as %%), as
# the start-at-login entry writes it.
set(program "${CMAKE_INSTALL_PREFIX}/bin/marlun-studio")
string(REPLACE "\\" "\\\\" argument "${program}")
string(REPLACE "\"" "\\\"" argument "${argument}")
string(REPLACE "`" "\\`" argument "${argument}")
string(REPLACE "$" "\\$" argument "${argument}")
set(MARLUN_DESKTOP_EXEC "\"${argument}\"")
string(REPLACE "\\" "\\\\" MARLUN_DESKTOP_EXEC "${MARLUN_DESKTOP_EXEC}")
string(REPLACE "%" "%%" MARLUN_DESKTOP_EXEC "${MARLUN_DESKTOP_EXEC}")
file(READ "${MARLUN_DESKTOP_TEMPLATE}" template)
string(CONFIGURE "${template}" entry @ONLY)
file(WRITE "${MARLUN_DESKTOP_STAGE}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${MARLUN_DESKTOP_STAGE}")
