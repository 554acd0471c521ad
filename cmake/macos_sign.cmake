# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on macOS before it makes the dmg, after macdeployqt has
# copied the Qt frameworks and plugins in: signs the staged app bundle from the inside out with
# the hardened runtime (libraries first, then the programs and the bundle with their
# entitlements), then checks the signature.
set(app "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/Quorvane Operator.app")
if(NOT EXISTS "${app}")
  # Component-less staging puts the bundle one level down on some CMake versions.
  file(GLOB app "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/Quorvane Operator.app")
endif()
if(NOT EXISTS "${app}")
  message(FATAL_ERROR "assinatura: Quorvane Operator.app não encontrado em ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()

function(quorvane_sign target)
  execute_process(
    COMMAND codesign --force --timestamp --options runtime ${ARGN} --sign "${CPACK_QUORVANE_CODESIGN_IDENTITY}"
            "${target}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "codesign falhou em ${target}")
  endif()
endfunction()

file(GLOB_RECURSE libraries LIST_DIRECTORIES false "${app}/Contents/PlugIns/*.dylib" "${app}/Contents/Frameworks/*.dylib")
file(GLOB frameworks LIST_DIRECTORIES true "${app}/Contents/Frameworks/*.framework")
foreach(target IN LISTS libraries frameworks)
  quorvane_sign("${target}")
endforeach()
# The programs send Apple events (osascript quitting Brave runs on their behalf).
quorvane_sign("${app}/Contents/MacOS/quorvane-operator" --entitlements "${CPACK_QUORVANE_ENTITLEMENTS}")
quorvane_sign("${app}" --entitlements "${CPACK_QUORVANE_ENTITLEMENTS}")

execute_process(COMMAND codesign --verify --deep --strict --verbose=2 "${app}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a assinatura de ${app} não confere")
endif()
