#!/usr/bin/env python3
"""The scikit-learn companion side by side with SVC/SVR and scikit-learn-intelex: memory, predictions, class pairs, threads.

Run from the repository root with the built module on the path:

    PYTHONPATH=build python3 bench/companion.py                  # every measurement, 3 repeats
    PYTHONPATH=build python3 bench/companion.py --only predict   # memory, predict, pairs, offset or threads
    PYTHONPATH=build python3 bench/companion.py --slow-repeats 1    # the binary 20000x784 fits once each
    PYTHONPATH=build python3 bench/companion.py --repeats 1 --skip-slow   # no binary 20000x784 fits

Every figure comes from a fresh child process (this script with --child), the
libraries alternating from one repeat to the next; a child of N threads is
pinned with taskset to the quietest N CPUs (compare.py's choice, read from
/proc/stat just before it starts). Tables give medians. The estimators run at
their defaults (TandilClassifier / TandilRegressor, SVC / SVR, intelex's
SVC / SVR) unless a row says otherwise.

    memory   peak resident memory (VmHWM) of a fit, and its rise over the peak
             right after the data were loaded from a file: binary 20000x784,
             10-class 5000x784 (tandil at n_jobs 1 and 8), regression 10000x20
    predict  decision_function on 100000 rows of 20 features with about 4000
             support vectors, at 1 and 8 threads (intelex: daalinit)
    pairs    the 10-class 5000x784 fit's wall time at n_jobs 1 and 8, and whether
             the two models are the same to the bit
    offset   features offset by 1e7 at unit spread: whether decision_function
             is the solver's own kernel summed in order (to the bit), and how far
             it lies from SVC's; K(x, x) of the formula the companion used before
    threads  threads a 10-class fit keeps busy (CPU over wall seconds) with
             TANDIL_NUM_THREADS=8 and n_jobs=None, inside
             joblib.parallel_config(n_jobs=8), and with neither; whether the
             process environment changed while it ran

Results go to bench/results/companion.md and companion.json.
"""

import argparse
import hashlib
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare  # noqa: E402  (data sets, peak memory, the quietest cores)

RESULTS = os.path.join(HERE, "results")
KIB_PER_MIB = 1024
MANY_THREADS = 8
PREDICT_ROWS = 100000
PREDICT_FEATURES = 20
OFFSET = 1e7
THREAD_SAMPLE_SECONDS = 0.01  # between two looks at the environment

# The targets.
BINARY_PEAK_OVER_SVC = 1.3
TEN_CLASS_RISE_MB = 64.0
REGRESSION_PEAK_OVER_SVR = 1.25
PAIRS_SPEEDUP = 4.0


# ---------------------------------------------------------------- data sets

def ten_classes():
    from sklearn.datasets import make_classification
    x, y = make_classification(n_samples=5000, n_features=784, n_informative=60, n_classes=10,
                               n_clusters_per_class=1, random_state=0)
    return compare.standardise(x), y


def predict_fit_set():
    """A fit of about 4000 support vectors out of 10000 rows: noisy labels."""
    from sklearn.datasets import make_classification
    return make_classification(n_samples=10000, n_features=PREDICT_FEATURES, n_informative=10, flip_y=0.2,
                               random_state=1)


def predict_rows():
    return np.random.RandomState(2).normal(size=(PREDICT_ROWS, PREDICT_FEATURES)), None


def offset_set():
    rng = np.random.RandomState(3)
    x = rng.normal(size=(300, 5))
    return x + OFFSET, (x[:, 0] + 0.3 * rng.normal(size=300) > 0).astype(int)


SETS = {
    "binary 20000x784": lambda: compare.classification(20000, 784)(),
    "10-class 5000x784": ten_classes,
    "regression 10000x20": lambda: compare.regression(10000, 20)(),
    "predict fit 10000x20": predict_fit_set,
    "predict rows": predict_rows,
    "offset 300x5": offset_set,
}


def save_sets(names, work):
    files = {}
    for name in names:
        x, y = SETS[name]()
        files[name] = os.path.join(work, name.replace(" ", "_") + ".npz")
        np.savez(files[name], x=np.ascontiguousarray(x, dtype=np.float64), y=np.zeros(0) if y is None else y)
    return files


