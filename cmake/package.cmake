# Installing and packaging. `cmake --install` puts the executable, its sidecar keeper, its desktop
# entry, icons and AppStream metadata in their standard places under the prefix; the executable
# carries its pages and its word list inside, so it needs nothing from the source or build tree.
# The `package` target makes the Debian package of the same files with CPack.

include(GNUInstallDirs)

# The desktop entry, the icon and the metadata are named after the application identifier, which
# the shell also gives the window as its X11 class (src/shell/app_context.h, kIdentifier).
set(DRAVIK_APP_ID com.quorvel.dravik)
set(DRAVIK_PACKAGE_NAME quorvel-dravik)
set(DRAVIK_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(DRAVIK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${DRAVIK_PACKAGE_NAME})

install(TARGETS quorvel-dravik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The sidecars' keeper is not a command of its own: the application finds it at
# ../lib/quorvel-dravik/ from its own executable (src/sys/process.cpp, keeper_program).
install(TARGETS quorvel-dravik-keeper RUNTIME DESTINATION lib/${DRAVIK_PACKAGE_NAME})
install(FILES ${DRAVIK_PACKAGING_DIR}/${DRAVIK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${DRAVIK_PACKAGING_DIR}/${DRAVIK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The bundle icons by pixel size in the hicolor theme (128x128@2x is 256 pixels square).
foreach(icon "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256" "icon.png=512x512")
  string(REPLACE "=" ";" icon ${icon})
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME ${DRAVIK_APP_ID}.png)
endforeach()

# Debian keeps the changelog and manual page compressed at the highest level, without a name or
# time stamp in the gzip header, so that each depends on its text alone.
set(DRAVIK_PACKAGE_OUT ${CMAKE_BINARY_DIR}/packaging)
set(DRAVIK_COMPRESSED "")
foreach(doc changelog quorvel-dravik.1)
  add_custom_command(
    OUTPUT ${DRAVIK_PACKAGE_OUT}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DRAVIK_PACKAGE_OUT}
    COMMAND ${CMAKE_COMMAND} -E copy ${DRAVIK_PACKAGING_DIR}/${doc} ${DRAVIK_PACKAGE_OUT}/${doc}
    COMMAND gzip -9nf ${DRAVIK_PACKAGE_OUT}/${doc}
    DEPENDS ${DRAVIK_PACKAGING_DIR}/${doc}
    VERBATIM)
  list(APPEND DRAVIK_COMPRESSED ${DRAVIK_PACKAGE_OUT}/${doc}.gz)
endforeach()
add_custom_target(dravik_package_docs ALL DEPENDS ${DRAVIK_COMPRESSED})
# Built with the executable, so that installing after building only the executable finds them.
add_dependencies(quorvel-dravik dravik_package_docs)
install(FILES ${DRAVIK_PACKAGE_OUT}/quorvel-dravik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${DRAVIK_PACKAGING_DIR}/copyright ${DRAVIK_PACKAGE_OUT}/changelog.gz DESTINATION ${DRAVIK_DOC_DIR})

# The Debian package: quorvel-dravik_<version>_<arch>.deb in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${DRAVIK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quorvel Dravik developers")
set(CPACK_PACKAGE_CONTACT "The Quorvel Dravik developers <dev@quorvel.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "development environment for agentic commerce on Solana")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvel Dravik keeps an encrypted signing keystore and Solana wallets,\n"
  "registers agents on the Brq on-chain registry and publishes them for\n"
  "discovery, runs supervised companion processes (sidecars) and offers an AI\n"
  "assistant that acts on the application through tools, all in one window.\n"
  "Devnet is the default cluster.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quorvel.com/dravik)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Depends: what dpkg-shlibdeps finds for the libraries the executable links, and one package no
# library names: libcurl only recommends the CA certificates, and without them every HTTPS call
# of the back end (the Solana endpoints, the chat services) fails its certificate check.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
# The language menu shows each language by its flag, which needs a colour emoji font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
include(CPack)
