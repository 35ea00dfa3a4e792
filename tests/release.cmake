# The release packages (scripts/release): two builds of the commit compared
# byte for byte, the zips' contents, the version resources, the installer's
# tables, and the installer under Wine (over an earlier per-user package,
# a model stored as another user, removal, upgrade). Native
# build only; needs the win64 build for the driver, version_info.exe and the
# simulators. A Wine prefix and a display of its own, so it runs beside the
# other scenarios; one compile job, so their timing is left alone.
if(WIN32 OR NOT QUORLIN_WIN64_DIR)
  return()
endif()

add_test(NAME release.package
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/tools/release-test.sh ${QUORLIN_WIN64_DIR}
                 ${CMAKE_BINARY_DIR}/release-test)
set_tests_properties(release.package PROPERTIES
  ENVIRONMENT "QUORLIN_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-release;QUORLIN_RELEASE_JOBS=1;DISPLAY="
  COST 50000
  TIMEOUT 1500)
