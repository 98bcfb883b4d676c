# Signals during a solve: Ctrl-C stops it with KeyboardInterrupt, a handler's own exception passes through unchanged.
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

pytestmark = pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs POSIX signals and interval timers")

# Random labels over random points make the solver work for tens of seconds;
# the time limit bounds a run that the signal failed to stop. The child turns
# SIGINT into KeyboardInterrupt itself: Python does so only where SIGINT was
# not inherited ignored, as it is in the children of a background job.
LONG_SOLVE = textwrap.dedent(
    """
    import random, signal, sys
    import tandil
    signal.signal(signal.SIGINT, signal.default_int_handler)
    rng = random.Random(1)
    x = [[rng.random(), rng.random()] for _ in range(1000)]
    y = [1.0 if rng.random() < 0.5 else -1.0 for _ in range(1000)]
    def long_solve(function):
        return function(x, y, 1e-3, 30.0, tol=1e-12, timeLimit=10.0)
    """
)

# Generous: the loop asks every 50 ms of CPU time; this checks the
# behaviour, not its speed.
INTERRUPT_BOUND_SECONDS = 2.0
SIGNAL_DELAY_SECONDS = 0.5


def child(script):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.Popen([sys.executable, "-c", LONG_SOLVE + textwrap.dedent(script)], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)


# The companion's entries let go of the interpreter while they solve and take
# it back for the signal check: Ctrl-C and handlers behave the same there.
ENTRIES = ["solveClassification", "solveRegression", "_solveClassification", "_solveRegression"]


@pytest.mark.parametrize("function", ENTRIES)
def test_sigint_ends_a_long_solve_with_keyboard_interrupt(function):
    process = child(
        """
        print("solving", flush=True)
        try:
            long_solve(tandil.%s)
            print("finished")
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        """ % function
    )
    assert process.stdout.readline().strip() == "solving"
    time.sleep(SIGNAL_DELAY_SECONDS)
    process.send_signal(signal.SIGINT)
    sent = time.time()
    output, errors = process.communicate()
    ended_after = time.time() - sent
    assert (output.strip(), process.returncode) == ("KeyboardInterrupt", 0), errors
    assert ended_after < INTERRUPT_BOUND_SECONDS


def test_a_handler_that_does_not_raise_lets_the_solve_finish_unchanged():
    process = child(
        """
        import signal
        calls = []
        signal.signal(signal.SIGALRM, lambda number, frame: calls.append(number))
        def solve():
            result = tandil.solveRegression(x[:300], y[:300], 1e-2, 30.0, epsilon=1e-6, tol=1e-9)
            del result["time"]
            return result
        quiet = solve()
        signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
        interrupted = solve()
        signal.setitimer(signal.ITIMER_REAL, 0)
        # Alarms that arrive while no handler runs count once, so several
        # handler runs show that they ran during the solve, not after it.
        print(interrupted == quiet, len(calls) >= 3)
        """
    )
    output, errors = process.communicate()
    assert (output.strip(), process.returncode) == ("True True", 0), errors


@pytest.mark.parametrize("function", ENTRIES)
def test_a_handler_that_raises_ends_the_call_with_that_exception_object(function):
    process = child(
        """
        import signal
        class Stop(Exception):
            pass
        stop = Stop("from the handler")
        def handler(number, frame):
            raise stop
        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        try:
            long_solve(tandil.%s)
            print("finished")
        except Stop as error:
            print(error is stop, isinstance(error, tandil.PyBridgeException), error.__traceback__ is not None)
        """ % function
    )
    output, errors = process.communicate()
    assert (output.strip(), process.returncode) == ("True False True", 0), errors


def test_solves_in_other_threads_ignore_signals_and_finish():
    process = child(
        """
        import signal, threading
        calls = []
        signal.signal(signal.SIGALRM, lambda number, frame: calls.append(number))
        results = []
        worker = threading.Thread(target=lambda: results.append(
            tandil.solveClassification(x[:300], y[:300], 1e-2, 30.0, tol=1e-9)))
        signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
        worker.start()
        worker.join()
        signal.setitimer(signal.ITIMER_REAL, 0)
        print(len(results), results[0]["steps"] > 1)
        """
    )
    output, errors = process.communicate()
    assert (output.strip(), process.returncode) == ("1 True", 0), errors
