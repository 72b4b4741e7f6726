// Calls whose data comes a block at a time (tavrik_stream_*), and the
// whole-matrix calls they run on blocks of variables.
#pragma once

#include "tavrik_host.h"

namespace tavrik_host {

int group_stats_call(const tavrik_call *call, tavrik_results *results, tavrik_error *error);
int group_summary_call(const tavrik_call *call, tavrik_results *results, tavrik_error *error);

int stream_open(const tavrik_call *call, tavrik_results *results, tavrik_stream **stream,
                tavrik_error *error);
int stream_add(tavrik_stream *stream, const tavrik_data *block, tavrik_error *error);
int stream_finish(tavrik_stream *stream, tavrik_error *error);
void stream_close(tavrik_stream *stream);

}  // namespace tavrik_host
