// Text-valued settings (the maker's web address). Integers go through readSetting.
#pragma once

#include <string>

// The value of key in section VideoCap, blanks around it removed; the default
// when the file, section or key is missing or the value is empty.
std::string readSettingText(const std::string& key, const std::string& defaultValue);
