# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on macOS before it makes the dmg: signs the staged
# app bundle with the hardened runtime, the terminal operator inside it first.
set(app "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/Quorvane Operator.app")
if(NOT EXISTS "${app}")
  # Component-less staging puts the bundle one level down on some CMake versions.
  file(GLOB app "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/Quorvane Operator.app")
endif()
if(NOT EXISTS "${app}")
  message(FATAL_ERROR "assinatura: Quorvane Operator.app não encontrado em ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(target "${app}/Contents/MacOS/quorvane-operator" "${app}")
  set(extra)
  if(target STREQUAL app)
    set(extra --deep --entitlements "${CPACK_QUORVANE_ENTITLEMENTS}")
  endif()
  execute_process(
    COMMAND codesign --force --timestamp --options runtime ${extra} --sign "${CPACK_QUORVANE_CODESIGN_IDENTITY}" "${target}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "codesign falhou em ${target}")
  endif()
endforeach()
execute_process(COMMAND codesign --verify --strict --verbose=2 "${app}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a assinatura de ${app} não confere")
endif()
