# The companion's private entries: arrays in place with the exported functions' bits, their refusals, the
# thread count of the call, the interpreter let go of while solving, and decision values with the solver's kernel.
import os
import threading
import time

import pytest

import tandil
from conftest import failure_class_name, plain_kernel, without_time

np = pytest.importorskip("numpy")

PREFIX = "Unexpected error encountered: "
THREADS = "TANDIL_NUM_THREADS"


def data(kind, n=400, d=7, seed=3):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, d))
    if kind == "classification":
        y = np.where(x[:, 0] + 0.4 * rng.normal(size=n) > 0, 1.0, -1.0)
    else:
        y = np.sin(x[:, 0]) + 0.1 * rng.normal(size=n)
    return x, y, rng.uniform(0.5, 2.0, size=n)


PAIRS = {
    "classification": (tandil.solveClassification, tandil._solveClassification, dict(shift=1.0)),
    "regression": (tandil.solveRegression, tandil._solveRegression, dict(epsilon=0.05, shrinkingPeriod=-1)),
}


@pytest.mark.parametrize("kind", sorted(PAIRS))
@pytest.mark.parametrize(
    "form",
    ["array", "lists", "selection", "weighted selection", "threads", "selection from lists"],
)
def test_arrays_give_the_bits_of_the_same_values_as_lists(kind, form):
    exported, companion, options = PAIRS[kind]
    x, y, w = data(kind)
    rows = np.arange(x.shape[0] - 1, -1, -3, dtype=np.int64)
    chosen = rows if "selection" in form else np.arange(x.shape[0])
    weights = w[chosen] if "weighted" in form else None
    want = exported(x[chosen].tolist(), y[chosen].tolist(), 0.05, 0.3, tol=1e-7,
                    w=None if weights is None else weights.tolist(), **options)
    given = dict(options, tol=1e-7, w=weights)
    if "selection" in form:
        given["rows"] = rows
    if form == "threads":
        given["threads"] = 4
    if form == "lists":
        got = companion(x.tolist(), y.tolist(), 0.05, 0.3, **given)
    elif form == "selection from lists":
        got = companion(x.tolist(), y[chosen].tolist(), 0.05, 0.3, **given)
    else:
        got = companion(x, y[chosen], 0.05, 0.3, **given)
    assert want["steps"] > 10
    assert without_time(got) == without_time(want)


def test_the_run_description_and_summary_read_as_the_exported_functions(capfd):
    x, y, _ = data("classification", n=60)
    tandil.solveClassification(x.tolist(), y.tolist(), 0.1, 0.3, verbose=1000)
    exported = capfd.readouterr().out.splitlines()
    tandil._solveClassification(x, y, 0.1, 0.3, verbose=1000)
    companion = capfd.readouterr().out.splitlines()
    assert companion[0] == "Starting classification SMO on dataset"
    assert companion[1] == " 60 x 7"
    # Every line but the progress row and the summary, which carry the time.
    assert [line for line in companion if "." not in line or "=" in line] == \
        [line for line in exported if "." not in line or "=" in line]
    assert len(companion) == len(exported)


def fortran(x):
    return np.asfortranarray(x)


REFUSALS = [
    ("x", lambda x, y: dict(x=x[:, ::2], y=y), "ValueError",
     "Cannot convert python object to a C-contiguous float64 buffer of 2 dimensions: x"),
    ("x", lambda x, y: dict(x=fortran(x), y=y), "ValueError",
     "Cannot convert python object to a C-contiguous float64 buffer of 2 dimensions: x"),
    ("x", lambda x, y: dict(x=x.astype(np.float32), y=y), "ValueError",
     "Cannot convert python object to a C-contiguous float64 buffer of 2 dimensions: x"),
    ("x", lambda x, y: dict(x=x[0], y=y), "ValueError",
     "Cannot convert python object to a C-contiguous float64 buffer of 2 dimensions: x"),
    ("x", lambda x, y: dict(x=x.astype(">f8"), y=y), "ValueError",
     "Cannot convert python object to a C-contiguous float64 buffer of 2 dimensions: x"),
    ("y", lambda x, y: dict(x=x, y=y[:, None]), "ValueError",
     "Cannot convert python object to a C-contiguous float64 buffer of 1 dimension: y"),
    ("y", lambda x, y: dict(x=x, y=y[:-1]), "ValueError",
     "y must hold one value per training row: 29 values for 30 rows"),
    ("w", lambda x, y: dict(x=x, y=y, w=np.ones(31)), "ValueError",
     "w must hold one value per training row: 31 values for 30 rows"),
    ("rows", lambda x, y: dict(x=x, y=y[:2], rows=np.array([0.0, 1.0])), "ValueError",
     "Cannot convert python object to a C-contiguous int64 buffer of 1 dimension: rows"),
    ("rows", lambda x, y: dict(x=x, y=y[:2], rows=np.array([3, 30])), "IndexDefect", "index 30 not in 0 .. 29"),
    ("threads", lambda x, y: dict(x=x, y=y, threads=0), "ValueError", "threads must be a positive number, got 0"),
]


