#!/usr/bin/env python3
"""Times tandil against scikit-learn's SVC/SVR, scikit-learn-intelex and libsvm on the same data at equivalent settings.

Run from the repository root with the built module on the path, for example

    PYTHONPATH=build python3 bench/compare.py --quick
    PYTHONPATH=build python3 bench/compare.py                 # C = 1 and C = 10, every set
    PYTHONPATH=build python3 bench/compare.py --threads       # tandil at 1, 2, 4, 8, all threads

Every fit runs in a fresh child process (this script with --child), the
libraries alternating from one repeat to the next, so that CPU time
(time.process_time around the fit, every thread of the child), wall time and
peak resident memory (the child's VmHWM after the fit) belong to that fit
alone. A single-threaded fit is pinned with taskset to the quietest of
the --cores (read from /proc/stat just before it starts); the machine is
shared, so the table quotes medians. The peers:

    svc      scikit-learn's SVC / SVR (its bundled libsvm, dense rows)
    skx-1    scikit-learn-intelex's SVC / SVR (oneDAL), daal4py.daalinit(1): one thread
    skx-all  the same with every thread of the machine, not pinned; its wall time is the figure
    libsvm   libsvm-official's Python interface (sparse rows), when it is installed

The table goes to bench/results/compare.md (threads.md for --threads), the raw
numbers to compare.json (threads.json), the plot of CPU time against n to
compare.png.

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
b is scikit-learn's intercept_ (and libsvm's -rho).

For regression tandil has 2n variables: a_k in [0, w] for k < n and
a_{k+n} in [-w, 0]; the coefficient of sample k is a_k + a_{k+n}. With
beta = (a_k + a_{k+n}) / lmbda = alpha_k - alpha*_k (SVR.dual_coef_), the same
substitution maps tandil's D onto lmbda times libsvm's SVR dual objective.

The dual objective of every model is computed here from its coefficients
with one NumPy formula in libsvm's scale (maximisation form):

    classification: sum_i y_i beta_i - 1/2 beta^T K beta
    regression:     y^T beta - epsilon * sum_i |beta_i| - 1/2 beta^T K beta

and quoted as its relative difference from SVC's. tandil's own `value` /
lmbda and the largest difference between its coefficients and SVC's (relative
to C) are in the JSON as cross-checks.

Other settings: the same gamma (scikit-learn's 'scale' rule, 1 / (d var X),
computed here and passed to all), shrinking on everywhere (tandil's
classification default shrinkingPeriod 0 means every n steps; regression
needs shrinkingPeriod=-1 for the same), and caches of equal bytes: the peers
get --cache MB, tandil the rows that many bytes hold as it stores them,
float64, one value per distinct active sample (n values per row at the full
range, for regression too, whose row serves both variables of a sample):
cacheSize = MB 2^20 / (8 n). libsvm stores single precision, so the same
bytes hold twice the rows there.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
RESULTS = os.path.join(HERE, "results")

BYTES_PER_VALUE = 8         # tandil's rows hold float64
MEBIBYTE = 2 ** 20
KIB_PER_MIB = 1024          # /proc/self/status gives KiB
KERNEL_BLOCK = 1024         # rows of the kernel matrix formed at once in the dual
PROC_STAT_SAMPLE = 0.2      # seconds between the two /proc/stat reads that pick the quietest cores
PREFERRED_SHARE = 4         # pinned fits prefer the last 1/PREFERRED_SHARE of the CPUs
THREAD_COUNTS = (1, 2, 4, 8)  # tandil's thread counts in --threads, then every CPU

PEERS = ("tandil", "svc", "skx-1", "skx-all", "libsvm")
PINNED = {"tandil", "svc", "skx-1", "libsvm"}

# Issue targets, CPU-time ratios of single-threaded fits.
SVC_RATIO_D20 = 0.35        # classification, 20 <= d < 100, n >= 5000
SVC_RATIO_HIGH_D = 0.5      # classification, d >= 100
SVC_RATIO_REGRESSION = 1.0
SVC_TARGET_MIN_N = 5000
SKX_RATIO = 1.0             # tandil / skx-1 below this for d <= SKX_TARGET_MAX_D
SKX_TARGET_MAX_D = 100
REGRESSION_PEAK_RATIO = 1.25  # tandil peak RSS / SVR peak RSS
# Thread-mode targets: wall-time speed-up at 8 threads over 1, and all threads against skx-all.
SPEEDUP_8_D784 = 5.0
SPEEDUP_8_D100 = 3.0
SPEEDUP_8_D20 = 1.8         # n >= SPEEDUP_D20_MIN_N
SPEEDUP_D20_MIN_N = 20000
ALL_VS_SKX_LOW_D = 1.0      # d <= 100
ALL_VS_SKX_D784 = 2.5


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
        from sklearn.datasets import make_regression
        x, y = make_regression(n_samples=n, n_features=d, n_informative=min(d, 10), noise=10.0,
                               random_state=n + d)
        return standardise(x), standardise(y)
    return make


# name, kind, maker
FULL_SETS = [
    ("classification 3000x2", "classification", classification(3000, 2)),
    ("digits 0-4 vs 5-9", "classification", digits),
    ("classification 5000x20", "classification", classification(5000, 20)),
    ("classification 20000x20", "classification", classification(20000, 20)),
    ("classification 10000x100", "classification", classification(10000, 100)),
    ("classification 5000x784", "classification", classification(5000, 784)),
    ("regression 10000x20", "regression", regression(10000, 20)),
    # The rows of 200 MB do not hold the kernel here: a sixteenth of it.
    ("classification 20000x784", "classification", classification(20000, 784)),
]
QUICK_SETS = [
    ("classification 1000x2", "classification", classification(1000, 2)),
    ("classification 2000x20", "classification", classification(2000, 20)),
    ("regression 2000x20", "regression", regression(2000, 20)),
]


# ---------------------------------------------------------------- child side

def peak_kib():
    """This process's peak resident set since its exec (VmHWM).

    Not ru_maxrss: Linux carries the spawning process's peak across fork and
    exec into the child's ru_maxrss, so the parent's data set would be counted.
    """
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM in /proc/self/status")


def timed(fit):
    """CPU and wall seconds of fit(), and its result."""
    wall, cpu = time.perf_counter(), time.process_time()
    result = fit()
    return time.process_time() - cpu, time.perf_counter() - wall, result


def fit_tandil(x, y, p):
    import tandil
    rows, labels = x.tolist(), y.tolist()
    before = peak_kib()
    lmbda = 1.0 / p["C"]
    if p["kind"] == "classification":
        cpu, wall, result = timed(lambda: tandil.solveClassification(
            rows, labels, lmbda, p["gamma"], tol=p["tol"] * lmbda, cacheSize=p["cacheRows"]))
        beta = np.asarray(result["a"]) / lmbda
    else:
        cpu, wall, result = timed(lambda: tandil.solveRegression(
            rows, labels, lmbda, p["gamma"], epsilon=p["epsilon"], tol=p["tol"] * lmbda,
            shrinkingPeriod=-1, cacheSize=p["cacheRows"]))
        a = np.asarray(result["a"])
        n = len(labels)
        beta = (a[:n] + a[n:]) / lmbda
    return {"cpu": cpu, "wall": wall, "solveTime": result["time"], "steps": result["steps"],
            "offset": result["b"], "value": result["value"] / lmbda, "beforeKib": before,
            "threads": os.environ.get("TANDIL_NUM_THREADS", "")}, beta


def sklearn_style_fit(svc, svr, x, y, p):
    if p["kind"] == "classification":
        model = svc(C=p["C"], kernel="rbf", gamma=p["gamma"], tol=p["tol"], shrinking=True, cache_size=p["cacheMb"])
    else:
        model = svr(C=p["C"], kernel="rbf", gamma=p["gamma"], epsilon=p["epsilon"], tol=p["tol"],
                    shrinking=True, cache_size=p["cacheMb"])
    before = peak_kib()
    cpu, wall, _ = timed(lambda: model.fit(x, y))
    beta = np.zeros(len(y))
    beta[model.support_] = model.dual_coef_[0]
    steps = int(np.sum(model.n_iter_))
    return {"cpu": cpu, "wall": wall, "solveTime": cpu, "steps": steps, "offset": float(model.intercept_[0]),
            "value": None, "beforeKib": before}, beta


def fit_svc(x, y, p):
    from sklearn.svm import SVC, SVR
    return sklearn_style_fit(SVC, SVR, x, y, p)


def fit_sklearnex(x, y, p, one_thread):
    import daal4py
    if one_thread:
        daal4py.daalinit(1)
    from sklearnex.svm import SVC, SVR
    report, beta = sklearn_style_fit(SVC, SVR, x, y, p)
    report["threads"] = daal4py.num_threads()
    return report, beta


def libsvm_iterations(run):
    """Runs run() with the C library's stdout sent to a file; returns run()'s result and libsvm's #iter."""
    sys.stdout.flush()
    saved = os.dup(1)
    with tempfile.TemporaryFile(mode="w+") as log_file:
        os.dup2(log_file.fileno(), 1)
        try:
            result = run()
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        log_file.seek(0)
        text = log_file.read()
    iterations = [int(line.split("#iter =")[1].split()[0].rstrip(",")) for line in text.splitlines()
                  if "#iter =" in line]
    return result, sum(iterations)


