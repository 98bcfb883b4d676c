#!/usr/bin/env python3
"""Paired timings of two builds of tandil on compare.py's data sets: the ratio of B's time to A's, pair by pair.

    python3 bench/paired.py --a old-build --b build --threads 1,8 --pairs 6
    python3 bench/paired.py --a old-build --b build --only 784 --C 10

A and B are folders holding a tandil.so. For every data set, C and thread
count, the two builds fit the same data in turn (A B, then B A, and so on),
each fit in a fresh process (compare.py's child) with TANDIL_NUM_THREADS = N,
both fits of a pair pinned with taskset to the same N CPUs, the quietest of
the preferred ones when the pair starts. Each pair gives
the ratio B / A of the fit's wall time (CPU time is printed beside it); the
table gives the median ratio over the pairs and its range, and whether both
builds took the same steps. On a shared machine the pairs, not the single
times, are what to trust.
"""

import argparse
import os
import statistics
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare  # noqa: E402  (the data sets, the settings and the child side)


def fit(build, threads, data_file, params, work, cores):
    """One fit in a fresh child pinned to `cores`."""
    os.environ["PYTHONPATH"] = os.path.abspath(build)
    report, _ = compare.run_fit(("tandil", threads, threads), data_file, params, work, cores)
    return report


def pinned_to(cores):
    """compare.quietest_cores for run_fit, answering with these cores whatever it is asked."""
    return lambda count, preferred: cores


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--a", required=True, help="folder with the reference tandil.so")
    parser.add_argument("--b", required=True, help="folder with the tandil.so to compare")
    parser.add_argument("--threads", default="1,8", help="comma-separated thread counts")
    parser.add_argument("--pairs", type=int, default=6)
    parser.add_argument("--C", type=float, nargs="+", default=[1.0])
    parser.add_argument("--only", default="", help="only the data sets whose name contains this text")
    parser.add_argument("--skip", default=None, help="leave out the data sets whose name contains this text")
    parser.add_argument("--cores", type=compare.parse_cores, default=None,
                        help="CPUs preferred for the fits (default: all this process may use)")
    parser.add_argument("--tol", type=float, default=1e-3)
    parser.add_argument("--epsilon", type=float, default=0.1)
    parser.add_argument("--cache", type=float, default=200.0)
    args = parser.parse_args()
    cores = args.cores or sorted(os.sched_getaffinity(0))
    quietest = compare.quietest_cores
    rows = []
    with tempfile.TemporaryDirectory() as work:
        sets = [s for s in compare.FULL_SETS if args.only in s[0] and not (args.skip and args.skip in s[0])]
        for name, kind, make in sets:
            x, y = make()
            data_file = os.path.join(work, "data.npz")
            np.savez(data_file, x=np.ascontiguousarray(x, dtype=np.float64), y=np.ascontiguousarray(y))
            for C in args.C:
                params = compare.settings_for(kind, x, C, args)
                for threads in [int(t) for t in args.threads.split(",")]:
                    ratios, cpu_ratios, walls, steps = [], [], {"a": [], "b": []}, set()
                    for p in range(args.pairs):
                        order = ("a", "b") if p % 2 == 0 else ("b", "a")
                        chosen = quietest(threads, cores)
                        compare.quietest_cores = pinned_to(chosen)
                        got = {side: fit(getattr(args, side), threads, data_file, params, work, cores)
                               for side in order}
                        compare.quietest_cores = quietest
                        ratios.append(got["b"]["wall"] / got["a"]["wall"])
                        cpu_ratios.append(got["b"]["cpu"] / got["a"]["cpu"])
                        for side in "ab":
                            walls[side].append(got[side]["wall"])
                            steps.add(got[side]["steps"])
                    row = (name, C, threads, statistics.median(walls["a"]), statistics.median(walls["b"]),
                           statistics.median(ratios), min(ratios), max(ratios), statistics.median(cpu_ratios),
                           len(steps) == 1)
                    rows.append(row)
                    print("%-26s C=%-4g %2d threads: A %.3f s, B %.3f s, B/A %.3f (%.3f-%.3f), CPU %.3f, same steps %s"
                          % row, flush=True)
    print()
    print("| data set | C | threads | A wall (s) | B wall (s) | B / A median | range | CPU B / A | same steps |")
    print("|---|---:|---:|---:|---:|---:|---|---:|---|")
    for r in rows:
        print("| %s | %g | %d | %.3f | %.3f | %.3f | %.3f-%.3f | %.3f | %s |"
              % (r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], "yes" if r[9] else "no"))


if __name__ == "__main__":
    main()
