#!/usr/bin/env python3
"""Times tandil against scikit-learn's libsvm (SVC, SVR) on the same data at equivalent settings.

Run from the repository root with the built module on the path, for example

    PYTHONPATH=build-bench python3 bench/compare.py --quick
    PYTHONPATH=build-bench python3 bench/compare.py --repeats 3

Every fit runs in a fresh child process (this script with --child), alternating
tandil and scikit-learn, so that CPU time (time.process_time around the fit)
and peak resident memory (the child's ru_maxrss, taken from os.wait4) belong to
that fit alone. The table goes to bench/results/compare.md, the plot of CPU
time against n to bench/results/compare.png, the raw numbers to compare.json.

Equivalent settings
-------------------
tandil minimises, over a in boxes [0, w] (y > 0) or [-w, 0] (y <= 0) with
w = 1 and sum a = 0,

    D(a) = 1/2 sum_k a_k ka_k - shift sum_k y_k a_k,   ka = (1/lmbda) K a,

and its `value` estimates -D. libsvm's SVC maximises, over alpha in [0, C]
with sum y alpha = 0,

    sum alpha - 1/2 alpha^T Q alpha,   Q = (y y^T) * K.

With C = 1/lmbda and shift = 1 the substitution a = lmbda * y * alpha maps
one problem onto the other, and -D(a) = lmbda * (libsvm dual). tandil's
gradient g = ka - y is libsvm's y * grad, so tandil's violation equals
libsvm's m(alpha) - M(alpha); tandil stops when tol > violation * lmbda,
hence tandil tol = t * lmbda for libsvm tol = t. Both decision functions are
sum_i beta_i K(x_i, x) + offset with beta = y * alpha = a / lmbda, so tandil's
b is scikit-learn's intercept_.

For regression tandil has 2n variables: a_k in [0, w] for k < n and
a_{k+n} in [-w, 0]; the coefficient of sample k is a_k + a_{k+n}. With
beta = (a_k + a_{k+n}) / lmbda = alpha_k - alpha*_k (SVR.dual_coef_), the same
substitution maps tandil's D onto lmbda times libsvm's SVR dual objective.

The script checks these relations on every fit: it reports the largest
difference between tandil's a / lmbda and scikit-learn's dual coefficients
(relative to C) and between b and intercept_. Both dual objectives are then
computed here, from the returned coefficients, with one NumPy formula in
libsvm's scale (maximisation form):

    classification: sum_i y_i beta_i - 1/2 beta^T K beta
    regression:     y^T beta - epsilon * sum_i |beta_i| - 1/2 beta^T K beta

so their relative difference is meaningful. tandil's own `value` / lmbda is
shown next to them as a cross-check of the running estimate.

Other settings: the same gamma (scikit-learn's 'scale' rule, 1 / (d var X),
computed here and passed to both), shrinking on in both (tandil's
classification default shrinkingPeriod 0 means every n steps; regression
needs shrinkingPeriod=-1 for the same), and scikit-learn's cache_size set to
what tandil's cacheSize rows hold, rows * L * 8 / 2^20 MB, with rows capped
at n (tandil never holds more than n distinct rows) and L the length of a
full row: n doubles, one per sample (a regression row serves both variables
of every sample). libsvm stores its cache in single precision, so the same
megabytes hold twice the rows there.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
RESULTS = os.path.join(HERE, "results")

CACHE_ROWS = 10000          # tandil's default cacheSize
BYTES_PER_VALUE = 8
MEBIBYTE = 2 ** 20
KIB_PER_MIB = 1024          # ru_maxrss is in KiB on Linux
RATIO_GOAL_HIGH_DIM = 0.33  # tandil / scikit-learn, d >= 20
RATIO_GOAL_LOW_DIM = 1.0    # d < 20
HIGH_DIM = 20
DUAL_GOAL = 1e-6            # relative difference of the two dual objectives
KERNEL_BLOCK = 1024         # rows of the kernel matrix formed at once in the dual


# ---------------------------------------------------------------- data sets

def standardise(a):
    return (a - a.mean(axis=0)) / a.std(axis=0)


def digits():
    from sklearn.datasets import load_digits
    data = load_digits()
    x = data.data / 16.0
    y = np.where(data.target >= 5, 1.0, -1.0)
    return x, y


def classification(n, d):
    def make():
        from sklearn.datasets import make_classification
        informative = min(d, max(10, d // 5))
        x, labels = make_classification(n_samples=n, n_features=d, n_informative=informative,
                                        n_redundant=min(5, d - informative), flip_y=0.03,
                                        class_sep=1.0, random_state=n + d)
        return standardise(x), np.where(labels > 0, 1.0, -1.0)
    return make


def regression(n, d):
    def make():
        from sklearn.datasets import make_friedman1
        x, y = make_friedman1(n_samples=n, n_features=d, noise=1.0, random_state=n + d)
        return standardise(x), standardise(y)
    return make


# name, kind, maker
FULL_SETS = [
    ("digits 0-4 vs 5-9", "classification", digits),
    ("classification 5000x20", "classification", classification(5000, 20)),
    ("classification 20000x20", "classification", classification(20000, 20)),
    ("classification 10000x100", "classification", classification(10000, 100)),
    ("classification 5000x784", "classification", classification(5000, 784)),
    ("regression 10000x20", "regression", regression(10000, 20)),
]
QUICK_SETS = [
    ("digits 0-4 vs 5-9", "classification", digits),
    ("classification 2000x20", "classification", classification(2000, 20)),
    ("regression 2000x20", "regression", regression(2000, 20)),
]


# ---------------------------------------------------------------- child side

def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def fit_tandil(x, y, p):
    import tandil
    rows, labels = x.tolist(), y.tolist()
    before = peak_kib()
    lmbda = 1.0 / p["C"]
    start = time.process_time()
    if p["kind"] == "classification":
        result = tandil.solveClassification(rows, labels, lmbda, p["gamma"], tol=p["tol"] * lmbda,
                                            cacheSize=p["cacheRows"])
        cpu = time.process_time() - start
        beta = np.asarray(result["a"]) / lmbda
    else:
        result = tandil.solveRegression(rows, labels, lmbda, p["gamma"], epsilon=p["epsilon"],
                                        tol=p["tol"] * lmbda, shrinkingPeriod=-1, cacheSize=p["cacheRows"])
        cpu = time.process_time() - start
        a = np.asarray(result["a"])
        n = len(labels)
        beta = (a[:n] + a[n:]) / lmbda
    return {"cpu": cpu, "solveTime": result["time"], "steps": result["steps"], "offset": result["b"],
            "value": result["value"] / lmbda, "beforeKib": before}, beta


def fit_sklearn(x, y, p):
    from sklearn.svm import SVC, SVR
    if p["kind"] == "classification":
        model = SVC(C=p["C"], kernel="rbf", gamma=p["gamma"], tol=p["tol"], shrinking=True,
                    cache_size=p["cacheMb"])
    else:
        model = SVR(C=p["C"], kernel="rbf", gamma=p["gamma"], epsilon=p["epsilon"], tol=p["tol"],
                    shrinking=True, cache_size=p["cacheMb"])
    before = peak_kib()
    start = time.process_time()
    model.fit(x, y)
    cpu = time.process_time() - start
    beta = np.zeros(len(y))
    beta[model.support_] = model.dual_coef_[0]
    steps = int(np.sum(model.n_iter_))
    return {"cpu": cpu, "solveTime": cpu, "steps": steps, "offset": float(model.intercept_[0]),
            "value": None, "beforeKib": before}, beta


def run_child(library, data_file, params_json, beta_file):
    p = json.loads(params_json)
    with np.load(data_file) as data:
        x, y = data["x"], data["y"]
    fit = fit_tandil if library == "tandil" else fit_sklearn
    report, beta = fit(x, y, p)
    np.save(beta_file, beta)
    print(json.dumps(report))


# ---------------------------------------------------------------- parent side

def child_env():
    env = dict(os.environ)
    # Neither fit uses BLAS; idle pool threads would only add noise to process_time.
    env["OMP_NUM_THREADS"] = "1"
    env["OPENBLAS_NUM_THREADS"] = "1"
    return env


def run_fit(library, data_file, params, work):
    """One fit in a fresh process; returns its report, coefficients and peak RSS."""
    beta_file = os.path.join(work, "beta-%s.npy" % library)
    cmd = [sys.executable, os.path.abspath(__file__), "--child", library, data_file, json.dumps(params), beta_file]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, env=child_env())
    out = proc.stdout.read()
    proc.stdout.close()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("%s fit failed with exit code %d" % (library, proc.returncode))
    report = json.loads(out.decode().strip().splitlines()[-1])
    report["peakMb"] = usage.ru_maxrss / KIB_PER_MIB
    report["fitMb"] = (usage.ru_maxrss - report.pop("beforeKib")) / KIB_PER_MIB
    return report, np.load(beta_file)


def quadratic_form(x, beta, gamma):
    """beta^T K beta over the nonzero coefficients, one block of kernel rows at a time."""
    idx = np.flatnonzero(beta)
    xs, bs = x[idx], beta[idx]
    sq = np.einsum("ij,ij->i", xs, xs)
    total = 0.0
    for start in range(0, len(idx), KERNEL_BLOCK):
        stop = start + KERNEL_BLOCK
        d2 = sq[start:stop, None] + sq[None, :] - 2.0 * (xs[start:stop] @ xs.T)
        np.maximum(d2, 0.0, out=d2)
        total += float(bs[start:stop] @ (np.exp(-gamma * d2) @ bs))
    return total


def dual_objective(kind, x, y, beta, gamma, epsilon):
    """libsvm's dual in maximisation form, from coefficients beta in libsvm's scale."""
    half_quadratic = 0.5 * quadratic_form(x, beta, gamma)
    if kind == "classification":
        return float(y @ beta) - half_quadratic
    return float(y @ beta) - epsilon * float(np.abs(beta).sum()) - half_quadratic


def probe_tandil():
    """Which of tandil's functions the child processes can import."""
    code = "import tandil; print(hasattr(tandil, 'solveClassification'), hasattr(tandil, 'solveRegression'))"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env())
    if done.returncode != 0:
        sys.exit("cannot import tandil (set PYTHONPATH to the build directory):\n" + done.stderr)
    has_cls, has_reg = done.stdout.split()
    return {"classification": has_cls == "True", "regression": has_reg == "True"}


