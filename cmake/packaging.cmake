# Installation and packages. One component, "operator", holds what a user installs: the
# terminal operator, the window app and houses.json (Linux: <prefix>/bin and
# <prefix>/share/quorvane-operator; macOS: all inside "Quorvane Operator.app"). The simulator
# is the "simulator" component, installed only on request
# (cmake --install build --component simulator) and never packaged.
#
#   Linux: cpack -G DEB  -> quorvane-operator_<version>_<arch>.deb
#   macOS: cpack -G DragNDrop -> QuorvaneOperator-<version>-<house>.dmg
# scripts/package runs the right one.
if(NOT APPLE)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/houses.json
          DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane-operator COMPONENT operator)
  if(QUORVANE_BUILD_GUI)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/quorvane-operator.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT operator)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/quorvane-operator.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT operator)
  endif()
endif()

set(CPACK_PACKAGE_NAME "Quorvane Operator")
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Auto-click local pra estratégias da cloud")
set(CPACK_PACKAGE_CONTACT "Quorvane <suporte@quorvane.com>")
# Packaged programs carry no debugging information.
set(CPACK_STRIP_FILES ON)

if(APPLE)
  set(CPACK_GENERATOR "DragNDrop")
  set(CPACK_DMG_VOLUME_NAME "Quorvane Operator")
  set(CPACK_DMG_FORMAT "UDZO")
  set(CPACK_PACKAGE_FILE_NAME "QuorvaneOperator-${PROJECT_VERSION}-${QUORVANE_HOUSE}")
  # With a Developer ID, the bundle is signed (hardened runtime) before it goes into the dmg.
  set(QUORVANE_CODESIGN_IDENTITY "" CACHE STRING "macOS: codesign identity for the packaged app (empty: unsigned)")
  if(QUORVANE_CODESIGN_IDENTITY)
    # CPack hands its scripts only the CPACK_ variables.
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/macos_sign.cmake)
    set(CPACK_QUORVANE_CODESIGN_IDENTITY "${QUORVANE_CODESIGN_IDENTITY}")
    set(CPACK_QUORVANE_ENTITLEMENTS ${CMAKE_SOURCE_DIR}/resources/macos/entitlements.plist)
  endif()
else()
  set(CPACK_GENERATOR "DEB")
  set(CPACK_DEBIAN_PACKAGE_NAME "quorvane-operator")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  # Depends: computed from the programs' shared libraries (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The window's emoji (🩺 📈 🔑) need a colour emoji font; Qt's own dialogs read Portuguese with
  # its translations.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "brave-browser, fonts-noto-color-emoji, qt6-translations-l10n")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Plays the Aviator crash game in your own Brave browser, following the \
strategy you manage on Quorvane Cloud.\nTerminal operator (quorvane-operator) and desktop app \
(quorvane-operator-gui).")
endif()
include(CPack)
