#pragma once

// Bounds the printer host puts on what a remote sender asks of its printers.

// At most this many copies of one job, whatever its settings record asks for.
constexpr int MAX_JOB_COPIES = 99;
