// The library as a host sees it: loaded at run time by name, routines looked
// up by name.
#pragma once

using GroupMHFn = void(const float *, const int *, const int *, const int *, const int *,
                       float *, float *, int *);
using NullsumFn = void(const float *, const int *, const int *, const void *, float *);

struct TavrikLibrary {
  GroupMHFn *group_mh;
  NullsumFn *nullsum;
};

// Loads the library once per process; aborts the test program with a message
// if it cannot be loaded or lacks a routine.
const TavrikLibrary &tavrik_library();

// The platform's file name of the library, as a host passes it to the loader.
const char *tavrik_library_name();
