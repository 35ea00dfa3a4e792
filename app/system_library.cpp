#include "app/system_library.h"

std::string systemLibraryPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
    return folder + '\\' + name;
}

void* loadSystemLibrary(SystemLibraryLoader& loader, const std::string& name) {
    bool searchRefused = false;
    void* module = loader.loadFromSystemFolder(name, searchRefused);
    if (module != nullptr || !searchRefused) return module;
    // A name alone would search the program's folder first: without the
    // folder there is no safe way to load it.
    const std::string folder = loader.systemFolder();
    if (folder.empty()) return nullptr;
    return loader.loadFromPath(systemLibraryPath(folder, name));
}