# ---------------------------------------------------------------- child side

def estimator(library, kind, threads):
    if library == "tandil":
        from tandil_sklearn import TandilClassifier, TandilRegressor
        return (TandilClassifier if kind == "classification" else TandilRegressor)(n_jobs=threads)
    if library == "skx":
        import daal4py
        daal4py.daalinit(threads)
        from sklearnex.svm import SVC, SVR
    else:
        from sklearn.svm import SVC, SVR
    return SVC() if kind == "classification" else SVR()


def load(path):
    with np.load(path) as data:
        return data["x"], data["y"]


def model_hash(model):
    digest = hashlib.sha256()
    for name in ("support_", "dual_coef_", "intercept_", "n_iter_"):
        digest.update(np.ascontiguousarray(getattr(model, name)).tobytes())
    return digest.hexdigest()[:16]


def child_memory(library, kind, threads, path):
    estimator(library, kind, threads)  # imports everything the fit needs
    imported = compare.peak_kib()
    x, y = load(path)
    loaded = compare.peak_kib()
    started = time.perf_counter()
    model = estimator(library, kind, threads).fit(x, y)
    return {"peakMb": compare.peak_kib() / KIB_PER_MIB, "riseMb": (compare.peak_kib() - loaded) / KIB_PER_MIB,
            "importedMb": imported / KIB_PER_MIB, "wall": time.perf_counter() - started,
            "supportVectors": int(model.support_.shape[0])}


def child_predict(library, threads, fit_path, rows_path):
    x, y = load(fit_path)
    model = estimator(library, "classification", threads).fit(x, y)
    rows, _ = load(rows_path)
    times = []
    for _ in range(3):
        started = time.perf_counter()
        model.decision_function(rows)
        times.append(time.perf_counter() - started)
    return {"wall": statistics.median(times), "supportVectors": int(model.support_.shape[0])}


def child_pairs(library, threads, path):
    x, y = load(path)
    model = estimator(library, "classification", threads)
    started, cpu = time.perf_counter(), time.process_time()
    model.fit(x, y)
    report = {"wall": time.perf_counter() - started, "cpu": time.process_time() - cpu}
    if library == "tandil":
        report["hash"] = model_hash(model)
    return report


def plain_kernel(u, v, gamma):
    """The solver's kernel value, one rounded operation after another."""
    norm_u = 0.0
    for a in u:
        norm_u = norm_u + a * a
    norm_v = 0.0
    for b in v:
        norm_v = norm_v + b * b
    s = norm_u + norm_v
    for a, b in zip(u, v):
        s = s - 2.0 * (a * b)
    return math.exp(-(s * gamma))


def earlier_numpy_kernel(x, centres, gamma):
    """The NumPy expansion the companion predicted with before."""
    squared = (np.einsum("ij,ij->i", x, x)[:, None] + np.einsum("ij,ij->i", centres, centres)[None, :]
               - 2.0 * (x @ centres.T))
    np.maximum(squared, 0.0, out=squared)
    return np.exp(-gamma * squared)


def child_offset(path):
    from sklearn.svm import SVC
    from tandil_sklearn import TandilClassifier
    x, y = load(path)
    model = TandilClassifier().fit(x, y)
    ours = model.decision_function(x)
    vectors = model.support_vectors_.tolist()
    coefficients = model.dual_coef_[0].tolist()
    plain = []
    for row in x.tolist():
        total = 0.0
        for coefficient, vector in zip(coefficients, vectors):
            total = total + coefficient * plain_kernel(row, vector, model.gamma_)
        plain.append(total + model.intercept_[0])
    svc = SVC().fit(x, y).decision_function(x)
    diagonal = np.diag(earlier_numpy_kernel(x[:5], x[:5], model.gamma_))
    return {"sameBits": ours.tolist() == plain, "maxFromSvc": float(np.max(np.abs(ours - svc))),
            "earlierDiagonal": float(diagonal.min()),
            "solverDiagonal": min(plain_kernel(r, r, model.gamma_) for r in x[:5].tolist())}


