#pragma once

// How many jobs of a batch run at once when the command line does not say.

#include <cstdint>
#include <vector>

#include "cli/compose_job.h"

namespace quillfen {

// Memory a job is expected to take at most, from its maps' sizes and depths:
// 32 bytes a background pixel (the map, its softened copy, the composite, the
// foreground fitted to it and the encoder's buffers) and 4 a foreground
// pixel, each twice that for a map of 16-bit samples, and for a foreground of
// another depth than the background's its copy at the background's depth.
// A mask of `mask_pixels` adds 4 samples a pixel of its own depth (the file
// decoded) and one a background pixel (the mask fitted to it); a repeated
// detail adds its tile of `tile_pixels` (see detail_tile_extent) at 4
// samples a pixel of the background's depth.
uint64_t estimated_job_memory(int64_t background_pixels, int64_t foreground_pixels,
                              int background_depth = 8, int foreground_depth = 8,
                              int64_t mask_pixels = 0, int mask_depth = 8, int64_t tile_pixels = 0);

// The default number of jobs at once: one a core (`cores`), but no more than
// `available_memory` divided by the largest estimate among `jobs` (read from
// the files' headers) allows, no more than there are jobs, and at least one.
// An available memory of 0 means unknown: then only the cores count.
int default_job_count(const std::vector<compose_job>& jobs, int cores, uint64_t available_memory);

}  // namespace quillfen