def fit_libsvm(x, y, p):
    from libsvm import svmutil
    problem = svmutil.svm_problem(y, x)
    solver = "-s 0" if p["kind"] == "classification" else "-s 3 -p %r" % p["epsilon"]
    param = svmutil.svm_parameter("%s -t 2 -g %r -c %r -e %r -m %r -h 1"
                                  % (solver, p["gamma"], p["C"], p["tol"], p["cacheMb"]))
    before = peak_kib()
    cpu, wall, (model, steps) = timed(lambda: libsvm_iterations(lambda: svmutil.svm_train(problem, param)))
    # libsvm orients the decision function towards the first label it met.
    sign = 1.0 if p["kind"] == "regression" or model.get_labels()[0] > 0 else -1.0
    beta = np.zeros(len(y))
    indices = np.asarray(model.get_sv_indices(), dtype=np.int64) - 1
    beta[indices] = sign * np.asarray([c[0] for c in model.get_sv_coef()])
    return {"cpu": cpu, "wall": wall, "solveTime": cpu, "steps": steps, "offset": -sign * model.rho[0],
            "value": None, "beforeKib": before}, beta


IMPORTS = {"tandil": "import tandil", "svc": "import sklearn.svm", "libsvm": "from libsvm import svmutil",
           "skx-1": "import daal4py, sklearnex.svm", "skx-all": "import daal4py, sklearnex.svm"}