def settings_for(kind, x, args):
    n, d = x.shape
    rows = min(CACHE_ROWS, n)
    row_length = n
    return {"kind": kind, "C": args.C, "gamma": 1.0 / (d * float(x.var())), "tol": args.tol,
            "epsilon": args.epsilon, "cacheRows": CACHE_ROWS,
            "cacheMb": rows * row_length * BYTES_PER_VALUE / MEBIBYTE}


def compare_set(name, kind, make, args, available, work):
    x, y = make()
    x = np.ascontiguousarray(x, dtype=np.float64)
    y = np.ascontiguousarray(y, dtype=np.float64)
    n, d = x.shape
    params = settings_for(kind, x, args)
    data_file = os.path.join(work, "data.npz")
    np.savez(data_file, x=x, y=y)
    libraries = ["tandil", "sklearn"] if available[kind] else ["sklearn"]
    runs = {lib: [] for lib in libraries}
    betas = {}
    for r in range(args.repeats):
        for lib in (libraries if r % 2 == 0 else libraries[::-1]):
            report, betas[lib] = run_fit(lib, data_file, params, work)
            runs[lib].append(report)
            log("  %-8s repeat %d: %.3f s CPU, %s steps, peak %.0f MB"
                % (lib, r + 1, report["cpu"], report["steps"], report["peakMb"]))
    row = {"name": name, "kind": kind, "n": n, "d": d, "params": params}
    for lib in libraries:
        last = runs[lib][-1]
        row[lib] = {"cpu": statistics.median(rep["cpu"] for rep in runs[lib]),
                    "cpuRuns": [rep["cpu"] for rep in runs[lib]],
                    "solveTime": statistics.median(rep["solveTime"] for rep in runs[lib]),
                    "steps": last["steps"], "offset": last["offset"], "value": last["value"],
                    "peakMb": max(rep["peakMb"] for rep in runs[lib]),
                    "fitMb": max(rep["fitMb"] for rep in runs[lib]),
                    "supportVectors": int(np.count_nonzero(betas[lib])),
                    "dual": dual_objective(kind, x, y, betas[lib], params["gamma"], params["epsilon"])}
    if "tandil" in row:
        t, s = row["tandil"], row["sklearn"]
        t["ratio"] = t["cpu"] / s["cpu"]
        t["dualRelDiff"] = abs(t["dual"] - s["dual"]) / abs(s["dual"])
        t["coefMaxDiff"] = float(np.max(np.abs(betas["tandil"] - betas["sklearn"]))) / params["C"]
        t["offsetDiff"] = abs(t["offset"] - s["offset"])
    return row


