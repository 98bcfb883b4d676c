# TANDIL_NUM_THREADS: the same results at every setting, workers only while a call runs, none with one thread, never more than the CPUs.
import os
import random
import time

import pytest

import tandil
from conftest import without_time

VARIABLE = "TANDIL_NUM_THREADS"
# Rows of this many samples and features are split over two workers or more.
SAMPLES = 1100
FEATURES = 32
STEPS = 400


def listed_tasks():
    return len(os.listdir("/proc/self/task"))


def task_count():
    """The thread count once it has held still for a while: a joined thread
    can stay listed for a moment after its join returns."""
    count = listed_tasks()
    steady = 0
    for _ in range(2000):
        if steady == 20:
            break
        time.sleep(0.001)
        following = listed_tasks()
        steady = steady + 1 if following == count else 0
        count = following
    return count


def workers_for(threads):
    """The workers a call asking for this many threads starts: one thread
    fewer, the calling thread included, and never more than the CPUs the
    process may run on."""
    return min(threads, len(os.sched_getaffinity(0))) - 1


def problem(kind):
    generator = random.Random(7)
    x = [[generator.uniform(-1.0, 1.0) for _ in range(FEATURES)] for _ in range(SAMPLES)]
    if kind == "solveClassification":
        y = [1.0 if row[0] + generator.gauss(0.0, 0.3) > 0.0 else -1.0 for row in x]
    else:
        y = [row[0] * row[1] + generator.gauss(0.0, 0.1) for row in x]
    return getattr(tandil, kind), x, y


@pytest.fixture(scope="module", params=["solveClassification", "solveRegression"])
def large(request):
    function, x, y = problem(request.param)
    return function, x, y


def run(function, x, y, **options):
    # Shrinking and restoring bring rows of every kind: misses, pairs, revived rows.
    return function(x, y, 0.01, 0.05, maxSteps=STEPS, shrinkingPeriod=50, cacheSize=300, **options)


@pytest.fixture
def setting(monkeypatch):
    def put(value):
        if value is None:
            monkeypatch.delenv(VARIABLE, raising=False)
        else:
            monkeypatch.setenv(VARIABLE, value)
    return put


@pytest.mark.parametrize("value", ["1", "4", "3", "auto", "0", "garbage", "", "-4"])
def test_every_setting_gives_the_same_dictionary(large, setting, value):
    function, x, y = large
    setting(None)
    want = run(function, x, y)
    setting(value)
    got = run(function, x, y)
    assert without_time(got) == without_time(want)
    assert got["steps"] == STEPS


@pytest.mark.parametrize("value,threads", [(None, 1), ("1", 1), ("garbage", 1), ("4", 4), ("2", 2), ("99999", 99999)])
def test_workers_exist_only_while_the_call_runs(large, setting, value, threads):
    function, x, y = large
    extra = workers_for(threads)
    setting(value)
    before = task_count()
    during = []

    def count(progress):
        during.append(task_count())
        return False

    run(function, x, y, callback=count, callbackPeriod=100)
    assert during and all(tasks == before + extra for tasks in during)
    assert task_count() == before


def test_the_setting_is_read_by_every_call(large, setting):
    function, x, y = large
    seen = []

    def count(progress):
        seen.append(task_count())
        return True

    before = task_count()
    setting("3")
    run(function, x, y, callback=count)
    setting("1")
    run(function, x, y, callback=count)
    assert seen == [before + workers_for(3), before]


def test_a_call_that_splits_nothing_starts_no_thread(setting):
    setting("4")
    seen = []

    def count(progress):
        seen.append(task_count())
        return False

    before = task_count()
    tandil.solveClassification([[0.0, 0.1], [1.0, 0.9]], [1.0, -1.0], 1.0, 0.5, callback=count)
    assert seen and all(tasks == before for tasks in seen)



def test_a_child_forked_during_a_solve_finishes_it_alone(large, setting):
    """A child forked from the callback of a threaded solve never touches
    the parent's threads: it finishes the solve on its own thread, with the
    result the parent gets."""
    import warnings
    function, x, y = large
    setting("4")
    read_end, write_end = os.pipe()
    forked = []

    def fork_once(progress):
        if progress["steps"] == 100 and not forked:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # fork with threads running: the point of the test
                forked.append(os.fork())
        return False

    result = None
    try:
        result = run(function, x, y, callback=fork_once, callbackPeriod=50)
    finally:
        if forked and forked[0] == 0:  # the child never returns to the test runner
            if result is not None:
                os.write(write_end, repr(without_time(result)).encode())
            os._exit(0 if result is not None else 1)
    os.close(write_end)
    _, status = os.waitpid(forked[0], 0)
    with os.fdopen(read_end) as pipe:
        child = pipe.read()
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
    assert child == repr(without_time(result))
