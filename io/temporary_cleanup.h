#pragma once

// A fixed registry of the temporary files that saves have on disk under a name,
// and the handlers that remove them when the process is interrupted (SIGINT,
// SIGTERM and SIGHUP; Ctrl+C, Ctrl+Break and closing the console on Windows).

#include <filesystem>

// Adds `path` to the registry. Returns its slot, or -1 when every slot is taken
// or the path is too long to keep (that file is then left on an interruption).
// Any thread may call this, for several saves at once.
int register_temporary_file(const std::filesystem::path& path);

// Takes the file in `slot` off the registry; -1 does nothing.
void unregister_temporary_file(int slot);

// Installs the handlers, once per process: they remove every registered file,
// then end the process as the signal or event would have without them. A signal
// that the process was started ignoring stays ignored.
void remove_temporary_files_on_interrupt();
