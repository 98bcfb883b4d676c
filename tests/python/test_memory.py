# After a large call the process's resident memory is back near where it was before the call.
import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc/self/statm")

# Shrinking every 100 steps makes kernel rows of many lengths, which leave
# the C library's heap fragmented and large once they are freed.
SCRIPT = textwrap.dedent(
    """
    import os, random
    import tandil
    def resident_megabytes():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2.0 ** 20
    rng = random.Random(3)
    x = [[rng.random(), rng.random()] for _ in range(%(rows)d)]
    y = [1.0 if rng.random() < 0.5 else -1.0 for _ in range(%(rows)d)]
    before = resident_megabytes()
    tandil.%(function)s(x, y, 1e-3, 10.0, maxSteps=%(steps)d, shrinkingPeriod=100)
    print(before, resident_megabytes())
    """
)

ALLOWED_GROWTH_FACTOR = 1.1
ALLOWED_GROWTH_MEGABYTES = 20.0


@pytest.mark.parametrize("function, rows, steps", [("solveRegression", 30000, 1500),
                                                   ("solveClassification", 30000, 3000)])
def test_resident_memory_returns_after_a_large_call(function, rows, steps):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    script = SCRIPT % {"function": function, "rows": rows, "steps": steps}
    output = subprocess.check_output([sys.executable, "-c", script], env=env, universal_newlines=True)
    before, after = [float(value) for value in output.split()]
    assert after <= before * ALLOWED_GROWTH_FACTOR + ALLOWED_GROWTH_MEGABYTES, (before, after)


# While solving, the module holds the training rows once: the growth seen by the first progress call is
# the kernel's rows (plus at most the few megabytes of converted rows not yet handed back), not two or
# three copies of them.
ROWS_ONCE_SCRIPT = textwrap.dedent(
    """
    import os, random
    import tandil
    def resident_megabytes():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2.0 ** 20
    rng = random.Random(5)
    x = [[rng.random() for _ in range(%(width)d)] for _ in range(%(rows)d)]
    y = [1.0 if k %% 2 else -1.0 for k in range(%(rows)d)]
    seen = []
    def record(progress):
        seen.append(resident_megabytes())
        return True
    before = resident_megabytes()
    tandil.solveClassification(x, y, 1.0, 0.01, cacheSize=2, callback=record, callbackPeriod=1)
    print(before, seen[0])
    """
)

ROWS_ONCE_SHAPE = (8000, 500)
ROWS_ONCE_ALLOWED_FACTOR = 1.4
ROWS_ONCE_ALLOWED_MEGABYTES = 4.0


def test_a_solve_holds_the_rows_once():
    rows, width = ROWS_ONCE_SHAPE
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    script = ROWS_ONCE_SCRIPT % {"rows": rows, "width": width}
    output = subprocess.check_output([sys.executable, "-c", script], env=env, universal_newlines=True)
    before, during = [float(value) for value in output.split()[-2:]]
    rows_megabytes = rows * width * 8 / 2.0 ** 20
    assert during - before <= rows_megabytes * ROWS_ONCE_ALLOWED_FACTOR + ROWS_ONCE_ALLOWED_MEGABYTES, (before, during)