def child_threads(setting, path):
    """How many threads the fit kept busy (CPU seconds of the process over wall seconds), and whether
    the environment stayed as it was, sampled while the fit ran."""
    import joblib
    from tandil_sklearn import TandilClassifier
    x, y = load(path)
    before = dict(os.environ)
    environments, stop = [], threading.Event()

    def watch():
        while not stop.is_set():
            environments.append(dict(os.environ) == before)
            time.sleep(THREAD_SAMPLE_SECONDS)

    watcher = threading.Thread(target=watch)
    watcher.start()
    started, cpu = time.perf_counter(), time.process_time()
    if setting == "parallel_config":
        with joblib.parallel_config(n_jobs=MANY_THREADS):
            TandilClassifier().fit(x, y)
    else:
        TandilClassifier().fit(x, y)
    busy = (time.process_time() - cpu) / (time.perf_counter() - started)
    stop.set()
    watcher.join()
    return {"busyThreads": busy, "environmentUnchanged": all(environments) and dict(os.environ) == before}


def run_child(arguments):
    kind = arguments[0]
    handlers = {
        "memory": lambda a: child_memory(a[0], a[1], int(a[2]), a[3]),
        "predict": lambda a: child_predict(a[0], int(a[1]), a[2], a[3]),
        "pairs": lambda a: child_pairs(a[0], int(a[1]), a[2]),
        "offset": lambda a: child_offset(a[0]),
        "threads": lambda a: child_threads(a[0], a[1]),
    }
    print(json.dumps(handlers[kind](arguments[1:])))


# ---------------------------------------------------------------- parent side

def child_env(environment=None):
    env = dict(os.environ)
    env.pop("TANDIL_NUM_THREADS", None)
    env.update(environment or {})
    return env


def child(arguments, threads, cores, environment=None):
    """One measurement in a fresh process pinned to the quietest `threads` CPUs."""
    command = [sys.executable, os.path.abspath(__file__), "--child"] + [str(a) for a in arguments]
    chosen = compare.quietest_cores(threads, cores)
    command = ["taskset", "-c", ",".join(map(str, chosen))] + command
    done = subprocess.run(command, stdout=subprocess.PIPE, env=child_env(environment), check=True)
    report = json.loads(done.stdout.decode().strip().splitlines()[-1])
    report["cores"] = chosen
    return report


def log(text):
    print(text, file=sys.stderr, flush=True)


def repeated(runs, repeats, cores):
    """runs: key -> (arguments, threads, environment); each repeated, alternating their order."""
    reports = {key: [] for key in runs}
    keys = list(runs)
    for repeat in range(repeats):
        for key in (keys if repeat % 2 == 0 else keys[::-1]):
            arguments, threads, environment = runs[key]
            reports[key].append(child(arguments, threads, cores, environment))
            log("  %s, repeat %d: %s" % (key, repeat + 1, json.dumps(reports[key][-1])))
    return reports


def median(reports, field):
    return statistics.median(report[field] for report in reports)


def memory_rows(files, repeats, slow_repeats, cores, skip_slow):
    rows = []
    plans = [("binary 20000x784", "classification", [1]), ("10-class 5000x784", "classification", [1, MANY_THREADS]),
             ("regression 10000x20", "regression", [1])]
    for name, kind, tandil_threads in plans:
        if skip_slow and name == "binary 20000x784":
            continue
        log("memory, %s:" % name)
        runs = {"tandil %d" % t: (["memory", "tandil", kind, t, files[name]], t, None) for t in tandil_threads}
        runs["svc"] = (["memory", "svc", kind, 1, files[name]], 1, None)
        runs["skx"] = (["memory", "skx", kind, 1, files[name]], 1, None)
        reports = repeated(runs, slow_repeats if name == "binary 20000x784" else repeats, cores)
        row = {"name": name, "kind": kind}
        for key, got in reports.items():
            row[key] = {"peakMb": median(got, "peakMb"), "riseMb": median(got, "riseMb"), "wall": median(got, "wall"),
                        "supportVectors": got[-1]["supportVectors"]}
        rows.append(row)
    return rows


