/*
 * Turns a filled version record into the product name and the dotted version text for the log;
 * neither function asks the system anything.
 */
#include "platform/system_info.h"

#include "core/log.h"
#include "core/log_groups.h"

namespace kelvane::platform {

Text windowsName(const OsVersion& v) {
    const uint32_t major = v.majorVersion;
    const uint32_t minor = v.minorVersion;
    const bool workstation = v.productType == 1;
    if (major == 6) {
        if (minor == 0) return workstation ? u"Windows Vista" : u"Windows Server Longhorn";
        if (minor == 1) return workstation ? u"Windows 7" : u"Windows Server 2008 R2";
        return u"Unknown Windows";
    }
    if (major == 5) {
        if (minor == 0) return u"Windows 2000";
        if (minor == 1) return u"Windows XP";
        if (minor == 2) {
            log(LogMessage(u"ver.wProductType=" + decimalText(v.productType) + u", ver.wProcessorArchitecture=" +
                           decimalText(v.processorArchitecture)),
                Level::Info, LogGroup::Platform);
            // Version 5.2 is shared by two products: type 1 with architecture 9 is XP x64, while
            // type 1 with architecture 0 still gives Windows Server 2003.
            if (workstation && v.processorArchitecture == 9) return u"Microsoft Windows XP x64";
            return u"Windows Server 2003";
        }
        return u"Unknown Windows";
    }
    if (major < 5) return u"Windows NT";
    return u"Unknown Windows";
}

// Version 6.1, build 7601, platform 2 with "Service Pack 1" gives "6.1.7601.2.Service Pack 1";
// without a service pack the text ends in the dot.
Text osVersionText(const OsVersion& v) {
    return decimalText(v.majorVersion) + u"." + decimalText(v.minorVersion) + u"." + decimalText(v.buildNumber) + u"." +
           decimalText(v.platformId) + u"." + v.servicePack;
}

}  // namespace kelvane::platform
