// The log groups: the name in the group field of a log entry, one constant per group.
// Log with these names, never with a literal, so that every group is written once and a
// reader of a log can find where its entries come from.
#pragma once

namespace kelvane::LogGroup {

// Failures logged as failures (the log call for a failure, closing failures, the
// top-level handler).
inline constexpr char16_t Throwable[] = u"throwable";
// Failed assertion checks.
inline constexpr char16_t Assert[] = u"assert";
// Text formatting (unused format arguments).
inline constexpr char16_t Strings[] = u"StringMisc";
// Dates out of range.
inline constexpr char16_t Date[] = u"Date";
// The thread layer: uncaught failures (its handler, its summary, a pooled thread's
// task), and the uncaught failure of a LumoThread's own task.
inline constexpr char16_t LumoThread[] = u"lumothread";
inline constexpr char16_t LumoThreadTask[] = u"LumoThread";
// System facts of the platform layer (the Windows version, the system folders).
inline constexpr char16_t Platform[] = u"platwin";
// The byte buffer.
inline constexpr char16_t Buffer[] = u"LumoBuffer";
// Attribute values of the XML reader, and the reader itself (an unsupported charset).
inline constexpr char16_t Parse[] = u"ParseMisc";
inline constexpr char16_t XmlParser[] = u"XmlParser";
// The files the installation writes.
inline constexpr char16_t Files[] = u"fr";
// The removal of a previous installation.
inline constexpr char16_t Uninstall[] = u"uninst";
// Browser storage: Flash local shared objects (the failure of a time value in one goes
// to a group of its own spelling), Silverlight isolated storage.
inline constexpr char16_t FlashStorage[] = u"flashcook";
inline constexpr char16_t FlashStorageTime[] = u"FlashCook";
inline constexpr char16_t SilverlightStorage[] = u"silvercook";
// The logger itself: its start, its shutdown, the log file and console senders, the log
// file's set-up, the start-up entries.
inline constexpr char16_t LogInstance[] = u"SLogInst";
inline constexpr char16_t LogShutdown[] = u"LogShtdown";
inline constexpr char16_t LogFileSender[] = u"LogFileSnd";
inline constexpr char16_t ConsoleSender[] = u"ConsoleSnd";
inline constexpr char16_t LogFile[] = u"FileMisc";
inline constexpr char16_t StartupEntries[] = u"pinit";
// The strings-file decoder of the log (a bad line in the strings file).
inline constexpr char16_t LogDecode[] = u"LogDecode";
// The installer's run: options, the steps, the licence, the elevation check.
inline constexpr char16_t Installer[] = u"installer";
// Registrations in the registry, and the start-up (Run) entry among them.
inline constexpr char16_t Registry[] = u"regmisc";
inline constexpr char16_t StartupEntry[] = u"LumoProto";
// Mutexes and processes: the installer mutex, the shutdown of running clients.
inline constexpr char16_t Processes[] = u"mp";

}  // namespace kelvane::LogGroup
