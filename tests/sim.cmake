# Simulator self-checks under Wine (native build only; they need the win64
# build folder, QUORLIN_WIN64_DIR).
if(NOT WIN32 AND QUORLIN_WIN64_DIR)
  add_test(NAME wine.camsim_check
           COMMAND ${CMAKE_SOURCE_DIR}/tests/tools/run-camsim-check.sh ${QUORLIN_WIN64_DIR})
  # Its capture windows and driver dialogs open on the scenarios' display:
  # they would cover a scenario's windows and take its focus.
  set_tests_properties(wine.camsim_check PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_desktop)
endif()
