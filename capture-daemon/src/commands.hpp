// The two short subcommands. Both run on the main thread and return the
// process exit code.
#pragma once

#include "records.hpp"

namespace tirncap {

// Writes the listing of capture sources (an empty list when the monitors
// cannot be enumerated, with a warn line). Always 0.
int runSources(RecordWriter &out);

// Writes the "probe" record: the display adapters and whether a usable
// hardware H.264 encoder exists. 0, or 2 when GStreamer cannot start.
int runProbe(RecordWriter &out);

} // namespace tirncap
