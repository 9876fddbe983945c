# Installs the pages' npm packages unless node_modules already matches the lock file (an earlier
# build's install in the same folder).
#   cmake -DWEB_DIR=<the build folder's copy of web> -DNPM=<npm> -P tools/npm_install.cmake
set(lock ${WEB_DIR}/package-lock.json)
set(installed ${WEB_DIR}/node_modules/.package-lock.json)
if(EXISTS ${lock})
  if(EXISTS ${installed} AND NOT ${lock} IS_NEWER_THAN ${installed})
    message(STATUS "The pages' packages match package-lock.json")
    return()
  endif()
  set(verb ci)
else()
  set(verb install)
endif()
execute_process(COMMAND ${NPM} ${verb} --no-audit --no-fund WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm ${verb} failed in ${WEB_DIR} (${status})")
endif()
