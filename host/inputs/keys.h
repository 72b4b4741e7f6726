// Several keys of each item combined into one label: the combinations that
// occur, numbered in the order of the keys' codes.
#pragma once

#include "api/messages.h"
#include "tavrik_host.h"

namespace tavrik_host {

int combine_keys(tavrik_keys *keys, const Names &names, tavrik_error *error);

}  // namespace tavrik_host
