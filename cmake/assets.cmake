# The pages' static export becomes generated C++ tables compiled into the library:
# tools/embed_assets (built here for the build machine) brotli-compresses every file and records
# the policy hashes of the script files and of each page's inline scripts.
#
# Which export is embedded:
#   DRAVIK_PAGES_DIR set: that folder, as it is;
#   DRAVIK_BUILD_WEB=ON and web/package.json present: web/ copied to <build>/web, there `npm ci`
#     (unless node_modules matches the lock file) and `npm run build`, then <build>/web/dist;
#   otherwise web/dist when it holds an index.html (built beforehand);
#   otherwise the small stand-in page set in tools/fallback-web.

pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

add_executable(dravik_embed_assets
  ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/page_scripts.cpp
  ${CMAKE_SOURCE_DIR}/src/util/codec.cpp
  ${CMAKE_SOURCE_DIR}/src/util/sha256.cpp)
target_include_directories(dravik_embed_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dravik_embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM PkgConfig::GDK_PIXBUF)

set(DRAVIK_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(DRAVIK_ICON ${CMAKE_SOURCE_DIR}/icons/32x32.png)
set(DRAVIK_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/shell/embedded_assets.cpp)

include(${CMAKE_SOURCE_DIR}/cmake/web_sources.cmake)

set(DRAVIK_PAGES_DIR "" CACHE PATH "A static export to embed instead of the pages of web/")

if(DRAVIK_PAGES_DIR)
  set(DRAVIK_EXPORT_DIR ${DRAVIK_PAGES_DIR})
  file(GLOB_RECURSE DRAVIK_EXPORT_DEPENDS CONFIGURE_DEPENDS ${DRAVIK_EXPORT_DIR}/*)
elseif(DRAVIK_BUILD_WEB AND EXISTS ${DRAVIK_WEB_DIR}/package.json)
  # npm installs and builds in a copy of the sources inside the build folder: nothing is
  # written into the checkout.
  find_program(DRAVIK_NPM npm REQUIRED)
  set(DRAVIK_WEB_BUILD_DIR ${CMAKE_BINARY_DIR}/web)
  dravik_web_sources(${DRAVIK_WEB_DIR} DRAVIK_WEB_INPUTS)
  if(EXISTS ${DRAVIK_WEB_DIR}/package-lock.json)
    set(npm_lock ${DRAVIK_WEB_DIR}/package-lock.json)
  else()
    set(npm_lock "")
  endif()
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/web-sources.stamp
    COMMAND ${CMAKE_COMMAND} -DFROM=${DRAVIK_WEB_DIR} -DTO=${DRAVIK_WEB_BUILD_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/mirror_web.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web-sources.stamp
    DEPENDS ${DRAVIK_WEB_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/mirror_web.cmake ${CMAKE_SOURCE_DIR}/cmake/web_sources.cmake
    COMMENT "Copying the pages' sources into the build folder")
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/web-npm-install.stamp
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${DRAVIK_WEB_BUILD_DIR} -DNPM=${DRAVIK_NPM} -P ${CMAKE_SOURCE_DIR}/tools/npm_install.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web-npm-install.stamp
    DEPENDS ${CMAKE_BINARY_DIR}/web-sources.stamp ${DRAVIK_WEB_DIR}/package.json ${npm_lock}
      ${CMAKE_SOURCE_DIR}/tools/npm_install.cmake
    WORKING_DIRECTORY ${DRAVIK_WEB_BUILD_DIR}
    COMMENT "Installing the pages' packages"
    USES_TERMINAL)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/web-build.stamp
    COMMAND ${DRAVIK_NPM} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web-build.stamp
    DEPENDS ${CMAKE_BINARY_DIR}/web-npm-install.stamp ${CMAKE_BINARY_DIR}/web-sources.stamp
    WORKING_DIRECTORY ${DRAVIK_WEB_BUILD_DIR}
    COMMENT "Building the pages"
    USES_TERMINAL)
  set(DRAVIK_EXPORT_DIR ${DRAVIK_WEB_BUILD_DIR}/dist)
  set(DRAVIK_EXPORT_DEPENDS ${CMAKE_BINARY_DIR}/web-build.stamp)
elseif(EXISTS ${DRAVIK_WEB_DIR}/dist/index.html)
  set(DRAVIK_EXPORT_DIR ${DRAVIK_WEB_DIR}/dist)
  file(GLOB_RECURSE DRAVIK_EXPORT_DEPENDS CONFIGURE_DEPENDS ${DRAVIK_EXPORT_DIR}/*)
else()
  set(DRAVIK_EXPORT_DIR ${CMAKE_SOURCE_DIR}/tools/fallback-web)
  file(GLOB_RECURSE DRAVIK_EXPORT_DEPENDS CONFIGURE_DEPENDS ${DRAVIK_EXPORT_DIR}/*)
endif()
message(STATUS "Embedded pages: ${DRAVIK_EXPORT_DIR}")
# Re-run the configuration when web/ gains or loses an entry (package.json, dist/).
if(EXISTS ${DRAVIK_WEB_DIR})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DRAVIK_WEB_DIR})
endif()

add_custom_command(
  OUTPUT ${DRAVIK_ASSETS_CPP}
  COMMAND dravik_embed_assets ${DRAVIK_EXPORT_DIR} ${DRAVIK_ICON} ${DRAVIK_ASSETS_CPP}
  DEPENDS dravik_embed_assets ${DRAVIK_ICON} ${DRAVIK_EXPORT_DEPENDS}
  COMMENT "Embedding the pages"
  VERBATIM)

set(DRAVIK_ASSET_SOURCES ${DRAVIK_ASSETS_CPP})