def run_child(library, data_file, params_json, beta_file):
    # The library is imported before the data is read, so that the peak above
    # this point is what the data and the fit cost, whatever each import weighs.
    exec(IMPORTS[library])
    imported_kib = peak_kib()
    p = json.loads(params_json)
    with np.load(data_file) as data:
        x, y = data["x"], data["y"]
    fits = {"tandil": fit_tandil, "svc": fit_svc, "libsvm": fit_libsvm,
            "skx-1": lambda *a: fit_sklearnex(*a, one_thread=True),
            "skx-all": lambda *a: fit_sklearnex(*a, one_thread=False)}
    report, beta = fits[library](x, y, p)
    report["peakKib"] = peak_kib()
    report["importedKib"] = imported_kib
    np.save(beta_file, beta)
    print(json.dumps(report))


# ---------------------------------------------------------------- cores

def busy_ticks():
    """Per CPU: (busy, total) jiffies from /proc/stat."""
    ticks = {}
    with open("/proc/stat") as stat:
        for line in stat:
            name, *fields = line.split()
            if name.startswith("cpu") and name != "cpu":
                values = [int(f) for f in fields]
                idle = values[3] + values[4]
                ticks[int(name[3:])] = (sum(values) - idle, sum(values))
    return ticks


def quietest_cores(count, preferred):
    """The count least busy CPUs over a short sample, the preferred ones first."""
    allowed = sorted(os.sched_getaffinity(0))
    before = busy_ticks()
    time.sleep(PROC_STAT_SAMPLE)
    after = busy_ticks()

    def load(cpu):
        busy = after[cpu][0] - before[cpu][0]
        total = after[cpu][1] - before[cpu][1]
        return busy / total if total else 0.0

    first = sorted((c for c in preferred if c in allowed), key=load)
    rest = sorted((c for c in allowed if c not in preferred), key=load)
    return sorted((first + rest)[:count])


