# The logbook page's map data: the pinned npm packages of tools/map_build/packages.txt, fetched
# into KAVREL_MAP_DATA by scripts/map_data.sh (never by the build), turned by
# tools/map_build/satmaps.mjs (Node, no npm packages) into a C++ source added to <target>.
# The Linux and the Windows build include this file alike. Usage: kavrel_add_map_data(<target>)

# The folder of the tarballs: a -D option, else the environment, else the script's default.
if(NOT KAVREL_MAP_DATA)
  if(DEFINED ENV{KAVREL_MAP_DATA} AND NOT "$ENV{KAVREL_MAP_DATA}" STREQUAL "")
    set(KAVREL_MAP_DATA "$ENV{KAVREL_MAP_DATA}")
  else()
    set(KAVREL_MAP_DATA "$ENV{HOME}/.cache/kavrel-map-data")
  endif()
endif()
set(KAVREL_MAP_DATA "${KAVREL_MAP_DATA}" CACHE PATH
    "Folder of the map packages fetched by scripts/map_data.sh")

find_program(KAVREL_NODE NAMES node nodejs)
if(NOT KAVREL_NODE)
  message(FATAL_ERROR "Node.js (Debian's nodejs) is needed to build the map data: run scripts/setup.sh")
endif()

function(kavrel_add_map_data target)
  set(manifest ${CMAKE_SOURCE_DIR}/tools/map_build/packages.txt)
  set(generator ${CMAKE_SOURCE_DIR}/tools/map_build/satmaps.mjs)
  set(tarballs "")
  file(STRINGS ${manifest} lines REGEX "^[a-z0-9-]+ ")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([a-z0-9-]+) ([0-9.]+) " _ "${line}")
    set(tarball "${KAVREL_MAP_DATA}/${CMAKE_MATCH_1}-${CMAKE_MATCH_2}.tgz")
    if(NOT EXISTS "${tarball}")
      message(FATAL_ERROR "The map data package ${tarball} is missing: run "
                          "scripts/map_data.sh ${KAVREL_MAP_DATA} (scripts/setup.sh runs it)")
    endif()
    list(APPEND tarballs "${tarball}")
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/generated/log_server/satmaps_data.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${KAVREL_NODE} ${generator} ${manifest} ${KAVREL_MAP_DATA} ${out}
    DEPENDS ${generator} ${manifest} ${tarballs}
    COMMENT "Map data: SVG paths from the map packages"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# The generator's own test: its decoding of a hand-made topology (Linux tree only).
if(NOT WIN32)
  add_test(NAME map_build.Generator
           COMMAND ${KAVREL_NODE} --test ${CMAKE_SOURCE_DIR}/tools/map_build/tests/satmaps_test.mjs)
endif()
