# The module across interpreters: first imported in a subinterpreter that ends, and initialised twice in one process.
import os
import subprocess
import sys
import textwrap

import pytest

import tandil

try:
    import _interpreters as low_level_interpreters
except ImportError:
    try:
        import _xxsubinterpreters as low_level_interpreters
    except ImportError:
        low_level_interpreters = None

# Runs the script in a fresh process, so that tandil is first imported where
# the script says; returns its output lines.
PRELUDE = textwrap.dedent(
    """
    import sys
    X = [[0.0, 0.1], [0.2, 0.0], [1.0, 1.1], [1.2, 0.9]]
    Y = [1.0, 1.0, -1.0, -1.0]
    try:
        import _interpreters as low
        def create_shared():
            return low.create("legacy")
        def create_isolated():
            return low.create("isolated")
        def run(interpreter, code):
            failure = low.run_string(interpreter, code)
            if failure is not None:
                raise RuntimeError(failure.formatted)
    except ImportError:
        try:
            import _xxsubinterpreters as low
        except ImportError:
            low = None
        def create_shared():
            try:
                return low.create(isolated=False)
            except TypeError:
                return low.create()
        def create_isolated():
            return low.create(isolated=True)
        def run(interpreter, code):
            low.run_string(interpreter, code)
    """
)


def run_child(script):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    process = subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(script)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    output, errors = process.communicate()
    assert process.returncode == 0, errors
    return output.split()


needs_subinterpreters = pytest.mark.skipif(low_level_interpreters is None, reason="no subinterpreter API")


@needs_subinterpreters
def test_calls_work_after_the_first_importing_subinterpreter_has_ended():
    lines = run_child(
        """
        interpreter = create_shared()
        run(interpreter, "import tandil; tandil.solveClassification(%r, %r, 1.0, 0.5, w=None)" % (X, Y))
        low.destroy(interpreter)
        import tandil
        plain = tandil.solveClassification(X, Y, 1.0, 0.5)
        print(tandil.solveClassification(X, Y, 1.0, 0.5, w=None)["a"] == plain["a"])
        print(tandil.solveRegression(X, Y, 1.0, 0.5, w=None)["steps"] >= 1)
        print(tandil.solveClassification(X, Y, 1.0, 0.5, w=[2.0] * 4)["a"] != plain["a"])
        try:
            tandil.solveClassification(X, Y, 1.0, 0.5, cacheSize=-1)
        except tandil.PyBridgeException as error:
            print(type(error).__name__)
        """
    )
    assert lines == ["True", "True", "True", "RangeDefect"]


@needs_subinterpreters
@pytest.mark.skipif(sys.version_info < (3, 12), reason="isolated subinterpreters came with 3.12")
def test_isolated_subinterpreters_refuse_the_module_clearly():
    lines = run_child(
        """
        interpreter = create_isolated()
        try:
            run(interpreter, "import tandil")
            print("imported")
        except Exception as error:
            print("does not support loading in subinterpreters" in str(error))
        """
    )
    assert lines == ["True"]


def test_a_second_initialisation_leaves_the_first_module_its_exception_class():
    lines = run_child(
        """
        import ctypes
        import tandil
        library = ctypes.PyDLL(tandil.__file__)
        library.PyInit_tandil.restype = ctypes.py_object
        second = library.PyInit_tandil()
        print(second.PyBridgeException is not tandil.PyBridgeException)
        for module, other in [(tandil, second), (second, tandil)]:
            for function in (module.solveClassification, module.solveRegression):
                try:
                    function(X, Y, 1.0, 0.5, cacheSize=-1)
                except Exception as error:
                    print(isinstance(error, module.PyBridgeException), isinstance(error, other.PyBridgeException))
        print(second.solveClassification(X, Y, 1.0, 0.5) == tandil.solveClassification(X, Y, 1.0, 0.5) or "differ")
        """
    )
    assert lines[0] == "True"
    assert lines[1:9] == ["True", "False"] * 4