def predict_row(files, repeats, cores):
    log("predict:")
    runs = {}
    for threads in (1, MANY_THREADS):
        for library in ("tandil", "skx"):
            runs["%s %d" % (library, threads)] = (
                ["predict", library, threads, files["predict fit 10000x20"], files["predict rows"]], threads, None)
    runs["svc 1"] = (["predict", "svc", 1, files["predict fit 10000x20"], files["predict rows"]], 1, None)
    reports = repeated(runs, repeats, cores)
    return {key: {"wall": median(got, "wall"), "supportVectors": got[-1]["supportVectors"]}
            for key, got in reports.items()}


def pairs_row(files, repeats, cores):
    log("pairs:")
    runs = {"%s %d" % (library, threads): (["pairs", library, threads, files["10-class 5000x784"]], threads, None)
            for library in ("tandil", "skx") for threads in (1, MANY_THREADS)}
    runs["svc 1"] = (["pairs", "svc", 1, files["10-class 5000x784"]], 1, None)
    reports = repeated(runs, repeats, cores)
    row = {key: {"wall": median(got, "wall"), "cpu": median(got, "cpu")} for key, got in reports.items()}
    hashes = {report["hash"] for key in ("tandil 1", "tandil %d" % MANY_THREADS) for report in reports[key]}
    row["sameModel"] = len(hashes) == 1
    return row


def offset_row(files, cores):
    log("offset:")
    return child(["offset", files["offset 300x5"]], 1, cores)


def threads_row(files, cores):
    log("threads:")
    path = files["10-class 5000x784"]
    return {"TANDIL_NUM_THREADS=8": child(["threads", "environment", path], MANY_THREADS, cores,
                                          {"TANDIL_NUM_THREADS": str(MANY_THREADS)}),
            "parallel_config(n_jobs=8)": child(["threads", "parallel_config", path], MANY_THREADS, cores),
            "neither": child(["threads", "none", path], MANY_THREADS, cores)}


def verdict(value, target, at_least=False):
    met = value >= target if at_least else value <= target
    return "%s (%s %g)" % ("met" if met else "missed", ">=" if at_least else "<=", target)


