# Client code of Wayland protocols, for the program's Wayland layers and for
# the tests on a Wayland desktop. The target links libwayland-client itself.
find_package(PkgConfig REQUIRED)
pkg_get_variable(TwinpaneScannerHint wayland-scanner wayland_scanner)
find_program(TWINPANE_WAYLAND_SCANNER wayland-scanner HINTS ${TwinpaneScannerHint} REQUIRED)
# Where wayland-protocols keeps its XML, for the program and the tests.
pkg_get_variable(TWINPANE_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)

# Adds the client side of the Wayland protocol in Xml to Target, which may
# then include "<name>-client-protocol.h" (name: Xml's without ".xml").
# wayland-scanner writes C; it is compiled as C++ after the header, whose
# extern "C" declarations keep the symbols' C names (and their visibility,
# hence the silenced warning).
function(twinpane_add_wayland_client_protocol Target Xml)
  get_filename_component(Name ${Xml} NAME_WE)
  set(Dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols/${Target})
  set(Header ${Dir}/${Name}-client-protocol.h)
  set(Code ${Dir}/${Name}-protocol.c.in)
  set(Unit ${Dir}/${Name}-protocol.cpp)
  add_custom_command(OUTPUT ${Header} ${Code}
    COMMAND ${TWINPANE_WAYLAND_SCANNER} client-header ${Xml} ${Header}
    COMMAND ${TWINPANE_WAYLAND_SCANNER} private-code ${Xml} ${Code}
    DEPENDS ${Xml}
    COMMENT "wayland-scanner ${Name}"
    VERBATIM)
  file(CONFIGURE OUTPUT ${Unit} CONTENT
    "#include \"${Name}-client-protocol.h\"\n#pragma GCC diagnostic ignored \"-Wattributes\"\n#include \"${Name}-protocol.c.in\"\n")
  target_sources(${Target} PRIVATE ${Header} ${Code} ${Unit})
  target_include_directories(${Target} PUBLIC ${Dir})
endfunction()

# Adds the compositor's header of the protocol in Xml to Target, for a test's
# own compositor; the protocol's interfaces come from its client code, which
# the target gets from the library it tests.
function(twinpane_add_wayland_server_header Target Xml)
  get_filename_component(Name ${Xml} NAME_WE)
  set(Dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols/${Target})
  set(Header ${Dir}/${Name}-server-protocol.h)
  # Make, unlike Ninja, makes no folder for a command's output.
  file(MAKE_DIRECTORY ${Dir})
  add_custom_command(OUTPUT ${Header}
    COMMAND ${TWINPANE_WAYLAND_SCANNER} server-header ${Xml} ${Header}
    DEPENDS ${Xml}
    COMMENT "wayland-scanner ${Name} (compositor)"
    VERBATIM)
  target_sources(${Target} PRIVATE ${Header})
  target_include_directories(${Target} PRIVATE ${Dir})
endfunction()

# KDE's protocols (the window list, window streams): PLASMA_WAYLAND_PROTOCOLS_DIR.
find_package(PlasmaWaylandProtocols REQUIRED)
