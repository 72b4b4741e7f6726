/*
 * Settles which int32 labels a call works on and how many groups they make. The plan's pass
 * decides whether the host's array is used unread, checked in place or narrowed into a copy, and a
 * caller's own array forces the last. A group count not given is the largest label read, which
 * then has to pass the stray label test. The recheck repeats the reading against a known count,
 * only to find a fault.
 */
#include "base/no_contraction.h"

#include "api/take_labels.h"

#include "api/messages.h"
#include "inputs/labels.h"
#include "plan/limits.h"

namespace tavrik_host {

int take_labels(const Request &r, const LabelsPlan &plan, double bytes_per_group,
                std::int32_t *out, TakenLabels &taken, tavrik_error *error) {
  const tavrik_labels &l = r.call->labels;
  const bool drop = r.shape.drop;
  const std::int64_t m = l.count;
  const bool given = l.groups != TAVRIK_GROUPS_FROM_LABELS;
  const std::int64_t upper = given ? l.groups : kIntMax;
  LabelsPass pass = out ? LabelsPass::narrowed : plan.pass;
  // Nothing is read here, so the labels must already be int32 and the groups given.
  if (pass == LabelsPass::none || pass == LabelsPass::vouched_by_counts) {
    taken.labels = static_cast<const std::int32_t *>(l.values);
    taken.k = static_cast<std::int32_t>(l.groups);
    if (out) std::copy(taken.labels, taken.labels + m, out);
    return TAVRIK_OK;
  }
  std::int32_t *into = nullptr;
  if (pass == LabelsPass::narrowed) {
    into = out;
    if (!into) {
      if (!taken.copy.reserve(m, "the labels narrowed to int32")) return no_memory(error, m, 0, 0);
      into = taken.copy.get();
    }
  }
  // With into null this only checks, and the host's array itself becomes the result.
  LabelsRead read = read_labels(l.values, l.type, l.missing, m, upper, drop, into, plan.shares);
  if (read.status != TAVRIK_OK) return label_fault(error, r.names, read, l.type, l.groups);
  taken.labels = into ? into : static_cast<const std::int32_t *>(l.values);
  std::int64_t k = given ? l.groups : read.largest;
  // Only an inferred count is doubted: a lone label 5000000 among 100 items would make 5000000
  // groups.
  if (!given && stray_groups(k, m, bytes_per_group)) {
    std::int64_t at = find_label(l.values, l.type, m, k);
    if (error) error->position = at;
    return fail(error, TAVRIK_STRAY_LABEL,
                "%s[%lld] = %lld would make %lld groups for %lld items: the results would need "
                "%s. Pass %s%s%lld if that many groups are meant",
                r.names.labels.c_str(), static_cast<long long>(at + r.names.first),
                static_cast<long long>(k), static_cast<long long>(k), static_cast<long long>(m),
                size_text(static_cast<double>(k) * bytes_per_group).c_str(),
                r.names.groups.c_str(), r.names.equals.c_str(), static_cast<long long>(k));
  }
  taken.k = static_cast<std::int32_t>(k);
  return TAVRIK_OK;
}

int recheck_labels(const Request &r, const LabelsPlan &plan, std::int32_t k, tavrik_error *error) {
  const tavrik_labels &l = r.call->labels;
  LabelsRead read = read_labels(l.values, l.type, nullptr, l.count, k, r.shape.drop, nullptr,
                                plan.shares);
  if (read.status != TAVRIK_OK) return label_fault(error, r.names, read, l.type, l.groups);
  return TAVRIK_OK;
}

}  // namespace tavrik_host
