"""Both modes' errors against float64 two-pass results on the same data.

    /usr/bin/python3 python/bench/precision.py

For each kind of data where single precision fails: the largest relative
error of a variance, and the largest error of a mean in standard deviations,
over the groups of two items or more, in the default mode and the accurate
mode. The yardstick is computed in float64 from the data as given (float32
values widened, or the float64 values), the mean corrected by its mean
deviation. Uses the package in python/ and the library that TAVRIK_LIBRARY
names, else build/default/bin's.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import numpy as np  # noqa: E402

import tavrik  # noqa: E402

if not os.environ.get("TAVRIK_LIBRARY"):
    tavrik.load(os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "default", "bin",
                             "libtavrik.so"))


def yardstick(x, labels, k):
    x = np.asarray(x, np.float64)
    counts = np.bincount(labels, minlength=k + 1)[1:]
    with np.errstate(invalid="ignore", divide="ignore"):
        means = np.bincount(labels, x, k + 1)[1:] / counts
        means += np.bincount(labels, x - means[labels - 1], k + 1)[1:] / counts
        dev = x - means[labels - 1]
        variances = np.bincount(labels, dev * dev, k + 1)[1:] / (counts - 1)
    return counts, means, variances


def errors(got, want):
    counts, means, variances = want
    two = counts > 1
    sd = np.sqrt(variances[two])
    return (np.max(np.abs(got.variances[two] / variances[two] - 1)),
            np.max(np.abs(got.means[two] - means[two]) / sd))


def cases(rng):
    def levels(m, k, spread, scale):
        labels = rng.integers(1, k + 1, m)
        return rng.uniform(-scale, scale, k + 1)[labels] + spread * rng.standard_normal(m), labels

    two = np.concatenate([rng.standard_normal(10_000), 1000 + 0.1 * rng.standard_normal(10_000)])
    two_labels = np.repeat([1, 2], 10_000)
    order = rng.permutation(20_000)
    tiny = rng.permutation(np.repeat(np.arange(1, 50_001), 4))
    outlier = 5 + rng.standard_normal(30_000)
    outlier[:3] = 1e6
    yield "two groups, N(0, 1) and N(1000, 0.1), sorted", two, two_labels, np.float32
    yield "the same, shuffled", two[order], two_labels[order], np.float32
    yield "six levels over +-10^4, spread 0.01", *levels(60_000, 6, 0.01, 1e4), np.float32
    yield ("50,000 groups of 4, each at its own level",
           rng.uniform(-1e4, 1e4, 50_001)[tiny] + 0.01 * rng.standard_normal(200_000), tiny,
           np.float32)
    yield ("10,000 +- 0.01, 4 groups, 200,000 items", 1e4 + 0.01 * rng.standard_normal(200_000),
           rng.integers(1, 5, 200_000), np.float32)
    yield "an outlier (10^6) first in each of 3 groups", outlier, np.arange(30_000) % 3 + 1, np.float32
    yield ("float64: 10^4 + 10^-5 N(0, 1), 3 levels (below float32's resolution)",
           *levels(100_000, 3, 1e-5, 1e4), np.float64)
    yield ("float64: 10^7 + 10^-6 N(0, 1), one group of 4,096 (mean / sd 10^13)",
           1e7 + 1e-6 * rng.standard_normal(4096), np.ones(4096, np.int64), np.float64)
    yield ("20 million items, 100 +- 1, 8 groups", 100 + rng.standard_normal(20_000_000),
           rng.integers(1, 9, 20_000_000), np.float32)


def main():
    rng = np.random.default_rng(2027)
    print("| data | default: variance, mean | accurate: variance, mean |")
    print("|---|---|---|")
    for name, x, labels, dtype in cases(rng):
        x = x.astype(dtype)
        k = int(labels.max())
        want = yardstick(x, labels, k)
        default = errors(tavrik.group_stats(x, labels, k), want)
        accurate = errors(tavrik.group_stats(x, labels, k, accurate=True), want)
        print(f"| {name} | {default[0]:.1e}, {default[1]:.1e} sd | "
              f"{accurate[0]:.1e}, {accurate[1]:.1e} sd |")


if __name__ == "__main__":
    main()
