# The host core's sources, one list: CMake reads it (CMakeLists.txt), and so
# does the R package's build (r/src/Makevars includes it).
TAVRIK_HOST_SOURCES = \
  api/entry_points.cpp \
  api/messages.cpp \
  api/request.cpp \
  api/results.cpp \
  api/streams.cpp \
  api/take_labels.cpp \
  base/hardware_threads.cpp \
  base/recycled_memory.cpp \
  inputs/keys.cpp \
  inputs/labels.cpp \
  modes/accurate.cpp \
  modes/default_mode.cpp \
  modes/item_blocks.cpp \
  modes/labelled_sums.cpp \
  modes/rows.cpp \
  modes/sparse.cpp \
  modes/summary.cpp \
  plan/partition_ranges.cpp \
  plan/plan.cpp \
  threads/partition.cpp
