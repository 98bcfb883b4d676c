"""Progress during a fit: tqdm bar, module table, sklearn.callback hooks, Ctrl-C."""

import os
import signal
import subprocess
import sys
import textwrap

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("sklearn")

from sklearn.datasets import load_iris, make_classification  # noqa: E402
from sklearn.model_selection import GridSearchCV  # noqa: E402

import tandil_sklearn._progress as progress  # noqa: E402
from tandil_sklearn import TandilClassifier, TandilRegressor  # noqa: E402
from tandil_sklearn._compat import HAS_FIT_CALLBACKS  # noqa: E402
from tandil_sklearn._progress import TASK_UNITS, convergence_fraction  # noqa: E402

# A child process gets this long to show progress and then to react to SIGINT; reaching it
# means the test failed, not that it was slow.
CHILD_TIMEOUT = 120


@pytest.mark.parametrize(
    "violation, expected",
    [
        (2.0, 0.0),  # at the start
        (5.0, 0.0),  # above the start
        (2e-2, 0.5),  # halfway on the log scale from 2 to 2e-4
        (2e-4, 1.0),  # at the target
        (1e-9, 1.0),  # beyond it
        (float("nan"), 0.0),
    ],
)
def test_convergence_fraction(violation, expected):
    assert convergence_fraction(violation, 2.0, 2e-4) == pytest.approx(expected)


class FakeBar(object):
    """Records what the estimator tells tqdm."""

    made = []

    def __init__(self, total, desc, bar_format, **options):
        self.total = total
        self.options = options
        self.n = 0
        self.history = []
        self.postfixes = []
        self.descriptions = [desc]
        # The postfix on screen after each forced redraw.
        self.redraws = []
        self.closed = False
        FakeBar.made.append(self)

    def set_postfix_str(self, text, refresh=True):
        self.postfixes.append(text)

    def set_description_str(self, text, refresh=True):
        self.descriptions.append(text)

    def refresh(self):
        self.redraws.append(self.postfixes[-1] if self.postfixes else None)

    def update(self, units):
        self.n += units
        self.history.append(self.n)

    def close(self):
        self.closed = True


@pytest.fixture
def fake_tqdm(monkeypatch):
    FakeBar.made = []
    monkeypatch.setattr(progress, "tqdm_factory", lambda: FakeBar)
    return FakeBar


@pytest.fixture(scope="module")
def blobs():
    return make_classification(n_samples=400, n_features=8, flip_y=0.1, random_state=0)


@pytest.fixture(scope="module")
def iris():
    return load_iris(return_X_y=True)


@pytest.mark.parametrize("n_classes", [2, 3])
def test_verbose_bar_fills_once_per_solve(fake_tqdm, capfd, n_classes):
    X, y = make_classification(
        n_samples=600, n_informative=4, n_classes=n_classes, flip_y=0.1, random_state=0
    )
    TandilClassifier(tol=1e-6, verbose=1).fit(X, y)
    n_solves = n_classes * (n_classes - 1) // 2
    (bar,) = fake_tqdm.made
    assert bar.total == n_solves * TASK_UNITS
    assert bar.history == sorted(bar.history)  # never moves back
    assert bar.n == bar.total and bar.closed
    assert any("violation" in text and "tol 1.0e-06" in text for text in bar.postfixes)
    assert all("steps/s" in text for text in bar.postfixes)
    if n_classes == 3:
        assert bar.descriptions[1:] == [
            "TandilClassifier pair 1/3: 0 vs 1",
            "TandilClassifier pair 2/3: 0 vs 2",
            "TandilClassifier pair 3/3: 1 vs 2",
        ]
    # verbose=1 leaves standard output alone: no module table.
    assert capfd.readouterr().out == ""


class FakeClock(object):
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


def test_bar_redraws_on_time_while_the_violation_stands_still(fake_tqdm, monkeypatch):
    clock = FakeClock()
    monkeypatch.setattr(progress.time, "monotonic", clock)
    bar = progress.ProgressBar(1, 1e-3, "TandilClassifier")
    bar.begin_task(0, progress_task(start=2.0))
    (drawn,) = fake_tqdm.made
    # A plateau: the violation, and so the percentage, stays put while the steps go on.
    for step in range(100, 1100, 100):
        clock.now += 0.3
        bar.observe(0, dict(steps=step, violation=0.5, time=clock.now))
    assert drawn.redraws, "no redraw while the percentage stood still"
    # Redrawn about every REDRAW_SECONDS of wall time, each time with the current step.
    assert len(drawn.redraws) >= int(3.0 / progress.REDRAW_SECONDS) - 1
    assert drawn.redraws[-1].startswith("step 1,000 (") or drawn.redraws[-1].startswith("step 900 (")
    assert len(set(drawn.redraws)) == len(drawn.redraws)


