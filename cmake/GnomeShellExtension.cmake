# Puts together the GNOME Shell extension's folder from data/gnome-shell:
#   cmake -DSOURCE=<data/gnome-shell> -DOUTPUT=<folder> -DFORM=<43|45>
#         -DPROGRAMS=<full paths, ;-separated> -DHOME_PAGE=<url>
#         -P GnomeShellExtension.cmake
# FORM 43 is the entry for GNOME Shell 43 and 44 (their own module loader),
# 45 the one for 45 and later (ES modules). PROGRAMS are the executables the
# extension answers. Also included by install(CODE) with the same variables.
if(NOT FORM STREQUAL "43" AND NOT FORM STREQUAL "45")
  message(FATAL_ERROR "GnomeShellExtension: FORM must be 43 or 45, not '${FORM}'")
endif()

set(TWINPANE_PROGRAMS "")
foreach(Program IN LISTS PROGRAMS)
  string(REPLACE "\\" "\\\\" Program "${Program}")
  string(REPLACE "\"" "\\\"" Program "${Program}")
  if(TWINPANE_PROGRAMS)
    string(APPEND TWINPANE_PROGRAMS ", ")
  endif()
  string(APPEND TWINPANE_PROGRAMS "\"${Program}\"")
endforeach()
if(FORM STREQUAL "43")
  set(TWINPANE_SHELL_VERSIONS "\"43\", \"44\"")
else()
  set(TWINPANE_SHELL_VERSIONS "\"45\", \"46\", \"47\", \"48\", \"49\"")
endif()
set(TWINPANE_HOME_PAGE "${HOME_PAGE}")

file(MAKE_DIRECTORY "${OUTPUT}")
configure_file("${SOURCE}/metadata.json.in" "${OUTPUT}/metadata.json" @ONLY)
configure_file("${SOURCE}/extension-${FORM}.js" "${OUTPUT}/extension.js" COPYONLY)
# The shared code is one plain script for both loaders; an ES module has to
# say what it gives.
file(READ "${SOURCE}/windowlist.js" Shared)
if(FORM STREQUAL "45")
  string(APPEND Shared "\nexport {BUS_NAME, OBJECT_PATH, WindowList};\n")
endif()
file(WRITE "${OUTPUT}/windowlist.js" "${Shared}")
