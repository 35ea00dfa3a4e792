// What set an inspection off.
#pragma once

enum class TriggerSource : int { StartButton = 0, Key = 1, IoInput = 2 };