def parse_cores(text):
    cores = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        cores.extend(range(int(low), int(high or low) + 1))
    return cores


def default_cores():
    allowed = sorted(os.sched_getaffinity(0))
    return allowed[-max(1, len(allowed) // PREFERRED_SHARE):]


def all_cpus():
    return len(os.sched_getaffinity(0))


# ---------------------------------------------------------------- parent side

def child_env(threads, single_threaded=True):
    env = dict(os.environ)
    if single_threaded:
        # Idle BLAS pool threads would only add noise to process_time. Not for
        # skx-all: oneDAL's SVM honours OMP_NUM_THREADS and would run on one thread.
        env["OMP_NUM_THREADS"] = "1"
        env["OPENBLAS_NUM_THREADS"] = "1"
    env.pop("TANDIL_NUM_THREADS", None)
    if threads is not None:
        env["TANDIL_NUM_THREADS"] = str(threads)
    return env


def run_fit(run, data_file, params, work, preferred):
    """One fit in a fresh process; run = (library, tandil threads or None, cores to pin or None)."""
    library, threads, core_count = run
    beta_file = os.path.join(work, "beta.npy")
    cmd = [sys.executable, os.path.abspath(__file__), "--child", library, data_file, json.dumps(params), beta_file]
    cores = None
    if core_count is not None:
        cores = quietest_cores(core_count, preferred)
        cmd = ["taskset", "-c", ",".join(map(str, cores))] + cmd
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, env=child_env(threads, library != "skx-all"))
    out = proc.stdout.read()
    proc.stdout.close()
    if proc.wait() != 0:
        raise RuntimeError("%s fit failed with exit status %d" % (library, proc.returncode))
    report = json.loads(out.decode().strip().splitlines()[-1])
    report["peakMb"] = report["peakKib"] / KIB_PER_MIB
    report["dataFitMb"] = (report["peakKib"] - report.pop("importedKib")) / KIB_PER_MIB
    report["fitMb"] = (report.pop("peakKib") - report.pop("beforeKib")) / KIB_PER_MIB
    report["cores"] = cores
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


def probe(code, threads=None):
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env(threads))
    return done.returncode == 0, done.stdout, done.stderr


def available_peers():
    ok, out, err = probe("import tandil; print(hasattr(tandil, 'solveClassification'), "
                         "hasattr(tandil, 'solveRegression'))")
    if not ok:
        sys.exit("cannot import tandil (set PYTHONPATH to the build directory):\n" + err)
    has_cls, has_reg = out.split()
    peers = {"tandil": {"classification": has_cls == "True", "regression": has_reg == "True"}}
    for name, module in (("svc", "sklearn.svm"), ("skx-1", "sklearnex.svm"), ("skx-all", "sklearnex.svm"),
                         ("libsvm", "libsvm.svmutil")):
        present = probe("import %s" % module)[0]
        peers[name] = {"classification": present, "regression": present}
    if not peers["svc"]["classification"]:
        sys.exit("scikit-learn is needed: pip install scikit-learn")
    return peers


