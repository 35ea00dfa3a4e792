/*
 * Tests how loadSystemLibrary chooses between two ways of loading a DLL, with a fake loader that
 * records what it is asked. The search of the system folder comes first. The loader's answer tells
 * a refused search from a library that was not found, and just the refusal leads on to asking for
 * the folder and loading by full path. A table of answers is run for each library name, with a new
 * loader each time so that the records start empty.
 */
#include "app/system_library.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Made-up addresses that are compared and not followed; two values show which of the two ways gave
// the result.
void* const kSearched = reinterpret_cast<void*>(0x1000);
void* const kByPath = reinterpret_cast<void*>(0x2000);

// How the system answers: the system-folder search succeeds, fails with the
// flag refused, or fails otherwise (not found); then the folder and the load
// by full path.
enum class Search { Loads, Refused, NotFound };

struct FakeLoader : SystemLibraryLoader {
    Search search = Search::Loads;
    std::string folder = "C:\\Windows\\system32";
    bool pathLoads = true;
    std::vector<std::string> searched, paths;
    int folderAsked = 0;

    void* loadFromSystemFolder(const std::string& name, bool& searchRefused) override {
        searched.push_back(name);
        // Set on each call, to false as well, so the caller can tell a refusal from a plain null.
        searchRefused = search == Search::Refused;
        return search == Search::Loads ? kSearched : nullptr;
    }
    std::string systemFolder() override {
        ++folderAsked;
        return folder;
    }
    void* loadFromPath(const std::string& path) override {
        paths.push_back(path);
        return pathLoads ? kByPath : nullptr;
    }
};

struct LoadCase {
    const char* what;
    Search search;
    const char* folder;
    bool pathLoads;
    void* loaded;
    // The folder part with its separator; the test appends the library name. "D:\\" already ends
    // in one and must not get a second.
    const char* pathTried;  // null: no load by path
};

// The capture library and both HID libraries go through the same decision.
const char* const kLibraries[] = {"avicap32.dll", "hid.dll", "setupapi.dll"};

const LoadCase kCases[] = {
    {"search loads", Search::Loads, "C:\\Windows\\system32", true, kSearched, nullptr},
    {"search refused: full path", Search::Refused, "C:\\Windows\\system32", true, kByPath,
     "C:\\Windows\\system32\\"},
    {"search refused, full path fails", Search::Refused, "C:\\Windows\\system32", false, nullptr,
     "C:\\Windows\\system32\\"},
    {"search refused, folder ends in a separator", Search::Refused, "D:\\", true, kByPath, "D:\\"},
    {"search refused, no folder", Search::Refused, "", true, nullptr, nullptr},
    {"not found: no second try", Search::NotFound, "C:\\Windows\\system32", true, nullptr, nullptr},
};

TEST(SystemLibrary, FullPathOnlyWhenTheSearchIsRefused) {
    for (const char* name : kLibraries) {
        for (const LoadCase& c : kCases) {
            FakeLoader loader;
            loader.search = c.search;
            loader.folder = c.folder;
            loader.pathLoads = c.pathLoads;
            EXPECT_EQ(loadSystemLibrary(loader, name), c.loaded) << name << ": " << c.what;
            // One entry means the search is not repeated after it fails.
            EXPECT_EQ(loader.searched, std::vector<std::string>{name}) << name << ": " << c.what;
            if (c.pathTried == nullptr) {
                EXPECT_TRUE(loader.paths.empty()) << name << ": " << c.what;
            } else {
                EXPECT_EQ(loader.paths, std::vector<std::string>{std::string(c.pathTried) + name})
                    << name << ": " << c.what;
            }
            // When the search loads or finds nothing, even the folder must not be asked for.
            if (c.search != Search::Refused) {
                EXPECT_EQ(loader.folderAsked, 0) << name << ": " << c.what;
            }
        }
    }
}

}  // namespace