# ---------------------------------------------------------------- output

def goal_ratio(d):
    return RATIO_GOAL_HIGH_DIM if d >= HIGH_DIM else RATIO_GOAL_LOW_DIM


def markdown(rows, args):
    lines = [
        "# tandil against scikit-learn",
        "",
        "C = %g (tandil lmbda = 1/C), gamma = 1/(d var X), tol = %g (tandil tol = tol * lmbda), epsilon = %g, "
        "shrinking on in both, tandil cacheSize %d rows, scikit-learn cache_size the same bytes; "
        "median CPU seconds of %d repeats, each fit in a fresh process."
        % (args.C, args.tol, args.epsilon, CACHE_ROWS, args.repeats),
        "Goals: ratio tandil/scikit-learn at most %.2f for d >= %d and %.1f below; dual objectives equal "
        "within %g relative." % (RATIO_GOAL_HIGH_DIM, HIGH_DIM, RATIO_GOAL_LOW_DIM, DUAL_GOAL),
        "",
        "| data set | n | d | tandil CPU s | sklearn CPU s | ratio | ratio goal | tandil steps | sklearn iter "
        "| tandil dual | sklearn dual | dual rel diff | tandil value/lmbda | tandil peak MB | sklearn peak MB | tandil fit +MB "
        "| sklearn fit +MB | SVs tandil / sklearn | max coef diff / C | offset diff |",
        "|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|",
    ]
    for row in rows:
        s = row["sklearn"]
        t = row.get("tandil")
        if t is None:
            lines.append("| %s | %d | %d | n/a | %.3f | | | | %d | | %.10g | | | | %.0f | | %.0f | / %d | | |"
                         % (row["name"], row["n"], row["d"], s["cpu"], s["steps"], s["dual"], s["peakMb"],
                            s["fitMb"], s["supportVectors"]))
            continue
        goal = goal_ratio(row["d"])
        lines.append(
            "| %s | %d | %d | %.3f | %.3f | %.3f | %s %.2f | %d | %d | %.10g | %.10g | %.2e %s | %.10g | %.0f | %.0f "
            "| %.0f | %.0f | %d / %d | %.1e | %.1e |"
            % (row["name"], row["n"], row["d"], t["cpu"], s["cpu"], t["ratio"],
               "met" if t["ratio"] <= goal else "missed", goal, t["steps"], s["steps"], t["dual"], s["dual"],
               t["dualRelDiff"], "met" if t["dualRelDiff"] <= DUAL_GOAL else "missed", t["value"], t["peakMb"], s["peakMb"],
               t["fitMb"], s["fitMb"], t["supportVectors"], s["supportVectors"], t["coefMaxDiff"],
               t["offsetDiff"]))
    lines += [
        "",
        "CPU s: time.process_time around the fit (tandil's includes converting the lists of rows; its own "
        "solve-loop time is in compare.json as solveTime). Duals: libsvm's dual in maximisation form computed "
        "here from each library's coefficients with one formula; tandil value/lmbda: its running estimate in the same scale. peak MB: the child's ru_maxrss; fit +MB: how "
        "far the fit raised it above the peak before the fit (tandil's child also holds the data as Python "
        "lists). max coef diff / C: largest |a/lmbda - dual_coef_| over C; offset diff: |b - intercept_|.",
    ]
    return "\n".join(lines) + "\n"


