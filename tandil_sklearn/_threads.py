"""Threads of a fit or a prediction, passed to each call: never through the process environment."""

import os

# The module's own variable, read here (never written) when nothing else says how many threads.
THREADS_VARIABLE = "TANDIL_NUM_THREADS"
# Its values that mean every CPU the process may use.
EVERY_CPU = ("0", "auto")


def available_cpus():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not Linux
        return os.cpu_count() or 1


def configured_jobs():
    """n_jobs of joblib's active configuration (parallel_config, parallel_backend), or None where it
    sets none (or joblib is missing)."""
    try:
        from joblib.parallel import get_active_backend
    except ImportError:
        return None
    return get_active_backend()[1]


def environment_threads():
    """TANDIL_NUM_THREADS as the module reads it: 0 or auto every CPU, a positive integer itself, and
    anything else (unset included) one thread."""
    setting = os.environ.get(THREADS_VARIABLE, "").strip()
    if setting.lower() in EVERY_CPU:
        return available_cpus()
    if setting.isdigit():
        return max(1, min(int(setting), available_cpus()))
    return 1


def thread_count(n_jobs):
    """Threads for an estimator's n_jobs, scikit-learn's way: a positive count itself (at most the CPUs
    this process may use), -1 every CPU, -2 all but one and so on. None follows joblib's active
    configuration, then TANDIL_NUM_THREADS, else one thread, so that a search that runs fits side by side
    does not multiply them unasked."""
    if n_jobs is None:
        n_jobs = configured_jobs()
    if n_jobs is None:
        return environment_threads()
    n_jobs = int(n_jobs)
    if n_jobs < 0:
        return max(1, available_cpus() + 1 + n_jobs)
    return max(1, min(n_jobs, available_cpus()))


def pair_plan(sizes, threads):
    """How the solves of a fit (sizes: their samples) share `threads`: how many run at once, and each
    solve's own threads.

    Solves side by side first: each is a sequence of steps, and solves that run apart share nothing, so
    many small class pairs run one per thread. Threads left over when there are fewer solves than
    threads go to the rows of the largest solves, which split them best: one large solve gets them all.
    """
    at_once = max(1, min(len(sizes), threads))
    own = [threads // at_once] * len(sizes)
    largest_first = sorted(range(len(sizes)), key=lambda k: -sizes[k])
    for k in largest_first[:threads - at_once * (threads // at_once)]:
        own[k] += 1
    return at_once, own
