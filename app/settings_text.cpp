/*
 * Fetches the file's bytes on every call and keeps nothing between calls; an unset path also
 * yields the default.
 */
#include "app/settings_text.h"

#include "app/settings.h"
#include "app/settings_fs.h"

std::string readSettingText(const std::string& key, const std::string& defaultValue) {
    std::string bytes;
    if (settingsPath().empty() || !settingsFileRead(settingsPath(), bytes)) return defaultValue;
    const std::optional<std::string> value = iniFindValue(bytes, key);
    return value && !value->empty() ? *value : defaultValue;
}
