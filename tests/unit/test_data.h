// The files of tests/data, compiled into the unit tests (the build writes
// test_data_files.cpp), so the Windows build under Wine reads them without
// a path to the source tree.
#pragma once

#include <cstddef>

struct TestDataFile {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};

extern const TestDataFile kTestDataFiles[];
extern const std::size_t kTestDataFileCount;
