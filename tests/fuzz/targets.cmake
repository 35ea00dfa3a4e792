# The fuzz targets: tests/fuzz/fuzz_<name>.cpp, seeds in tests/fuzz/corpus/<name>/.
# Shared by the linux-fuzz build (which builds them) and the native build
# (which runs each as the ctest fuzz.<name>).
set(QUORLIN_FUZZ_TARGETS settings bmp usb_layer frame_edit)
# Seconds each target runs in every test run (ctest fuzz.<name>, two at a
# time with ctest -j 2: about two minutes of wall time for the four).
set(QUORLIN_FUZZ_SECONDS 60)
