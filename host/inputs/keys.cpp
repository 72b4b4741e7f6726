// Keys combined: each key is read once, as labels are (its codes 1..its
// groups, missing ones dropped or refused), into a mixed-radix code per item
// (the first key's code the most significant). Where the codes' range is
// small enough, a table of it marks those that occur and numbers them in
// order; otherwise the codes that occur are sorted. Either way combination
// g comes before h exactly when its codes come first, key by key.
#include "base/no_contraction.h"

#include "inputs/keys.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/scratch.h"
#include "inputs/labels.h"
#include "plan/limits.h"

namespace tavrik_host {
namespace {

// The codes of each key's combination g (0-based), from its mixed-radix code.
void write_codes(std::int64_t code, const std::vector<std::int64_t> &levels, std::int32_t *out) {
  for (std::size_t k = levels.size(); k-- > 0;) {
    out[k] = static_cast<std::int32_t>(code % levels[k]);
    code /= levels[k];
  }
}

}  // namespace

int combine_keys(tavrik_keys *keys, const Names &names, tavrik_error *error) {
  if (!keys || keys->nkeys < 1 || !keys->keys)
    return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: no keys");
  const std::int64_t m = keys->keys[0].count;
  const std::size_t nk = static_cast<std::size_t>(keys->nkeys);
  std::vector<std::int64_t> levels(nk);
  double range = 1;
  for (std::size_t k = 0; k < nk; ++k) {
    const tavrik_labels &key = keys->keys[k];
    if (key.count != m || key.groups < 0 || key.groups > kIntMax)
      return fail(error, TAVRIK_BAD_ARGUMENT,
                  "the tavrik host core was called wrongly: keys of unequal lengths or without their groups");
    levels[k] = std::max<std::int64_t>(key.groups, 1);
    range *= static_cast<double>(levels[k]);
  }
  if (range > 9e18)
    return fail(error, TAVRIK_BAD_ARGUMENT, "%lld keys with %.3g combinations of their codes are more than the core can number",
                static_cast<long long>(nk), range);
  if (m > 0 && !keys->labels)
    return fail(error, TAVRIK_BAD_ARGUMENT, "the tavrik host core was called wrongly: nowhere for the labels");
  // Each item's code; -1 where a key is missing and dropped.
  Scratch<std::int64_t> code;
  Scratch<std::int32_t> read;
  if (!code.zeroed(m, "the keys' combinations") || !read.reserve(m, "a key's codes"))
    return fail(error, TAVRIK_NO_MEMORY, "not enough memory to combine %lld keys of %lld items",
                static_cast<long long>(nk), static_cast<long long>(m));
  std::int64_t *c = code.get();
  for (std::size_t k = 0; k < nk; ++k) {
    const tavrik_labels &key = keys->keys[k];
    const LabelsRead r = read_labels(key.values, key.type, key.missing, m, key.groups,
                                     keys->drop_missing != 0, read.get(), 1);
    if (r.status != TAVRIK_OK) {
      Names n = names;
      n.labels = keys->key_names && keys->key_names[k] ? keys->key_names[k] : "by";
      return label_fault(error, n, r, key.type, key.groups);
    }
    const std::int32_t *l = read.get();
    for (std::int64_t i = 0; i < m; ++i)
      c[i] = (c[i] < 0 || l[i] == 0) ? -1 : c[i] * levels[k] + (l[i] - 1);
  }
  std::int32_t *labels = keys->labels;
  std::vector<std::int64_t> occurring;
  if (range <= static_cast<double>(std::max<std::int64_t>(kKeysTableCodes, 2 * m))) {
    // A table of every code: marked, then numbered in order.
    Scratch<std::int32_t> table;
    if (!table.zeroed(static_cast<std::int64_t>(range), "a table of the keys' combinations"))
      return fail(error, TAVRIK_NO_MEMORY, "not enough memory to combine %lld keys of %lld items",
                  static_cast<long long>(nk), static_cast<long long>(m));
    std::int32_t *t = table.get();
    for (std::int64_t i = 0; i < m; ++i)
      if (c[i] >= 0) t[c[i]] = 1;
    std::int32_t g = 0;
    for (std::int64_t v = 0; v < static_cast<std::int64_t>(range); ++v)
      if (t[v]) {
        t[v] = ++g;
        occurring.push_back(v);
      }
    for (std::int64_t i = 0; i < m; ++i) labels[i] = c[i] >= 0 ? t[c[i]] : 0;
  } else {
    for (std::int64_t i = 0; i < m; ++i)
      if (c[i] >= 0) occurring.push_back(c[i]);
    std::sort(occurring.begin(), occurring.end());
    occurring.erase(std::unique(occurring.begin(), occurring.end()), occurring.end());
    for (std::int64_t i = 0; i < m; ++i)
      labels[i] = c[i] < 0 ? 0
                           : static_cast<std::int32_t>(std::lower_bound(occurring.begin(), occurring.end(), c[i]) -
                                                       occurring.begin()) + 1;
  }
  keys->groups = static_cast<std::int32_t>(occurring.size());
  keys->codes = nullptr;
  if (!keys->allocate || keys->allocate(keys) != 0 || (keys->groups > 0 && !keys->codes))
    return fail(error, TAVRIK_NO_MEMORY, "the codes of %lld combinations of %lld keys would need %s, more than this machine can give",
                static_cast<long long>(keys->groups), static_cast<long long>(nk),
                size_text(4.0 * static_cast<double>(keys->groups) * static_cast<double>(nk)).c_str());
  for (std::size_t g = 0; g < occurring.size(); ++g) write_codes(occurring[g], levels, keys->codes + g * nk);
  return TAVRIK_OK;
}

}  // namespace tavrik_host