@pytest.mark.parametrize("argument, arguments, kind, message", REFUSALS, ids=[r[3][-30:] for r in REFUSALS])
def test_what_is_not_a_suitable_array_is_refused_before_anything_is_printed(argument, arguments, kind, message, capfd):
    x, y, _ = data("classification", n=30)
    with pytest.raises(tandil.PyBridgeException) as failure:
        tandil._solveClassification(lmbda=0.1, gamma=0.3, verbose=1, **arguments(x, y))
    assert failure_class_name(failure) == "pybridge." + kind
    assert str(failure.value) == PREFIX + message
    assert capfd.readouterr().out == ""


def test_a_buffer_without_numpy_is_read_in_place():
    import array
    x, y, _ = data("regression", n=50, d=3)
    flat = array.array("d", x.ravel().tolist())
    shaped = memoryview(flat).cast("B").cast("d", list(x.shape))
    want = tandil.solveRegression(x.tolist(), y.tolist(), 0.1, 0.5, tol=1e-8)
    got = tandil._solveRegression(shaped, memoryview(array.array("d", y.tolist())), 0.1, 0.5, tol=1e-8)
    assert without_time(got) == without_time(want)


def task_count():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc/self/task")
@pytest.mark.parametrize("threads", [1, 3, 100000])
def test_the_thread_count_comes_from_the_call_not_the_environment(monkeypatch, threads):
    monkeypatch.setenv(THREADS, "4")
    x, y, _ = data("classification", n=1100, d=32)
    before = task_count()
    during = []

    def count(progress):
        during.append(task_count())
        return False

    result = tandil._solveClassification(x, y, 0.01, 0.05, maxSteps=300, cacheSize=300, callback=count,
                                         callbackPeriod=100, threads=threads)
    workers = min(threads, len(os.sched_getaffinity(0))) - 1
    assert during and set(during) == {before + workers}
    assert without_time(result) == without_time(
        tandil._solveClassification(x, y, 0.01, 0.05, maxSteps=300, cacheSize=300))


def longest_pause_of_a_python_loop_while(run):
    """The longest time a loop of Python code in this thread waited between two of its turns while run()
    went on in another thread, and how long run() took."""
    ticks = []
    done = threading.Event()
    took = []

    def worker():
        started = time.time()
        run()
        took.append(time.time() - started)
        done.set()

    thread = threading.Thread(target=worker)
    ticks.append(time.time())
    thread.start()
    while not done.is_set():
        ticks.append(time.time())
    thread.join()
    ticks.append(time.time())
    pauses = [later - earlier for earlier, later in zip(ticks, ticks[1:])]
    return max(pauses), took[0]


# Random labels, a huge C and a tiny tolerance: the time limit ends each solve.
SOLVE_SECONDS = 0.6


def test_the_interpreter_is_let_go_of_while_a_companion_solve_runs():
    rng = np.random.RandomState(4)
    x = rng.normal(size=(2000, 2))
    y = np.where(rng.normal(size=2000) > 0, 1.0, -1.0)
    lists = x.tolist(), y.tolist()
    options = dict(tol=1e-12, timeLimit=SOLVE_SECONDS)
    # The exported function holds the interpreter throughout.
    held, held_took = longest_pause_of_a_python_loop_while(
        lambda: tandil.solveClassification(lists[0], lists[1], 1e-4, 30.0, **options))
    released, released_took = longest_pause_of_a_python_loop_while(
        lambda: tandil._solveClassification(x, y, 1e-4, 30.0, callback=lambda progress: None,
                                            callbackPeriod=500, **options))
    assert held_took >= SOLVE_SECONDS and released_took >= SOLVE_SECONDS
    assert held > 0.5 * held_took
    assert released < 0.2 * released_took


