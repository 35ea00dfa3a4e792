# End-to-end scenarios of the running program under Wine: one ctest each,
# driving the win64 build in QUORLIN_WIN64_DIR (native build only). They
# share one virtual display's input and focus, so they never run together.
if(WIN32 OR NOT QUORLIN_WIN64_DIR)
  return()
endif()

set(QUORLIN_E2E_SCENARIOS
  fresh-start
  ready-inspect
  refuse-frame-size
  refuse-16bit
  refuse-row-padding
  refuse-size-mismatch
  refuse-region-outside
  no-device
  no-capture-library
  planted-dll
  layout-160x120
  layout-640x200
  layout-640x480
  format-dialog
  close-button-moved
  close-box-moved
  model-before-frame
  percent-undefined
  activation
  home-key
  tab-order
  armed-while-not-ready
  pointer-feedback
  model-still
  model-drag
  model-drag-cut-short
  model-wide-frame
  model-pointer
  model-store
  model-leave-unstored
  model-size-changed
  model-buzzer
  model-judge
  model-hand-region
  io-use-off
  io-use-2
  io-use-256
  io-use-257
  io-no-unit
  io-stored-beyond
  io-stored-zero
  io-stored-negative
  io-stored-none
  io-no-libraries
  io-window
  io-window-ids
  io-codes-plain
  io-codes-inverted
  io-codes-xor2
  io-codes-xor257
  io-codes-long-report
  io-trigger-levels
  io-late-answer
  io-silent-never
  io-silent-fail
  io-click-during-inspection
  io-idle-moments
  io-unplug
  io-unplug-stranger
  short-frames
  fault-source-size
  fault-camera-stops
  fault-io-replug
  fault-settings-swapped
  settings-values-region
  settings-values-capture
  settings-values-judgement
  settings-values-startup
  settings-values-io
  settings-huge-file
  settings-read-only-file
  settings-held-briefly
  settings-held-long
  settings-folder-refuses-new-files
  settings-linked-file
  session-logoff
  session-shutdown
  session-logoff-cancelled
  session-logoff-model-window
  session-logoff-io-window
  record-off
  record-on
  record-dialog
  record-folder-gone
  record-prune
  record-held
  record-type
  types-window
  types-none
  types-hostile-library
  types-plc
  model-store-type
  lock
  lock-damaged
  drift-plumbing
  drift-acknowledge
  drift-acknowledge-inverted
  demo-line
  demo-line-replug
)
foreach(scenario IN LISTS QUORLIN_E2E_SCENARIOS)
  add_test(NAME wine.e2e.${scenario}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/tools/run-e2e.sh ${scenario} ${QUORLIN_WIN64_DIR})
  set_tests_properties(wine.e2e.${scenario} PROPERTIES
    RESOURCE_LOCK wine_desktop
    TIMEOUT 300)
endforeach()

# The drift watch on a conveyor of up to 110 parts, about a part a second:
# longer than the other scenarios' bound.
foreach(scenario IN ITEMS drift-line drift-line-stable)
  add_test(NAME wine.e2e.${scenario}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/tools/run-e2e.sh ${scenario} ${QUORLIN_WIN64_DIR})
  set_tests_properties(wine.e2e.${scenario} PROPERTIES
    ENVIRONMENT "QUORLIN_E2E_SECONDS=420"
    RESOURCE_LOCK wine_desktop
    TIMEOUT 480)
endforeach()

# The settings folder on storage that refuses writes: mounts made by
# run-e2e-storage.sh (as root); a refused mount reports the test skipped.
foreach(kind read-only-folder full-disk)
  add_test(NAME wine.e2e.settings-${kind}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/tools/run-e2e-storage.sh ${kind} ${QUORLIN_WIN64_DIR})
  set_tests_properties(wine.e2e.settings-${kind} PROPERTIES
    RESOURCE_LOCK wine_desktop
    SKIP_RETURN_CODE 77
    TIMEOUT 300)
endforeach()

# A shift of 10,000 ready frames with the I/O unit in use (about half an
# hour: the program paces ready frames at 130 ms, 180 ms when inspected).
# It runs on a display and in a Wine prefix of its own, beside the other
# scenarios rather than after them, and is started first. The driver's own
# bound sits below the test's.
add_test(NAME wine.e2e.long-run
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/tools/run-e2e.sh long-run ${QUORLIN_WIN64_DIR})
set_tests_properties(wine.e2e.long-run PROPERTIES
  ENVIRONMENT "QUORLIN_E2E_SECONDS=2700;QUORLIN_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-long-run;DISPLAY="
  COST 100000
  TIMEOUT 2760)

# The I/O unit away for ten minutes: the program's CPU time, handles and
# memory across the absence. On a display and in a Wine prefix of its own,
# beside the other scenarios like the long run.
add_test(NAME wine.e2e.io-away
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/tools/run-e2e.sh io-away ${QUORLIN_WIN64_DIR})
set_tests_properties(wine.e2e.io-away PROPERTIES
  ENVIRONMENT "QUORLIN_E2E_SECONDS=840;QUORLIN_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-io-away;DISPLAY="
  COST 50000
  TIMEOUT 900)
