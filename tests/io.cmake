# The I/O unit simulators (hid.dll, setupapi.dll) and their self-check
# iosim_check.exe, built by the win64 preset; the native build runs the
# self-check under Wine as a ctest (it needs QUORLIN_WIN64_DIR); the win32
# preset builds them too, for the 32-bit program.
if(WIN32)
  # The device layer's real Win32 half against the simulators.
  add_executable(iosim_check ${CMAKE_SOURCE_DIR}/sim/tests/iosim_check.cpp
                             ${CMAKE_SOURCE_DIR}/io/usb_layer_win32.cpp
                             ${CMAKE_SOURCE_DIR}/app/system_library_win32.cpp
                             ${CMAKE_SOURCE_DIR}/app/text_win32.cpp)
  target_link_libraries(iosim_check PRIVATE quorlin_core setupapi)
  set_target_properties(iosim_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim/check/io)
  add_dependencies(iosim_check iosim_setupapi iosim_hid iosim_planted_hid)
endif()

if(NOT WIN32 AND QUORLIN_WIN64_DIR)
  add_test(NAME wine.iosim_check
           COMMAND ${CMAKE_SOURCE_DIR}/tests/tools/run-iosim-check.sh ${QUORLIN_WIN64_DIR})
  set_tests_properties(wine.iosim_check PROPERTIES TIMEOUT 300)
endif()
