// The backup service's answers to a restore on "device/backup/notify", shared by the intercom
// that gives them and Quenta that tells them apart.
#pragma once

namespace restore_answer {

// Every part was stored.
constexpr const char* kRestored = "Success backup restore";
// A part could not be stored: a fault of the panel, not of the document.
constexpr const char* kNotStored = "Backup restore error";
// The document was refused before anything was written; the reason follows (what, section,
// field and why).
constexpr const char* kRefused = "Backup restore refused: ";
// The storage has no room for a record the document would write; which follows. Nothing was
// written.
constexpr const char* kNoRoom = "Backup restore no room: ";
// The server did not hand the document over whole and in time; what went wrong follows. Nothing
// was written.
constexpr const char* kNotDownloaded = "Backup restore download failed: ";
// Another backup or restore is under way: nothing was done.
constexpr const char* kBusy = "Backup restore busy";
// The document that came is no backup the service can read.
constexpr const char* kUnusable = "Parse model error";

}  // namespace restore_answer
