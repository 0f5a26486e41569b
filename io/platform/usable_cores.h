#pragma once

namespace quillfen {

// How many cores this process may run on: the one count that the window, the
// compose tool and each batch job start their worker counts from.

// The cores of this process's affinity mask (which a scheduler such as Slurm,
// taskset or a container narrows), else every core the system reports; at
// least 1.
int usable_core_count();

}  // namespace quillfen
