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

}  // namespace restore_answer
