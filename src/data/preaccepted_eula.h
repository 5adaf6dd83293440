// A licence agreement that the user accepted before the installer ran, and the ways it
// can have been accepted. The method ends up in the installation record.
#pragma once

#include "core/text.h"

namespace kelvane {

// A licence accepted elsewhere: its id and the acceptance method.
struct PreacceptedEula {
    Text id;
    Text method;
    bool operator==(const PreacceptedEula&) const = default;
    // "(" + id + "," + method + ")".
    Text text() const { return u"(" + id + u"," + method + u")"; }
};

namespace EulaMethod {
// No usable pre-accepted licence: the installer's own dialog was accepted.
inline constexpr char16_t Installer[] = u"installer";
// The command-line option "eulaaccepted".
inline constexpr char16_t CommandLine[] = u"installercmdline";
// The same, when the option "inv" is "applet".
inline constexpr char16_t Applet[] = u"installerapplet";
// A record in Flash local shared objects.
inline constexpr char16_t FlashStorage[] = u"installerflashcookie";
// A record in Silverlight isolated storage.
inline constexpr char16_t SilverlightStorage[] = u"installersilvercookie";
}  // namespace EulaMethod

}  // namespace kelvane
