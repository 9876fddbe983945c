# Mirrors the pages' sources into the build folder, where npm installs and builds, so that a
# build only reads the checkout (a read-only or shared one stays as it is). A file is copied
# only when it differs, keeping the copy's times for npm's and the build's checks; a file gone
# from the sources goes from the copy. What npm and the build write there (node_modules, dist)
# stays.
#   cmake -DFROM=<web> -DTO=<build folder>/web -P cmake/mirror_web.cmake
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/web_sources.cmake)
dravik_web_sources(${FROM} sources)
set(wanted "")
foreach(source ${sources})
  file(RELATIVE_PATH relative ${FROM} ${source})
  list(APPEND wanted ${relative})
  get_filename_component(folder ${TO}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${source} ${TO}/${relative} ONLY_IF_DIFFERENT)
endforeach()
dravik_web_sources(${TO} copied)
foreach(copy ${copied})
  file(RELATIVE_PATH relative ${TO} ${copy})
  if(NOT relative IN_LIST wanted)
    file(REMOVE ${copy})
  endif()
endforeach()
