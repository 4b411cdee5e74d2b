"""The verdict every benchmark ends with: the figure, its spread and whether it meets the goal.

Reads one line per pair (or per run where there is no reference): "OURS [REFERENCE]". Which
per-pair figure is judged depends on the goal's kind:
  at-most G, at-least G              ours itself, against an absolute goal
  ratio-at-most G, ratio-at-least G  ours / reference, paired
  over-floor-at-most G               ours - reference, paired
The spread is the 95% interval of the median of the per-pair figures, taken from order
statistics (no assumption about the shape of the noise): while it straddles the goal, the
verdict is noise and says so.

usage: verdict.py verdict LABEL UNIT KIND GOAL   prints the figures and "LABEL: ... goal ...: met"
       verdict.py settled KIND GOAL              exits 0 once the interval lies on one side
"""
import math
import statistics
import sys

KINDS = {
    "at-most": ("at most", False, lambda ours, reference: ours),
    "at-least": ("at least", True, lambda ours, reference: ours),
    "ratio-at-most": ("ratio at most", False, lambda ours, reference: ours / reference),
    "ratio-at-least": ("ratio at least", True, lambda ours, reference: ours / reference),
    "over-floor-at-most": ("above the floor by at most", False,
                           lambda ours, reference: ours - reference),
}


def median_interval(values):
    """The median's 95% interval [x(r), x(n-r+1)]; with fewer than 6 values, their whole range."""
    ordered = sorted(values)
    n = len(ordered)
    r, tail = 1, 0.0
    while True:
        tail += math.comb(n, r - 1) / 2**n  # P(Binomial(n, 1/2) <= r - 1)
        if 2 * tail > 0.05 or r >= n - r + 1:
            break
        r += 1
    r = max(1, r - 1)
    return ordered[r - 1], ordered[n - r]


def read_pairs(stream):
    pairs = []
    for line in stream:
        fields = line.split()
        if fields:
            pairs.append((float(fields[0]), float(fields[1]) if len(fields) > 1 else None))
    if not pairs:
        sys.exit("verdict: no figures were measured")
    return pairs


def judge(kind, goal, pairs):
    words, higher_is_better, figure_of = KINDS[kind]
    figures = [figure_of(ours, reference) for ours, reference in pairs]
    figure = statistics.median(figures)
    low, high = median_interval(figures)

    def meets(value):
        return value >= goal if higher_is_better else value <= goal

    return words, figures, figure, low, high, meets(figure), meets(low) == meets(high)


def number(value):
    return f"{value:.3g}" if abs(value) < 100 else f"{value:.0f}"


def verdict(label, unit, kind, goal, pairs):
    words, figures, figure, low, high, met, settled = judge(kind, goal, pairs)
    paired = pairs[0][1] is not None
    if kind.startswith("ratio"):
        what, shown = "per-pair ratio", lambda value: f"{value:.3g}"
    elif kind.startswith("over"):
        what, shown = "per-pair difference", lambda value: f"{value:+.0f} {unit}"
    else:
        what = "per-pair figure" if paired else "per-run figure"
        shown = lambda value: f"{number(value)} {unit}"
    print(f"{label} spread: {len(pairs)} {'pairs' if paired else 'runs'}; {what}: median "
          f"{shown(figure)}, 95% interval of the median {shown(low)} to {shown(high)}")
    ours = statistics.median(ours for ours, _ in pairs)
    line = f"{label}: {number(ours)} {unit}"
    if paired:
        reference = statistics.median(reference for _, reference in pairs)
        line += f", reference {number(reference)} {unit}, ratio {ours / reference:.3g}"
    if kind.startswith("over"):
        line += f", above the floor {shown(figure)}"
    goal_text = f"{words} {number(goal)}" + ("" if kind.startswith("ratio") else f" {unit}")
    line += f"; goal {goal_text}: {'met' if met else 'missed'}"
    if not settled:
        line += f" (within noise: the interval {shown(low)} to {shown(high)} crosses the goal)"
    print(line)


def main():
    if sys.argv[1] == "settled":
        kind, goal = sys.argv[2], float(sys.argv[3])
        sys.exit(0 if judge(kind, goal, read_pairs(sys.stdin))[6] else 1)
    label, unit, kind, goal = sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
    verdict(label, unit, kind, goal, read_pairs(sys.stdin))


if __name__ == "__main__":
    main()
