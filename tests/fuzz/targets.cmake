# The fuzz targets: tests/fuzz/fuzz_<name>.cpp, seeds in tests/fuzz/corpus/<name>/.
# Shared by the linux-fuzz build (which builds them) and the native build
# (which runs each as the ctest fuzz.<name>).
set(QUORLIN_FUZZ_TARGETS settings bmp usb_layer frame_edit)
# Seconds each target runs in CI: the four together stay within two minutes.
set(QUORLIN_FUZZ_SECONDS 30)
