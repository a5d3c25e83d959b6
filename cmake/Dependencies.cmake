# Every third-party dependency is found once here and exposed as a target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
# Debian ships cpp-httplib as a compiled library with a pkg-config file only; its flags
# (OpenSSL, zlib, brotli) must match how the library was built.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
add_library(httplib::httplib ALIAS PkgConfig::HTTPLIB)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(KEYUTILS REQUIRED IMPORTED_TARGET libkeyutils)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

# Standalone Asio is header-only.
add_library(vantory_asio INTERFACE)
target_compile_definitions(vantory_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(vantory_asio INTERFACE Threads::Threads)

# Settings every target of ours shares.
add_library(vantory_settings INTERFACE)
target_include_directories(vantory_settings INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(vantory_settings INTERFACE
  VANTORY_APP_VERSION="${PROJECT_VERSION}"
  VANTORY_BKM_BASE_URL="${VANTORY_BKM_BASE_URL}")
if(VANTORY_TESTING)
  target_compile_definitions(vantory_settings INTERFACE VANTORY_TESTING=1)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/PageToolchain.cmake)
