# Client code of Wayland protocols, for the program's Wayland layers and for
# the tests on a Wayland desktop. The target links libwayland-client itself.
find_package(PkgConfig REQUIRED)
pkg_get_variable(TwinpaneScannerHint wayland-scanner wayland_scanner)
find_program(TWINPANE_WAYLAND_SCANNER wayland-scanner HINTS ${TwinpaneScannerHint} REQUIRED)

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

# KDE's protocols (the window list, window streams): PLASMA_WAYLAND_PROTOCOLS_DIR.
find_package(PlasmaWaylandProtocols REQUIRED)
