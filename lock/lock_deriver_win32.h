// The lock's cryptography on Win32: PBKDF2-HMAC-SHA256 and random salts
// from bcrypt.dll, loaded from the system folder.
#pragma once

#include "lock/admin_lock.h"

LockDeriver& platformLockDeriver();
