#pragma once

// The thread count the benchmarks pass to the whole-image work and to the
// encoders: --threads, else every usable core.
int bench_workers();
