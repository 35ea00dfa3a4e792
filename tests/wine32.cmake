# The 32-bit build (win32 preset, QUORLIN_WIN32_DIR) under Wine: its unit
# tests, its hue table against Linux's, its probe, the settings crash test
# with its writer, the 32-bit simulators' self-checks and the end-to-end
# scenarios against its quorlin.exe, driven by the 64-bit driver of the win64
# build. Native build only. Each goes through wine32-test.sh, which reports
# the test skipped where the kernel cannot run 32-bit programs.
#
# They keep out of the 64-bit tests' way: a Wine prefix of their own (its
# syswow64 holds the 32-bit simulators), and for the scenarios another prefix
# and a display of their own, so the scenarios run beside the 64-bit ones
# (their own lock) rather than after them.
if(WIN32 OR NOT QUORLIN_WIN32_DIR OR NOT QUORLIN_WIN64_DIR)
  return()
endif()

set(wine32_test ${CMAKE_SOURCE_DIR}/tests/tools/wine32-test.sh)
set(wine32_prefix "QUORLIN_WINEPREFIX=${CMAKE_BINARY_DIR}/wine32")

add_test(NAME wine32.unit_tests
         COMMAND ${wine32_test} ${WINE_RUN} ${QUORLIN_WIN32_DIR}/tests/unit_tests.exe --gtest_brief=1)
add_test(NAME wine32.hue_table_matches_linux
         COMMAND ${wine32_test} ${CMAKE_SOURCE_DIR}/tests/tools/compare-hue-tables.sh
                 $<TARGET_FILE:quorlin-probe> ${QUORLIN_WIN32_DIR}/quorlin-probe.exe)
add_test(NAME wine32.probe_cli
         COMMAND ${wine32_test} ${CMAKE_SOURCE_DIR}/tests/tools/probe-cli-test.sh
                 ${WINE_RUN} ${QUORLIN_WIN32_DIR}/quorlin-probe.exe)
add_test(NAME wine32.settings_crash
         COMMAND ${wine32_test} ${CMAKE_SOURCE_DIR}/tests/tools/crash-wine.sh
                 $<TARGET_FILE:settings_crash_harness>
                 ${QUORLIN_WIN32_DIR}/tests/crash/settings_crash_writer.exe
                 ${CMAKE_BINARY_DIR}/tests/crash/work-wine32 40 150)
add_test(NAME wine32.camsim_check
         COMMAND ${wine32_test} ${CMAKE_SOURCE_DIR}/tests/tools/run-camsim-check.sh ${QUORLIN_WIN32_DIR})
add_test(NAME wine32.iosim_check
         COMMAND ${wine32_test} ${CMAKE_SOURCE_DIR}/tests/tools/run-iosim-check.sh ${QUORLIN_WIN32_DIR})
# As for the 64-bit run: the summary must be there; a kernel without 32-bit
# support is still a skip.
set_tests_properties(wine32.unit_tests PROPERTIES
  PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ test"
  FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
  SKIP_REGULAR_EXPRESSION "^SKIPPED: ")
set(wine32_tests wine32.unit_tests wine32.hue_table_matches_linux wine32.probe_cli
                 wine32.settings_crash wine32.camsim_check wine32.iosim_check)
set_tests_properties(${wine32_tests} PROPERTIES
  ENVIRONMENT "${wine32_prefix}"
  SKIP_RETURN_CODE 77
  TIMEOUT 900)

# The 32-bit camera check opens its windows and dialogs on the 64-bit
# scenarios' display, like the 64-bit one: it takes its turn with them.
set_tests_properties(wine32.camsim_check PROPERTIES RESOURCE_LOCK wine_desktop)

# The scenarios, one after another on their display. The long run stays
# 64-bit only: its resource counters read the program's 64-bit process block.
set(wine32_e2e_env
  "QUORLIN_WINEPREFIX=${CMAKE_BINARY_DIR}/wine32-e2e"
  "QUORLIN_E2E_DRIVER=${QUORLIN_WIN64_DIR}/tests/e2e/e2e_driver.exe"
  "DISPLAY=")
foreach(scenario IN LISTS QUORLIN_E2E_SCENARIOS)
  add_test(NAME wine32.e2e.${scenario}
           COMMAND ${wine32_test} ${CMAKE_SOURCE_DIR}/tests/tools/run-e2e.sh ${scenario} ${QUORLIN_WIN32_DIR})
endforeach()
foreach(kind read-only-folder full-disk)
  add_test(NAME wine32.e2e.settings-${kind}
           COMMAND ${wine32_test} ${CMAKE_SOURCE_DIR}/tests/tools/run-e2e-storage.sh ${kind} ${QUORLIN_WIN32_DIR})
  list(APPEND QUORLIN_E2E_SCENARIOS settings-${kind})
endforeach()
foreach(scenario IN LISTS QUORLIN_E2E_SCENARIOS)
  set_tests_properties(wine32.e2e.${scenario} PROPERTIES
    ENVIRONMENT "${wine32_e2e_env}"
    RESOURCE_LOCK wine32_desktop
    SKIP_RETURN_CODE 77
    TIMEOUT 300)
endforeach()
