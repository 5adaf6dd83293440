// Facts about the running Windows as the log shows them. Portable: the record is filled
// by system_win.h; the naming rule is unit-tested on the host.
#pragma once

#include <cstdint>

#include "core/text.h"

namespace kelvane::platform {

struct OsVersion {
    uint32_t buildNumber = 0;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t platformId = 0;
    Text servicePack;                    // szCSDVersion
    uint8_t productType = 0;             // 1 workstation, 2 domain controller, 3 server
    uint16_t processorArchitecture = 0;  // 0 x86, 6 IA64, 9 x64
};

// "Windows 7", "Windows Server 2003", ... or "Unknown Windows". For 5.2 the deciding
// values are logged first (group "platwin").
Text windowsName(const OsVersion& version);

// major.minor.build.platform.servicePack
Text osVersionText(const OsVersion& version);

}  // namespace kelvane::platform
