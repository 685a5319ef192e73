# Puts together the GNOME Shell extension's folder from data/gnome-shell:
#   cmake -DSOURCE=<data/gnome-shell> -DOUTPUT=<folder> -DFORM=<43|45>
#         -DPROGRAMS=<full paths, ;-separated> -DHOME_PAGE=<url>
#         [-DSHELL_MAJOR=<the build machine's GNOME Shell major>]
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
# GNOME Shell loads an extension only when its metadata names the shell's
# major. Each form serves the majors from its first one on: the 43 form up to
# 44, the 45 form up to the newest shell it has been tried on, or the build
# machine's shell where that is newer, since that is the shell it is built for.
set(TWINPANE_NEWEST_TRIED_SHELL 51)
if(FORM STREQUAL "43")
  set(Last 44)
else()
  set(Last ${TWINPANE_NEWEST_TRIED_SHELL})
  if(SHELL_MAJOR GREATER Last)
    set(Last ${SHELL_MAJOR})
  endif()
endif()
set(TWINPANE_SHELL_VERSIONS "")
foreach(Major RANGE ${FORM} ${Last})
  list(APPEND TWINPANE_SHELL_VERSIONS "\"${Major}\"")
endforeach()
list(JOIN TWINPANE_SHELL_VERSIONS ", " TWINPANE_SHELL_VERSIONS)
set(TWINPANE_HOME_PAGE "${HOME_PAGE}")

file(MAKE_DIRECTORY "${OUTPUT}")
configure_file("${SOURCE}/metadata.json.in" "${OUTPUT}/metadata.json" @ONLY)
configure_file("${SOURCE}/extension-${FORM}.js" "${OUTPUT}/extension.js" COPYONLY)
# The shared code is plain scripts for both loaders; an ES module has to say
# what it gives.
foreach(Script IN ITEMS "windowlist:BUS_NAME, OBJECT_PATH, WindowList" "shortcuts:Shortcuts")
  string(REPLACE ":" ";" Script "${Script}")
  list(GET Script 0 Name)
  list(GET Script 1 Exports)
  file(READ "${SOURCE}/${Name}.js" Shared)
  if(FORM STREQUAL "45")
    string(APPEND Shared "\nexport {${Exports}};\n")
  endif()
  file(WRITE "${OUTPUT}/${Name}.js" "${Shared}")
endforeach()
