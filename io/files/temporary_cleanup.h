#pragma once

// A registry of the temporary files that saves have on disk under a name,
// and the handlers that remove them when the process is interrupted (SIGINT,
// SIGTERM and SIGHUP; Ctrl+C, Ctrl+Break and closing the console on Windows).

#include <atomic>
#include <filesystem>

namespace quillfen {

// A place in the registry; null for none.
struct temporary_slot;
using temporary_registration = temporary_slot*;

// Adds `path` to the registry, which holds as many files as there are saves
// under way. Returns its place, or null when the path is too long to keep or
// there is no memory for another place (that file is then left on an
// interruption). Any thread may call this, for several saves at once.
temporary_registration register_temporary_file(const std::filesystem::path& path);

// Takes the file at `registration` off the registry; null does nothing.
void unregister_temporary_file(temporary_registration registration);

// Installs the handlers, once per process: they remove every registered file,
// then end the process as the signal or event would have without them. A signal
// that the process was started ignoring stays ignored.
void remove_temporary_files_on_interrupt();

// Makes the next interruption only set `stop` and let the process go on, so
// that a caller can finish its running work and stop in order; the
// interruptions after it remove the files and end the process as above.
// Installs the handlers if they are not yet. `stop` must outlive the process's
// handling of signals (a static flag).
void stop_on_first_interrupt(std::atomic<bool>& stop);

}  // namespace quillfen