def settings_for(kind, x, C, args):
    n, d = x.shape
    return {"kind": kind, "C": C, "gamma": 1.0 / (d * float(x.var())), "tol": args.tol, "epsilon": args.epsilon,
            "cacheMb": args.cache, "cacheRows": int(args.cache * MEBIBYTE // (BYTES_PER_VALUE * n))}


def single_thread_runs(kind, peers):
    runs = []
    for lib in PEERS:
        if peers[lib][kind]:
            runs.append((lib, None, 1 if lib in PINNED else None))
    return runs


def thread_runs(kind, peers):
    """tandil at each thread count, pinned to as many cores, then at every CPU, then skx-all."""
    runs = []
    if peers["tandil"][kind]:
        runs = [("tandil", t, t) for t in THREAD_COUNTS if t < all_cpus()]
        runs.append(("tandil", all_cpus(), None))
    if peers["skx-all"][kind]:
        runs.append(("skx-all", None, None))
    return runs


def run_key(run):
    library, threads, _ = run
    return library if threads is None else "%s-%d" % (library, threads)


def summarise(reports, beta, kind, x, y, params):
    return {"cpu": statistics.median(r["cpu"] for r in reports),
            "wall": statistics.median(r["wall"] for r in reports),
            "cpuRuns": [r["cpu"] for r in reports], "wallRuns": [r["wall"] for r in reports],
            "solveTime": statistics.median(r["solveTime"] for r in reports),
            "steps": reports[-1]["steps"], "offset": reports[-1]["offset"], "value": reports[-1]["value"],
            "threads": reports[-1].get("threads"), "cores": [r["cores"] for r in reports],
            "peakMb": max(r["peakMb"] for r in reports), "fitMb": max(r["fitMb"] for r in reports),
            "dataFitMb": max(r["dataFitMb"] for r in reports),
            "supportVectors": int(np.count_nonzero(beta)),
            "dual": dual_objective(kind, x, y, beta, params["gamma"], params["epsilon"])}


def compare_set(name, kind, make, C, runs, repeats, args, work):
    x, y = make()
    x = np.ascontiguousarray(x, dtype=np.float64)
    y = np.ascontiguousarray(y, dtype=np.float64)
    n, d = x.shape
    params = settings_for(kind, x, C, args)
    data_file = os.path.join(work, "data.npz")
    np.savez(data_file, x=x, y=y)
    reports = {run_key(r): [] for r in runs}
    betas = {}
    for r in range(repeats):
        for run in (runs if r % 2 == 0 else runs[::-1]):
            key = run_key(run)
            if run[0] == "libsvm" and r >= args.libsvm_repeats:
                continue
            report, betas[key] = run_fit(run, data_file, params, work, args.cores)
            reports[key].append(report)
            log("  %-10s repeat %d: %.3f s CPU, %.3f s wall, %s steps, peak %.0f MB, cores %s"
                % (key, r + 1, report["cpu"], report["wall"], report["steps"], report["peakMb"], report["cores"]))
    row = {"name": name, "kind": kind, "n": n, "d": d, "C": C, "params": params, "repeats": repeats}
    for key in reports:
        row[key] = summarise(reports[key], betas[key], kind, x, y, params)
    reference = row.get("svc")
    if reference is not None:
        for key in reports:
            row[key]["dualRelDiff"] = abs(row[key]["dual"] - reference["dual"]) / abs(reference["dual"])
        if "tandil" in row:
            row["tandil"]["coefMaxDiff"] = float(np.max(np.abs(betas["tandil"] - betas["svc"]))) / C
            row["tandil"]["offsetDiff"] = abs(row["tandil"]["offset"] - reference["offset"])
    return row


# ---------------------------------------------------------------- targets

def svc_target(row):
    if row["kind"] == "regression":
        return SVC_RATIO_REGRESSION
    if row["d"] >= 100:
        return SVC_RATIO_HIGH_D
    if row["d"] >= 20 and row["n"] >= SVC_TARGET_MIN_N:
        return SVC_RATIO_D20
    return None


def skx_target(row):
    return SKX_RATIO if row["d"] <= SKX_TARGET_MAX_D else None


def speedup_target(row):
    if row["d"] >= 784:
        return SPEEDUP_8_D784
    if row["d"] >= 100:
        return SPEEDUP_8_D100
    if row["d"] >= 20 and row["n"] >= SPEEDUP_D20_MIN_N:
        return SPEEDUP_8_D20
    return None


def all_vs_skx_target(row):
    if row["d"] <= SKX_TARGET_MAX_D:
        return ALL_VS_SKX_LOW_D
    if row["d"] >= 784:
        return ALL_VS_SKX_D784
    return None


def verdict(value, target, strict=False, at_least=False):
    """'met (<= target)' or 'missed (...)'; at_least turns the bound into a lower one."""
    if target is None or value is None:
        return ""
    if at_least:
        met, sign = value >= target, ">="
    else:
        met, sign = (value < target, "<") if strict else (value <= target, "<=")
    return "%s (%s %g)" % ("met" if met else "missed", sign, target)


# ---------------------------------------------------------------- output

def cell(row, key, field, fmt):
    entry = row.get(key)
    if entry is None or entry.get(field) is None:
        return "n/a"
    return fmt % entry[field]


def ratio(row, key, other, field="cpu"):
    if key not in row or other not in row:
        return None
    return row[key][field] / row[other][field]


def fmt_ratio(value):
    return "n/a" if value is None else "%.2f" % value


def settings_line(args, repeats_note):
    return ("gamma = 1/(d var X), tol = %g (tandil tol = tol / C), epsilon = %g, shrinking on everywhere, "
            "caches of %g MB (tandil: the rows that many float64 bytes hold); each fit in a fresh process, "
            "single-threaded fits pinned to one core; %s."
            % (args.tol, args.epsilon, args.cache, repeats_note))


def repeats_note(rows):
    counts = sorted({r["repeats"] for r in rows})
    if len(counts) == 1:
        return "one run each" if counts[0] == 1 else "median of %d repeats" % counts[0]
    return "median of %s repeats (see the reps column)" % "/".join(map(str, counts))


def markdown(rows, args):
    note = repeats_note(rows)
    if args.libsvm_repeats < args.repeats:
        note += ", libsvm at most %d" % args.libsvm_repeats
    lines = ["# tandil against SVC/SVR, scikit-learn-intelex and libsvm", "", settings_line(args, note),
             "", "## CPU seconds", "",
             "| data set | C | n | d | reps | tandil | SVC | skx 1 thread | skx all wall | libsvm | tandil/SVC "
             "| target | tandil/skx-1 | target |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---|"]
    for row in rows:
        to_svc, to_skx = ratio(row, "tandil", "svc"), ratio(row, "tandil", "skx-1")
        lines.append("| %s | %g | %d | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            row["name"], row["C"], row["n"], row["d"], row["repeats"], cell(row, "tandil", "cpu", "%.3f"),
            cell(row, "svc", "cpu", "%.3f"), cell(row, "skx-1", "cpu", "%.3f"), cell(row, "skx-all", "wall", "%.3f"),
            cell(row, "libsvm", "cpu", "%.3f"), fmt_ratio(to_svc), verdict(to_svc, svc_target(row)),
            fmt_ratio(to_skx), verdict(to_skx, skx_target(row), strict=True)))
    lines += ["", "## Steps, dual objectives and memory", "",
              "| data set | C | steps tandil / SVC / skx / libsvm | dual (SVC) | dual rel diff tandil / skx-1 / libsvm "
              "| peak MB tandil / SVC / skx-1 / libsvm | data+fit MB tandil / SVC / skx-1 / libsvm "
              "| tandil / SVC data+fit MB | target | SVs tandil / SVC |",
              "|---|---:|---|---:|---|---|---|---:|---|---|"]
    for row in rows:
        peak = ratio(row, "tandil", "svc", "dataFitMb")
        target = REGRESSION_PEAK_RATIO if row["kind"] == "regression" else None
        lines.append("| %s | %g | %s | %s | %s | %s | %s | %s | %s | %s / %s |" % (
            row["name"], row["C"],
            " / ".join(cell(row, k, "steps", "%d") for k in ("tandil", "svc", "skx-1", "libsvm")),
            cell(row, "svc", "dual", "%.8g"),
            " / ".join(cell(row, k, "dualRelDiff", "%.1e") for k in ("tandil", "skx-1", "libsvm")),
            " / ".join(cell(row, k, "peakMb", "%.0f") for k in ("tandil", "svc", "skx-1", "libsvm")),
            " / ".join(cell(row, k, "dataFitMb", "%.0f") for k in ("tandil", "svc", "skx-1", "libsvm")),
            fmt_ratio(peak), verdict(peak, target), cell(row, "tandil", "supportVectors", "%d"),
            cell(row, "svc", "supportVectors", "%d")))
    lines += [
        "",
        "CPU seconds: time.process_time around the fit in its child (tandil's includes converting the lists of "
        "rows; its own solve time is solveTime in the JSON), median over the repeats. skx all wall: "
        "scikit-learn-intelex with every thread, unpinned, median wall seconds. tandil/SVC and tandil/skx-1 are "
        "ratios of CPU seconds. Steps: tandil's steps, libsvm's #iter for SVC and libsvm, scikit-learn-intelex's "
        "n_iter_ (oneDAL counts its outer working-set iterations, not pair steps). Dual rel diff: "
        "|dual - dual(SVC)| / |dual(SVC)|, each dual computed here from the model's coefficients with one formula. "
        "peak MB: the child's VmHWM after the fit, imports included. data+fit MB: how far the data and the fit "
        "raised that peak above its level right after the library's import (tandil's includes the data as Python "
        "lists); the memory target compares these.",
    ]
    return "\n".join(lines) + "\n"


def threads_markdown(rows, args):
    counts = [t for t in THREAD_COUNTS if t < all_cpus()] + [all_cpus()]
    header = " | ".join("tandil %d wall / CPU" % t for t in counts)
    lines = ["# tandil with worker threads against scikit-learn-intelex (all threads)", "",
             settings_line(args, repeats_note(rows)).replace(
                 "single-threaded fits pinned to one core", "tandil with N threads pinned to N cores "
                 "(TANDIL_NUM_THREADS = N), all threads and skx unpinned"),
             "", "| data set | C | n | d | %s | skx all wall / CPU | speed-up 8 over 1 | target "
             "| tandil all / skx wall | target | steps equal |" % header,
             "|---|---:|---:|---:|%s---:|---:|---|---:|---|---|" % ("---:|" * len(counts))]
    for row in rows:
        cells = []
        for t in counts:
            key = "tandil-%d" % t
            cells.append("%s / %s" % (cell(row, key, "wall", "%.2f"), cell(row, key, "cpu", "%.2f")))
        speedup = None
        if "tandil-1" in row and "tandil-8" in row:
            speedup = row["tandil-1"]["wall"] / row["tandil-8"]["wall"]
        to_skx = ratio(row, "tandil-%d" % all_cpus(), "skx-all", "wall")
        steps = {row[k]["steps"] for k in row if k.startswith("tandil-")}
        lines.append("| %s | %g | %d | %d | %s | %s / %s | %s | %s | %s | %s | %s |" % (
            row["name"], row["C"], row["n"], row["d"], " | ".join(cells), cell(row, "skx-all", "wall", "%.2f"),
            cell(row, "skx-all", "cpu", "%.2f"), fmt_ratio(speedup), verdict(speedup, speedup_target(row), at_least=True),
            fmt_ratio(to_skx), verdict(to_skx, all_vs_skx_target(row)), "yes" if len(steps) == 1 else "no"))
    lines += ["", "Each cell: median wall seconds / median CPU seconds (all threads of the child) of the fit. "
              "Speed-up: tandil's wall time at 1 thread over that at 8. Steps equal: every thread count took the same steps."]
    return "\n".join(lines) + "\n"


def plot(rows, path):
    try:
        import matplotlib
    except ImportError:
        log("matplotlib is not installed: no plot")
        return
    matplotlib.use("Agg")
    import matplotlib.ticker
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(8, 5))
    colors = {"tandil": "tab:blue", "svc": "tab:orange", "skx-1": "tab:green", "libsvm": "tab:red"}
    for lib, color in colors.items():
        for kind, marker in (("classification", "o"), ("regression", "s")):
            pts = [(r["n"], r[lib]["cpu"], r["d"], r["C"]) for r in rows if lib in r and r["kind"] == kind]
            if not pts:
                continue
            ax.scatter([p[0] for p in pts], [p[1] for p in pts], color=color, marker=marker,
                       label="%s %s" % (lib, kind))
            for n, cpu, d, C in pts:
                ax.annotate("d=%d C=%g" % (d, C), (n, cpu), textcoords="offset points", xytext=(4, 4), fontsize=6)
    ax.set_xscale("log")
    ax.set_yscale("log")
    sizes = sorted({r["n"] for r in rows})
    ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    ax.set_xticks(sizes, [str(n) for n in sizes], rotation=45)
    ax.set_xlabel("n (training rows)")
    ax.set_ylabel("CPU seconds of the fit (median)")
    ax.set_title("tandil and its peers at equivalent settings, one thread")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)


