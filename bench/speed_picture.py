"""Draws docs/speed.svg, the README's picture of tavrik against the plain
loops and the Python peers on the main shapes, from the benchmarks' JSON:

    build/bench/bin/tavrik_bench --benchmark_min_time=0.2 --json=kernels.json
    /usr/bin/python3 bench/peers.py --json=peers.json
    python3 bench/speed_picture.py kernels.json peers.json -o docs/speed.svg

Each bar is a time over tavrik's on the same shape, one thread, from one
run of its benchmark (the plain loops from tavrik_bench, the peers from
peers.py); the axis is logarithmic, and ≈ marks a time peers.py scaled up
from part of the columns. Standard library only.
"""

import argparse
import json
import math
from xml.sax.saxutils import escape

# peers.py's shape, tavrik_bench's shape of the same sizes, and the label.
SHAPES = [
    ("genes", "genes_random", "genes: 4 groups, 100,000 variables, 200 items"),
    ("mid", "mid_random", "mid: 100 groups, 16 variables, 10⁶ items"),
    ("long", "long_random", "long: 8 groups, 1 variable, 5·10⁷ items"),
]
# What each bar is, its label and its colour; tavrik is 1 by definition.
SERIES = [
    ("tavrik", "tavrik", "#1b6ca8"),
    ("plain", "plain C loops (-O2)", "#7f7f7f"),
    ("onehot", "numpy one-hot @", "#e07b39"),
    ("bincount", "numpy bincount", "#d4a017"),
    ("pandas", "pandas count/mean/var", "#5a9e4b"),
    ("agg", "pandas agg([...])", "#8e6bb8"),
]


def ratios(kernels, peers):
    """{shape: {series: time ÷ tavrik's}} for every shape both files hold."""
    out = {}
    for peer_shape, kernel_shape, _ in SHAPES:
        k = kernels["seconds"].get(kernel_shape)
        p = peers["seconds"].get(peer_shape)
        if not k or not p or k["ours"] <= 0 or p.get("tavrik", 0) <= 0:
            continue
        r = {"tavrik": 1.0, "plain": k["plain"] / k["ours"]}
        for key, _, _ in SERIES[2:]:
            if key in p:
                r[key] = p[key] / p["tavrik"]
        out[peer_shape] = r
    return out


def draw(r, kernels, peers):
    bar, gap, left, width = 16, 26, 190, 470
    top = 56
    shown = [s for s in SHAPES if s[0] in r]
    rows = sum(len(r[s[0]]) for s in shown)
    height = top + rows * bar + len(shown) * (gap + 18) + 60
    most = max(v for t in r.values() for v in t.values())
    decades = max(1, math.ceil(math.log10(most)))
    x = lambda v: left + width * math.log10(v) / decades  # noqa: E731
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 90}" '
           f'height="{height}" font-family="sans-serif" font-size="12">',
           f'<rect width="100%" height="100%" fill="white"/>',
           f'<text x="10" y="20" font-size="15" font-weight="bold">Time of each ÷ tavrik\'s, '
           f'one thread (shorter is faster)</text>',
           f'<text x="10" y="38" fill="#555">{escape(kernels.get("core", "?"))} core, '
           f'{escape(peers.get("cpu", "?"))}; numpy {escape(peers.get("numpy", "?"))}, '
           f'pandas {escape(peers.get("pandas", "?"))}</text>']
    y = top
    for d in range(decades + 1):
        gx = left + width * d / decades
        svg.append(f'<line x1="{gx:.1f}" y1="{top - 6}" x2="{gx:.1f}" y2="{height - 40}" '
                   f'stroke="#ddd"/>')
        svg.append(f'<text x="{gx:.1f}" y="{height - 26}" text-anchor="middle" '
                   f'fill="#555">{10 ** d:g}×</text>')
    for peer_shape, _, label in shown:
        svg.append(f'<text x="10" y="{y + 12}" font-weight="bold">{escape(label)}</text>')
        y += 18
        for key, name, colour in SERIES:
            if key not in r[peer_shape]:
                continue
            v = r[peer_shape][key]
            end = max(x(v), left + 1.5)
            svg.append(f'<text x="{left - 6}" y="{y + bar - 4}" text-anchor="end">'
                       f'{escape(name)}</text>')
            svg.append(f'<rect x="{left}" y="{y + 1}" width="{end - left:.1f}" '
                       f'height="{bar - 3}" fill="{colour}"/>')
            approx = "≈" if key in peers.get("scaled", {}).get(peer_shape, []) else ""
            svg.append(f'<text x="{end + 4:.1f}" y="{y + bar - 4}">{approx}{v:.1f}×</text>')
            y += bar
        y += gap
    svg.append(f'<text x="10" y="{height - 8}" fill="#555">Drawn by bench/speed_picture.py '
               f'from tavrik_bench --json and bench/peers.py --json.</text>')
    svg.append("</svg>")
    return "\n".join(svg) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("kernels", help="tavrik_bench --json output")
    p.add_argument("peers", help="bench/peers.py --json output")
    p.add_argument("-o", "--output", default="docs/speed.svg")
    args = p.parse_args()
    with open(args.kernels) as f:
        kernels = json.load(f)
    with open(args.peers) as f:
        peers = json.load(f)
    r = ratios(kernels, peers)
    if not r:
        raise SystemExit("the two files share no shape")
    with open(args.output, "w") as f:
        f.write(draw(r, kernels, peers))


if __name__ == "__main__":
    main()