def test_solves_in_several_threads_at_once_each_give_their_own_bits():
    problems = [data(kind, n=500, d=9, seed=seed) for seed, kind in
                enumerate(["classification", "regression", "classification", "regression"])]
    functions = [tandil._solveClassification, tandil._solveRegression] * 2
    alone = [without_time(function(x, y, 0.02, 0.2, tol=1e-8, threads=2))
             for function, (x, y, _) in zip(functions, problems)]
    together = [None] * len(problems)

    def solve(k):
        x, y, _ = problems[k]
        together[k] = without_time(functions[k](x, y, 0.02, 0.2, tol=1e-8, threads=2))

    threads = [threading.Thread(target=solve, args=(k,)) for k in range(len(problems))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert together == alone


def plain_decision(rows, vectors, coefficients, intercepts, gamma):
    values = []
    for row in rows:
        kernel = [plain_kernel(row, vector, gamma) for vector in vectors]
        line = []
        for column, intercept in zip(coefficients, intercepts):
            total = 0.0
            for coefficient, value in zip(column, kernel):
                if coefficient != 0.0:
                    total = total + coefficient * value
            line.append(total + intercept)
        values.append(line)
    return values


@pytest.mark.parametrize("offset", [0.0, 1e7])
@pytest.mark.parametrize("threads", [1, 3])
def test_decision_values_are_the_solvers_kernel_summed_in_order(offset, threads):
    rng = np.random.RandomState(5)
    vectors = rng.normal(size=(37, 5)) + offset
    rows = np.vstack([vectors[[4, 0]], rng.normal(size=(21, 5)) + offset])
    coefficients = rng.normal(size=(3, 37))
    coefficients[1, ::2] = 0.0
    intercepts = np.array([0.5, -1.0, 0.0])
    out = np.empty((rows.shape[0], 3))
    returned = tandil._decisionValues(rows, vectors, coefficients, intercepts, 0.3, out=out, threads=threads)
    assert returned is None
    want = plain_decision(rows.tolist(), vectors.tolist(), coefficients.tolist(), intercepts.tolist(), 0.3)
    assert out.tolist() == want
    # Lists in, a list of rows out.
    assert tandil._decisionValues(rows.tolist(), vectors.tolist(), coefficients.tolist(), intercepts.tolist(),
                                  0.3) == want


def test_a_training_rows_own_kernel_value_is_the_solvers_even_far_from_the_origin():
    rng = np.random.RandomState(2)
    x = rng.normal(size=(6, 4)) + 1e7
    values = tandil._decisionValues(x, x, np.eye(6), np.zeros(6), 1.0)
    # K(x, x) of the training formula: the norms cancel to a few units of their last place, not to 0.
    assert [values[k][k] for k in range(6)] == [plain_kernel(row, row, 1.0) for row in x.tolist()]
    assert any(values[k][k] != 1.0 for k in range(6))


DECISION_REFUSALS = [
    (lambda x, v, c, b: dict(x=np.ascontiguousarray(x[:, :3])), "ValueError", "features of x against supportVectors: expected 4, got 3"),
    (lambda x, v, c, b: dict(coefficients=np.ascontiguousarray(c[:, :5])), "ValueError", "coefficients per output: expected 6, got 5"),
    (lambda x, v, c, b: dict(intercepts=b[:1]), "ValueError", "intercepts: expected 2, got 1"),
    (lambda x, v, c, b: dict(out=np.empty((9, 3))), "ValueError", "out must be 9 x 2, got 9 x 3"),
    (lambda x, v, c, b: dict(out=np.empty((9, 2), dtype=np.float32)), "ValueError",
     "Cannot convert python object to a writable C-contiguous float64 buffer of 2 dimensions: out"),
    (lambda x, v, c, b: dict(out=memoryview(bytes(144)).cast("d", [9, 2])), "ValueError",
     "Cannot convert python object to a writable C-contiguous float64 buffer of 2 dimensions: out"),
    (lambda x, v, c, b: dict(supportVectors=[[0.0] * 4, [1.0] * 3]), "ValueError",
     "supportVectors must have rows of equal length"),
    (lambda x, v, c, b: dict(threads=-1), "ValueError", "threads must be a positive number, got -1"),
]


@pytest.mark.parametrize("arguments, kind, message", DECISION_REFUSALS, ids=[r[2][:30] for r in DECISION_REFUSALS])
def test_decision_values_refuse_arguments_that_do_not_fit(arguments, kind, message):
    rng = np.random.RandomState(1)
    given = dict(x=rng.normal(size=(9, 4)), supportVectors=rng.normal(size=(6, 4)),
                 coefficients=rng.normal(size=(2, 6)), intercepts=np.zeros(2), gamma=0.5)
    given.update(arguments(given["x"], given["supportVectors"], given["coefficients"], given["intercepts"]))
    with pytest.raises(tandil.PyBridgeException) as failure:
        tandil._decisionValues(**given)
    assert failure_class_name(failure) == "pybridge." + kind
    assert str(failure.value) == PREFIX + message


def test_decision_values_bind_as_the_exported_functions_do():
    with pytest.raises(TypeError, match=r"^_decisionValues\(\) missing 1 required positional argument: gamma$"):
        tandil._decisionValues([[0.0]], [[0.0]], [[1.0]], intercepts=[0.0], out=None)
    with pytest.raises(TypeError, match=r"^Cannot convert python object to float$"):
        tandil._decisionValues([[0.0]], [[0.0]], [[1.0]], [0.0], "wide")
    with pytest.raises(TypeError, match=r"^_solveRegression\(\) takes exactly 19 arguments \(3 given\)$"):
        tandil._solveRegression([[0.0]], [0.0], 1.0)