def plot(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.ticker
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(8, 5))
    for lib, color in (("tandil", "tab:blue"), ("sklearn", "tab:orange")):
        for kind, marker in (("classification", "o"), ("regression", "s")):
            pts = [(r["n"], r[lib]["cpu"], r["d"]) for r in rows if lib in r and r["kind"] == kind]
            if not pts:
                continue
            ax.scatter([p[0] for p in pts], [p[1] for p in pts], color=color, marker=marker,
                       label="%s %s" % ("scikit-learn" if lib == "sklearn" else lib, kind))
            for n, cpu, d in pts:
                ax.annotate("d=%d" % d, (n, cpu), textcoords="offset points", xytext=(4, 4), fontsize=7)
    ax.set_xscale("log")
    ax.set_yscale("log")
    sizes = sorted({r["n"] for r in rows})
    ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    ax.set_xticks(sizes, [str(n) for n in sizes], rotation=45)
    ax.set_xlabel("n (training rows)")
    ax.set_ylabel("CPU seconds of the fit (median)")
    ax.set_title("tandil and scikit-learn SVC/SVR at equivalent settings")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)


def log(text):
    print(text, file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="digits, a 2000x20 problem and a small regression")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--C", type=float, default=10.0)
    parser.add_argument("--tol", type=float, default=1e-3, help="libsvm's tol; tandil gets tol * lmbda")
    parser.add_argument("--epsilon", type=float, default=0.1)
    parser.add_argument("--only", default="", help="run only the data sets whose name contains this text")
    parser.add_argument("--out", default=RESULTS, help="directory for compare.md, compare.png, compare.json")
    parser.add_argument("--replot", action="store_true", help="only redraw compare.png from compare.json in --out")
    parser.add_argument("--child", nargs=4, metavar=("LIBRARY", "DATA", "PARAMS", "BETA"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        run_child(*args.child)
        return
    if args.replot:
        with open(os.path.join(args.out, "compare.json")) as saved:
            plot(json.load(saved), os.path.join(args.out, "compare.png"))
        return
    available = probe_tandil()
    sets = [s for s in (QUICK_SETS if args.quick else FULL_SETS) if args.only in s[0]]
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for name, kind, make in sets:
            log("%s:" % name)
            rows.append(compare_set(name, kind, make, args, available, work))
    os.makedirs(args.out, exist_ok=True)
    table = markdown(rows, args)
    with open(os.path.join(args.out, "compare.md"), "w") as out:
        out.write(table)
    with open(os.path.join(args.out, "compare.json"), "w") as out:
        json.dump(rows, out, indent=1)
    plot(rows, os.path.join(args.out, "compare.png"))
    print(table)
    if not available["regression"]:
        print("tandil.solveRegression is not available in this build: regression rows show scikit-learn only.")


if __name__ == "__main__":
    main()
