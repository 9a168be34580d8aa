# Installing into a prefix (`cmake --install BUILD --prefix PREFIX`) and the
# .deb CPack makes from the same rules:
#   bin/                                   the program (and its command-line tool)
#   libexec/foldmix-plugin-installer/      the stand-in tools and the update helper,
#                                          where the program looks for them
#   share/applications/, share/icons/      the desktop entry and icons
#   .foldmix-bundle                        only in a prefix of the program's own
#                                          (…/foldmix-plugin-installer): the marker
#                                          a self-update needs to replace the folder

set(FOLDMIX_APP_ID com.foldmix.plugin-installer)

install(TARGETS ${FOLDMIX_PROGRAM_NAME} RUNTIME DESTINATION bin)
if(TARGET ${FOLDMIX_CLI_PROGRAM_NAME})
  install(TARGETS ${FOLDMIX_CLI_PROGRAM_NAME} RUNTIME DESTINATION bin)
endif()
if(NOT APPLE)
  install(TARGETS macos_defaults macos_open macos_sw_vers ${FOLDMIX_HELPER_PROGRAM_NAME}
          RUNTIME DESTINATION ${FOLDMIX_HELPERS_DESTINATION})
endif()

# The icon sizes the application configuration names, in the hicolor theme.
set(FOLDMIX_ICONS
  "32x32.png:32x32"
  "128x128.png:128x128"
  "128x128@2x.png:256x256")
foreach(icon IN LISTS FOLDMIX_ICONS)
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/${file}
          DESTINATION share/icons/hicolor/${size}/apps RENAME ${FOLDMIX_APP_ID}.png)
endforeach()

# Done at install time, when the prefix is known (`--prefix` may differ from
# the configured one): the desktop entry names the installed program by its
# full path, and the prefix decides the marker and the system registration.
set(FOLDMIX_DESKTOP_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/${FOLDMIX_APP_ID}.desktop.in)
set(FOLDMIX_ICON_SIZES "32x32;128x128;256x256")
configure_file(packaging/install-desktop.cmake.in ${CMAKE_BINARY_DIR}/install-desktop.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/install-desktop.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${FOLDMIX_PROGRAM_NAME})
set(CPACK_PACKAGE_VERSION ${FOLDMIX_VERSION})
set(CPACK_PACKAGE_VENDOR Foldmix)
set(CPACK_PACKAGE_CONTACT "Foldmix")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Foldmix Illustrator CEP Plugin Installer")
set(CPACK_PACKAGE_DESCRIPTION
    "Installs the Foldmix extension for Illustrator, makes Illustrator load it, and keeps itself up to date.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/${FOLDMIX_PROGRAM_NAME})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The stand-in `open` hands web addresses to the desktop; pkexec elevates a
# self-update of a bundle the user cannot write.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pkexec")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