def log(text):
    print(text, file=sys.stderr, flush=True)


def write_results(rows, args, elapsed):
    os.makedirs(args.out, exist_ok=True)
    stem = "threads" if args.threads else "compare"
    table = threads_markdown(rows, args) if args.threads else markdown(rows, args)
    table += "\nWhole run: %.0f s.\n" % elapsed
    with open(os.path.join(args.out, stem + ".md"), "w") as out:
        out.write(table)
    with open(os.path.join(args.out, stem + ".json"), "w") as out:
        json.dump(rows, out, indent=1)
    return table


def repeats_for(name, args):
    if args.slow_repeats is not None and "784" in name:
        return args.slow_repeats
    return args.repeats


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sets only, C = 1 unless --C is given")
    parser.add_argument("--threads", action="store_true",
                        help="tandil at 1, 2, 4, 8 and all threads next to scikit-learn-intelex with all threads")
    parser.add_argument("--repeats", type=int, default=None, help="default 3 (1 with --quick)")
    parser.add_argument("--slow-repeats", type=int, default=None, help="repeats for the d = 784 set")
    parser.add_argument("--libsvm-repeats", type=int, default=None,
                        help="at most this many libsvm fits per set (it runs the same algorithm as SVC)")
    parser.add_argument("--C", type=float, nargs="+", default=None, help="default: 1 10 (1 with --quick)")
    parser.add_argument("--tol", type=float, default=1e-3, help="the peers' tol; tandil gets tol / C")
    parser.add_argument("--epsilon", type=float, default=0.1)
    parser.add_argument("--cache", type=float, default=200.0, help="cache megabytes for every library")
    parser.add_argument("--cores", type=parse_cores, default=default_cores(),
                        help="CPUs preferred for pinned fits, e.g. 12-15 (the quietest is taken each time); "
                             "default: the last quarter of this process's CPUs")
    parser.add_argument("--peers", default=",".join(PEERS), help="comma-separated subset of " + ",".join(PEERS))
    parser.add_argument("--only", default="", help="run only the data sets whose name contains this text")
    parser.add_argument("--out", default=RESULTS, help="directory for the tables, the JSON and the plot")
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
    peers = available_peers()
    wanted = set(args.peers.split(",")) | {"svc"}
    for name in peers:
        if name not in wanted:
            peers[name] = {"classification": False, "regression": False}
    if args.repeats is None:
        args.repeats = 1 if args.quick else 3
    if args.libsvm_repeats is None:
        args.libsvm_repeats = args.repeats
    C_values = args.C or ([1.0] if args.quick else [1.0, 10.0])
    sets = [s for s in (QUICK_SETS if args.quick else FULL_SETS) if args.only in s[0]]
    started = time.perf_counter()
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for C in C_values:
            for name, kind, make in sets:
                runs = thread_runs(kind, peers) if args.threads else single_thread_runs(kind, peers)
                log("%s, C = %g:" % (name, C))
                rows.append(compare_set(name, kind, make, C, runs, repeats_for(name, args), args, work))
                # Written after every set, so that a run cut short still leaves its table.
                table = write_results(rows, args, time.perf_counter() - started)
    if not args.threads:
        plot(rows, os.path.join(args.out, "compare.png"))
    print(table)
    missing = [name for name in PEERS if name in wanted and not any(peers[name].values())]
    if missing:
        print("not available or not requested: %s" % ", ".join(missing))


if __name__ == "__main__":
    main()
