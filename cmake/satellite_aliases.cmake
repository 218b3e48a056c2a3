# Writes the C++ table of uploads/satellite_aliases.txt: cmake -DIN=<txt> -DOUT=<cpp> -P this.
# Each line "ALIAS = NAME" (comments from "#") becomes {"ALIAS", "NAME"}; a malformed line stops
# the build with its number.
file(STRINGS "${IN}" lines ENCODING UTF-8)
set(rows "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  string(REGEX REPLACE "#.*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Z0-9][A-Z0-9 ./-]*[A-Z0-9]|[A-Z0-9]) *= *([A-Z0-9][A-Z0-9./-]*)$")
    message(FATAL_ERROR "${IN}:${number}: expected ALIAS = NAME in upper case: ${line}")
  endif()
  string(APPEND rows "    {\"${CMAKE_MATCH_1}\", \"${CMAKE_MATCH_2}\"},\n")
endforeach()
file(WRITE "${OUT}.tmp"
  "// Generated from uploads/satellite_aliases.txt by cmake/satellite_aliases.cmake: do not edit.\n"
  "#include \"uploads/satellite_names.h\"\n\n"
  "namespace kavrel::uploads {\n\n"
  "std::span<const SatelliteAlias> satellite_aliases() {\n"
  "  static constexpr SatelliteAlias table[] = {\n${rows}  };\n"
  "  return table;\n}\n\n"
  "}  // namespace kavrel::uploads\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