def progress_task(start):
    from tandil_sklearn._dispatch import SolveTask

    return SolveTask(rows=None, labels=None, weights=None, size=0, start=start, snapshot=None, label=None)


def test_table_rows_never_share_a_line_with_the_bar():
    pytest.importorskip("tqdm")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    script = textwrap.dedent(
        """
        from sklearn.datasets import load_iris
        from tandil_sklearn import TandilClassifier
        TandilClassifier(tol=1e-6, verbose=5).fit(*load_iris(return_X_y=True))
        """
    )
    # Both streams into one pipe, as into one terminal.
    merged = subprocess.run(
        [sys.executable, "-c", script], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        universal_newlines=True, timeout=CHILD_TIMEOUT,
    ).stdout
    lines = merged.split("\n")
    assert any("Starting classification SMO" in line for line in lines), merged
    glued = [line for line in lines if "%|" in line and ("Starting" in line or "violation  " in line
             or line.split("\r")[-1].strip()[:1].isdigit())]
    assert not glued, glued
    # Each row of the table, every 5 steps, comes right after the bar drawn at that step.
    rows = [(number, line) for number, line in enumerate(lines)
            if line.strip()[:1].isdigit() and len(line.split()) == 6]
    periodic = [(number, int(line.split()[0])) for number, line in rows
                if int(line.split()[0]) % 5 == 0]
    assert len(periodic) >= 3, merged
    for number, step in periodic:
        assert "%|" in lines[number - 1] and "step {:,} (".format(step) in lines[number - 1], (
            lines[number - 1], lines[number])


def test_verbose_two_or_more_adds_the_module_table(fake_tqdm, capfd, blobs):
    X, y = blobs
    TandilClassifier(verbose=50).fit(X, y)
    out = capfd.readouterr().out
    assert "Starting classification SMO on dataset" in out
    assert "It took " in out
    (bar,) = fake_tqdm.made
    assert bar.options["file"] is sys.stderr


class Failing(Exception):
    pass


@pytest.mark.parametrize("Estimator", [TandilClassifier, TandilRegressor])
def test_error_in_progress_reaches_caller_as_raised_and_fit_is_undone(
    monkeypatch, blobs, Estimator
):
    class BrokenBar(FakeBar):
        def update(self, units):
            raise Failing("bar broke")

    monkeypatch.setattr(progress, "tqdm_factory", lambda: BrokenBar)
    X, y = blobs
    model = Estimator(tol=1e-9, verbose=1)
    with pytest.raises(Failing, match="bar broke"):
        model.fit(X, y)
    assert not [name for name in vars(model) if name.endswith("_")]


# The child turns SIGINT into KeyboardInterrupt itself: Python does so only
# where SIGINT was not inherited ignored, as it is in a background job's children.
CHILD = textwrap.dedent(
    """
    import signal, sys
    import numpy as np
    import tandil_sklearn._progress as progress
    from tandil_sklearn import TandilClassifier, TandilRegressor
    signal.signal(signal.SIGINT, signal.default_int_handler)

    class AnnouncingBar(object):
        def __init__(self, **options):
            self.announced = False
        def set_postfix_str(self, text, refresh=True):
            pass
        def set_description_str(self, text, refresh=True):
            pass
        def update(self, units):
            if not self.announced:
                print("solving", flush=True)
                self.announced = True
        def close(self):
            pass

    progress.tqdm_factory = lambda: AnnouncingBar
    rng = np.random.RandomState(0)
    X = rng.normal(size=(3000, 20))
    # Labels and targets unrelated to X, a huge C and a tiny tol: a solve of many minutes.
    if sys.argv[1] == "classifier":
        model, y = TandilClassifier(C=1e6, tol=1e-12, verbose=1), rng.randint(0, 2, 3000)
    elif sys.argv[1] == "pairs side by side":
        model, y = TandilClassifier(C=1e6, tol=1e-12, verbose=1, n_jobs=4), rng.randint(0, 4, 3000)
    else:
        model, y = TandilRegressor(C=1e6, epsilon=0.0, tol=1e-12, verbose=1), rng.normal(size=3000)
    try:
        model.fit(X, y)
    except KeyboardInterrupt:
        print("interrupted, fitted attributes:", [n for n in vars(model) if n.endswith("_")])
        sys.exit(0)
    print("fit finished")
    """
)


@pytest.mark.parametrize("kind", ["classifier", "regressor", "pairs side by side"])
def test_sigint_during_a_long_fit_raises_keyboard_interrupt(kind):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, kind],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=env,
        universal_newlines=True,
    )
    try:
        assert child.stdout.readline().strip() == "solving", child.stderr.read()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=CHILD_TIMEOUT)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert "interrupted, fitted attributes: []" in out, (out, err)
    assert child.returncode == 0, err


fit_callbacks = pytest.mark.skipif(
    not HAS_FIT_CALLBACKS, reason="scikit-learn without sklearn.callback"
)