def markdown(results):
    lines = ["# The companion against SVC/SVR and scikit-learn-intelex", "",
             "Estimators at their defaults; each figure the median over fresh, pinned child processes.", ""]
    if "memory" in results:
        lines += ["## Memory of a fit", "", "| data set | library | peak MB | rise over data MB | fit wall s | SVs |",
                  "|---|---|---:|---:|---:|---:|"]
        for row in results["memory"]:
            for key in [k for k in row if k not in ("name", "kind")]:
                entry = row[key]
                lines.append("| %s | %s | %.0f | %.0f | %.1f | %d |" % (
                    row["name"], key, entry["peakMb"], entry["riseMb"], entry["wall"], entry["supportVectors"]))
        lines.append("")
        for row in results["memory"]:
            tandil, reference = row["tandil 1"], row["svc"]
            if row["name"].startswith("binary"):
                ratio = tandil["peakMb"] / reference["peakMb"]
                lines.append("- %s: tandil peak / SVC peak %.2f, %s" % (row["name"], ratio, verdict(ratio, BINARY_PEAK_OVER_SVC)))
            elif row["name"].startswith("10-class"):
                lines.append("- %s: tandil rise over the data %.0f MB, %s" % (
                    row["name"], tandil["riseMb"], verdict(tandil["riseMb"], TEN_CLASS_RISE_MB)))
            else:
                ratio = tandil["peakMb"] / reference["peakMb"]
                lines.append("- %s: tandil peak / SVR peak %.2f, %s" % (
                    row["name"], ratio, verdict(ratio, REGRESSION_PEAK_OVER_SVR)))
        lines.append("")
    if "predict" in results:
        p = results["predict"]
        lines += ["## decision_function, %d x %d rows" % (PREDICT_ROWS, PREDICT_FEATURES), "",
                  "| library, threads | wall s | SVs |", "|---|---:|---:|"]
        lines += ["| %s | %.3f | %d |" % (key, entry["wall"], entry["supportVectors"]) for key, entry in p.items()]
        lines += ["", "- one thread: tandil %.3f s against intelex %.3f s, %s" % (
            p["tandil 1"]["wall"], p["skx 1"]["wall"], verdict(p["tandil 1"]["wall"], p["skx 1"]["wall"])),
            "- %d threads: tandil %.3f s against intelex %.3f s, %s" % (
                MANY_THREADS, p["tandil %d" % MANY_THREADS]["wall"], p["skx %d" % MANY_THREADS]["wall"],
                verdict(p["tandil %d" % MANY_THREADS]["wall"], p["skx %d" % MANY_THREADS]["wall"])), ""]
    if "pairs" in results:
        p = results["pairs"]
        speedup = p["tandil 1"]["wall"] / p["tandil %d" % MANY_THREADS]["wall"]
        lines += ["## 10-class 5000x784 fit", "", "| library, threads | wall s | CPU s |", "|---|---:|---:|"]
        lines += ["| %s | %.2f | %.2f |" % (key, e["wall"], e["cpu"]) for key, e in p.items() if key != "sameModel"]
        lines += ["", "- tandil at n_jobs %d over n_jobs 1: %.2fx, %s; the same model to the bit: %s" % (
            MANY_THREADS, speedup, verdict(speedup, PAIRS_SPEEDUP, at_least=True), "yes" if p["sameModel"] else "no"), ""]
    if "offset" in results:
        o = results["offset"]
        lines += ["## Features offset by 1e7", "",
                  "- decision_function is the solver's kernel summed in order, to the bit: %s" % (
                      "yes" if o["sameBits"] else "no"),
                  "- largest difference from SVC's decision_function: %.3g" % o["maxFromSvc"],
                  "- smallest K(x, x) of five training rows: the solver's formula %.17g, the earlier NumPy one %.17g"
                  % (o["solverDiagonal"], o["earlierDiagonal"]), ""]
    if "threads" in results:
        lines += ["## Threads of a 10-class fit, n_jobs=None, on %d CPUs" % MANY_THREADS, "",
                  "| setting | busy threads (CPU s / wall s) | environment unchanged |", "|---|---:|---|"]
        lines += ["| %s | %.1f | %s |" % (key, e["busyThreads"], "yes" if e["environmentUnchanged"] else "no")
                  for key, e in results["threads"].items()]
        lines.append("")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", default="", help="memory, predict, pairs, offset or threads (comma-separated)")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--slow-repeats", type=int, default=None,
                        help="repeats of the binary 20000x784 fits (minutes each); default --repeats")
    parser.add_argument("--skip-slow", action="store_true", help="leave out the binary 20000x784 fits")
    parser.add_argument("--cores", type=compare.parse_cores, default=list(range(len(os.sched_getaffinity(0)))),
                        help="CPUs preferred for pinned children, e.g. 0-7")
    parser.add_argument("--out", default=RESULTS)
    parser.add_argument("--child", nargs=argparse.REMAINDER, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        run_child(args.child)
        return
    wanted = set(filter(None, args.only.split(","))) or {"memory", "predict", "pairs", "offset", "threads"}
    results = {}
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        names = [name for name in SETS if not (args.skip_slow and name.startswith("binary"))]
        files = save_sets(names, work)
        slow_repeats = args.repeats if args.slow_repeats is None else args.slow_repeats
        steps = [("memory", lambda: memory_rows(files, args.repeats, slow_repeats, args.cores, args.skip_slow)),
                 ("predict", lambda: predict_row(files, args.repeats, args.cores)),
                 ("pairs", lambda: pairs_row(files, args.repeats, args.cores)),
                 ("offset", lambda: offset_row(files, args.cores)),
                 ("threads", lambda: threads_row(files, args.cores))]
        for name, step in steps:
            if name not in wanted:
                continue
            results[name] = step()
            table = markdown(results)
            with open(os.path.join(args.out, "companion.md"), "w") as out:
                out.write(table)
            with open(os.path.join(args.out, "companion.json"), "w") as out:
                json.dump(results, out, indent=1)
    print(table)


if __name__ == "__main__":
    main()
