# The Windows build's libraries, from the prefix of scripts/windows_deps.sh (KAVREL_WINDOWS_DEPS,
# set by the toolchain file), under the target names the folders link on Linux: Boost::headers,
# Boost::regex, SQLite::SQLite3, CURL::libcurl, spdlog::spdlog, fmt::fmt, Threads::Threads and
# RAPIDJSON_INCLUDE_DIR. Included by the top-level CMakeLists.txt when building for Windows.
# Boost (Asio, Beast, Regex), fmt and spdlog are used header-only there.

set(KAVREL_WINDOWS_INCLUDE "${KAVREL_WINDOWS_DEPS}/include")

# Asio's sockets need Winsock and its extensions; it includes <mswsock.h> itself.
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${KAVREL_WINDOWS_INCLUDE}"
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# Boost.Regex 1.81 is header-only: nothing to link beyond the headers.
add_library(Boost::regex INTERFACE IMPORTED)
set_target_properties(Boost::regex PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${KAVREL_WINDOWS_INCLUDE}"
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)

# Debian's spdlog headers expect the external fmt; without SPDLOG_COMPILED_LIB they compile
# as header-only.
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${KAVREL_WINDOWS_INCLUDE}"
  INTERFACE_COMPILE_DEFINITIONS SPDLOG_FMT_EXTERNAL
  INTERFACE_LINK_LIBRARIES fmt::fmt)

# The toolchain's find root is the prefix: these find only what the script built there.
# libcurl's own package file adds CURL_STATICLIB and the system libraries Schannel needs.
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h REQUIRED)