try:  # scikit-learn 1.10 and later take only FitCallback subclasses
    from sklearn.callback import FitCallback as CallbackBase
except ImportError:  # 1.9, or no callback framework
    CallbackBase = object


class RecordingCallback(CallbackBase):
    """A FitCallback that records the hooks it sees; stop_at_leaf asks to stop there."""

    def __init__(self, stop_at_leaf=None):
        self.stop_at_leaf = stop_at_leaf
        self.events = []

    def setup(self, estimator, context):
        self.events.append(("setup", context.task_name, None))

    def on_fit_task_begin(self, estimator, context, *, X=None, y=None, fitted_estimator=None):
        self.events.append(("begin", context.task_name, context))

    def on_fit_task_end(self, estimator, context, *, X=None, y=None, fitted_estimator=None):
        self.events.append(("end", context.task_name, (context, X, fitted_estimator)))
        leaves = sum(1 for event in self.events if event[:2] == ("end", "smo-progress"))
        return self.stop_at_leaf is not None and leaves >= self.stop_at_leaf

    def teardown(self, estimator, context):
        self.events.append(("teardown", context.task_name, None))

    def ended(self, task_name):
        return [event[2] for event in self.events if event[:2] == ("end", task_name)]


try:  # scikit-learn 1.10 and later propagate only callbacks with this mixin
    from sklearn.callback import AutoPropagatedCallbackMixin

    PROPAGATED_BASES = (AutoPropagatedCallbackMixin, RecordingCallback)
except ImportError:
    PROPAGATED_BASES = (RecordingCallback,)


class PropagatedRecordingCallback(*PROPAGATED_BASES):
    def __init__(self):
        RecordingCallback.__init__(self)
        self.max_propagation_depth = None


@fit_callbacks
def test_fit_callback_task_tree_for_a_binary_fit(blobs):
    X, y = blobs
    record = RecordingCallback()
    TandilClassifier(tol=1e-6).set_callbacks(record).fit(X, y)
    names = [event[:2] for event in record.events]
    assert names[:3] == [("setup", "fit"), ("begin", "fit"), ("begin", "smo-progress")]
    assert names[-2:] == [("end", "fit"), ("teardown", "fit")]
    leaves = record.ended("smo-progress")
    assert 0 < len(leaves) <= TASK_UNITS
    assert all(context.parent.task_name == "fit" for context, _, _ in leaves)
    # A leaf the solve passed carries the model as it stood there, ready to predict.
    intermediate = [model for _, X_seen, model in leaves if model is not None]
    assert intermediate and intermediate[0].predict(X[:5]).shape == (5,)
    assert all(X_seen is None or X_seen.shape == X.shape for _, X_seen, _ in leaves)


@fit_callbacks
def test_fit_callback_has_a_subtask_per_class_pair(iris):
    X, y = iris
    record = RecordingCallback()
    TandilClassifier(tol=1e-6).set_callbacks(record).fit(X, y)
    pairs = record.ended("class-pair")
    assert len(pairs) == 3
    parents = {id(context.parent) for context, _, _ in record.ended("smo-progress")}
    assert parents == {id(context) for context, _, _ in pairs}


@fit_callbacks
@pytest.mark.parametrize("Estimator", [TandilClassifier, TandilRegressor])
def test_fit_callback_can_stop_the_solve(blobs, Estimator):
    X, y = blobs
    full = Estimator(tol=1e-8).fit(X, y)
    stopped = Estimator(tol=1e-8).set_callbacks(RecordingCallback(stop_at_leaf=1)).fit(X, y)
    assert np.sum(stopped.n_iter_) < np.sum(full.n_iter_)
    assert stopped.predict(X).shape == (X.shape[0],)


@fit_callbacks
def test_fit_callbacks_propagate_through_grid_search(blobs):
    X, y = blobs
    record = PropagatedRecordingCallback()
    search = GridSearchCV(TandilClassifier(), {"C": [1.0, 10.0]}, cv=2)
    search.set_callbacks(record).fit(X, y)
    ours = [ctx for ctx, _, _ in record.ended("smo-progress")]
    assert ours and all(context.estimator_name == "TandilClassifier" for context in ours)
    # Four cross-validation fits and the refit, each with its own root task under the search.
    roots = {id(context.parent) for context in ours}
    assert len(roots) == 5


@fit_callbacks
def test_sklearn_progress_bar_completes_inside_grid_search(capsys, blobs):
    pytest.importorskip("rich")
    from sklearn.callback import ProgressBar

    X, y = blobs
    search = GridSearchCV(TandilClassifier(), {"C": [1.0, 10.0]}, cv=2)
    search.set_callbacks(ProgressBar(max_propagation_depth=None)).fit(X, y)
    out = capsys.readouterr().out
    assert "GridSearchCV - fit" in out
    assert "TandilClassifier - fit" in out
    assert "100%" in out
