#!/usr/bin/env python3
"""Hashes of solve results and printed output, to show that a change keeps every bit.

    PYTHONPATH=build python3 bench/result_hashes.py                      # the grid at 1, 3 and 8 threads
    PYTHONPATH=build python3 bench/result_hashes.py --sets --threads 1,8 # also every set of compare.py
    PYTHONPATH=build python3 bench/result_hashes.py --cases              # one hash per case, for a diff

Every case is solved in a child process per thread count (TANDIL_NUM_THREADS),
with verbose output. A case's hash covers the bits of a, b, c, violation and
value, the steps, and every line the module printed (the progress table, the
summary and the cache statistics line) with the CPU times taken out, which are
the only figures allowed to differ between runs. The grid covers both problems
over narrow and wide rows, three lmbda, shrinking on and off, weights,
smoothing, the maxAsum limit, ragged rows and caches too small for the working
rows; --sets adds compare.py's data sets at its settings (C = 1 and 10).
Different thread counts must print the same hash.
"""

import argparse
import hashlib
import json
import os
import random
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MEBIBYTE = 2 ** 20
BYTES_PER_VALUE = 8
MARK = "@@case "

# A progress row: step, then the CPU time column, then the rest.
ROW = re.compile(r"^\s*\d+\s+\S+\s")
SUMMARY_TIME = re.compile(r"^(It took \d+ steps in )\S+( seconds\.\.\.)$")


def grid_cases():
    """(name, kind, x, y, keyword arguments) of the grid, drawn from fixed seeds."""
    rng = random.Random(20261229)

    def rows(n, d, ragged=False):
        return [[rng.gauss(0.0, 1.0) for _ in range(rng.randint(1, d) if ragged else d)] for _ in range(n)]

    def labels(x):
        return [1.0 if (v[0] + 0.5 * rng.gauss(0.0, 1.0)) > 0 else -1.0 for v in x]

    def targets(x):
        return [sum(v[:3]) + 0.3 * rng.gauss(0.0, 1.0) for v in x]

    cases = []
    shapes = [(400, 2), (1500, 20), (1200, 100), (500, 784)]
    for n, d in shapes:
        x = rows(n, d)
        y = labels(x)
        t = targets(x)
        gamma = 1.0 / d
        for lmbda in (1.0, 0.1, 0.01):
            for shrinking in (0, 10 ** 9):
                common = dict(lmbda=lmbda, gamma=gamma, tol=1e-3 * lmbda, shrinkingPeriod=shrinking)
                cases.append(("cls %dx%d l=%g s=%d" % (n, d, lmbda, shrinking), "classification", x, y, common))
                reg = dict(common, epsilon=0.1, shrinkingPeriod=-1 if shrinking == 0 else shrinking)
                cases.append(("reg %dx%d l=%g s=%d" % (n, d, lmbda, shrinking), "regression", x, t, reg))
        w = [rng.uniform(0.5, 2.0) for _ in range(n)]
        cases.append(("cls %dx%d weighted smooth limited small cache" % (n, d), "classification", x, y,
                      dict(lmbda=0.1, gamma=gamma, w=w, smoothingParam=0.2, maxAsum=5.0, cacheSize=7,
                           tol=1e-4, shrinkingPeriod=25)))
        cases.append(("reg %dx%d weighted smooth limited small cache" % (n, d), "regression", x, t,
                      dict(lmbda=0.1, gamma=gamma, w=w, smoothingParam=0.1, maxAsum=4.0, cacheSize=5,
                           epsilon=0.05, tol=1e-4, shrinkingPeriod=25)))
        cases.append(("cls %dx%d cache 40" % (n, d), "classification", x, y,
                      dict(lmbda=0.05, gamma=gamma, cacheSize=40, tol=1e-4)))
    x = rows(600, 30, ragged=True)
    cases.append(("cls ragged 600x30", "classification", x, labels(x), dict(lmbda=0.1, gamma=0.05, tol=1e-4)))
    cases.append(("reg ragged 600x30", "regression", x, targets(x),
                  dict(lmbda=0.1, gamma=0.05, tol=1e-4, epsilon=0.1, shrinkingPeriod=-1)))
    return cases


def bench_set_cases(skip):
    """compare.py's data sets at its settings: gamma 1/(d var X), tol 1e-3, 200 MB of rows, C = 1 and 10."""
    sys.path.insert(0, HERE)
    import compare
    cases = []
    for name, kind, make in compare.FULL_SETS:
        if skip and skip in name:
            continue
        x, y = make()
        n, d = x.shape
        gamma = 1.0 / (d * float(x.var()))
        rows, targets = x.tolist(), y.tolist()
        cache_rows = int(200 * MEBIBYTE // (BYTES_PER_VALUE * n))
        for C in (1.0, 10.0):
            lmbda = 1.0 / C
            common = dict(lmbda=lmbda, gamma=gamma, tol=1e-3 * lmbda, cacheSize=cache_rows)
            if kind == "regression":
                common.update(epsilon=0.1, shrinkingPeriod=-1)
            cases.append(("%s C=%g" % (name, C), kind, rows, targets, common))
    return cases


def run_child(which, skip):
    import tandil
    cases = grid_cases() if which == "grid" else bench_set_cases(skip)
    for name, kind, x, y, kwargs in cases:
        print(MARK + name)
        sys.stdout.flush()
        solve = tandil.solveClassification if kind == "classification" else tandil.solveRegression
        result = solve(x, y, verbose=max(1, len(y) // 20), **kwargs)
        numbers = list(result["a"]) + [result[k] for k in ("b", "c", "violation", "value")]
        digest = hashlib.sha256(struct.pack("<%dd" % len(numbers), *numbers) + str(result["steps"]).encode())
        print("result " + digest.hexdigest())
        sys.stdout.flush()


def without_times(line):
    """The line with its CPU time replaced, and a progress row's fields single-spaced, since a time
    of more digits takes room from the blanks before it."""
    line = SUMMARY_TIME.sub(r"\1T\2", line)
    if not ROW.match(line):
        return line
    fields = line.split()
    fields[1] = "T"
    return " ".join(fields)


def case_hashes(which, threads, skip):
    env = dict(os.environ, TANDIL_NUM_THREADS=str(threads))
    command = [sys.executable, os.path.abspath(__file__), "--child", which] + (["--skip", skip] if skip else [])
    out = subprocess.run(command, env=env,
                         stdout=subprocess.PIPE, check=True).stdout.decode()
    hashes, name, lines = {}, None, []
    for line in out.splitlines() + [MARK]:
        if line.startswith(MARK):
            if name is not None:
                hashes[name] = hashlib.sha256("\n".join(lines).encode()).hexdigest()
            name, lines = line[len(MARK):], []
        else:
            lines.append(without_times(line))
    return hashes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--threads", default="1,3,8", help="comma-separated thread counts")
    parser.add_argument("--sets", action="store_true", help="also compare.py's data sets")
    parser.add_argument("--cases", action="store_true", help="print every case's hash")
    parser.add_argument("--skip", default=None, help="with --sets, leave out the sets whose name contains this text")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        run_child(args.child, args.skip)
        return
    for which in ["grid"] + (["sets"] if args.sets else []):
        for threads in [int(t) for t in args.threads.split(",")]:
            hashes = case_hashes(which, threads, args.skip)
            total = hashlib.sha256(json.dumps(hashes, sort_keys=True).encode()).hexdigest()
            print("%s, %d threads: %s (%d cases)" % (which, threads, total, len(hashes)))
            if args.cases:
                for name in sorted(hashes):
                    print("  %s  %s" % (hashes[name][:16], name))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
