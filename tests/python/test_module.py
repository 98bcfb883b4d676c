# The module as the interpreter sees it: attributes, what importing changes, what the library exports and needs.
import os
import re
import shutil
import subprocess
import sys
import sysconfig

import pytest

import tandil

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARY = os.path.abspath(tandil.__file__)


def test_module_attributes():
    assert tandil.__doc__ == ""
    assert tandil.solveClassification.__doc__ is None
    assert tandil.solveRegression.__doc__ is None
    assert issubclass(tandil.PyBridgeException, Exception)
    assert tandil.PyBridgeException.__module__ == "pybridge"


def test_import_leaves_sys_argv_as_it_was():
    code = "import sys; before = list(sys.argv); import tandil; assert sys.argv == before, sys.argv; print('ok')"
    output = subprocess.check_output([sys.executable, "-c", code, "first", "second"],
                                     env=dict(os.environ, PYTHONPATH=os.path.dirname(LIBRARY)))
    assert output.decode().strip() == "ok"


def tool_output(*command):
    if shutil.which(command[0]) is None:
        pytest.skip(command[0] + " is not installed")
    return subprocess.check_output(list(command)).decode()


def test_exports_only_the_two_entry_points():
    symbols = [line.split()[-1] for line in tool_output("nm", "-D", "--defined-only", LIBRARY).splitlines()]
    assert sorted(symbols) == ["PyInit_tandil", "inittandil"]


def test_needs_only_the_c_library_and_the_loader():
    needed = [line.split("[")[1].rstrip("]")
              for line in tool_output("readelf", "-d", LIBRARY).splitlines() if "(NEEDED)" in line]
    assert set(needed) <= set(["libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "libdl.so.2"])


SCRIPT = (
    "import sys\n"
    "result = tandil.solveClassification([[0.0], [1.0]], [1.0, -1.0], 1.0, 0.5)\n"
    "assert list(result) == ['a', 'b', 'c', 'steps', 'time', 'violation', 'gap', 'value']\n"
    "assert sys.argv == [''], sys.argv\n"
    "try:\n"
    "    tandil.solveRegression([[0.0]], [0.0], 1.0, 0.5, cacheSize=-1)\n"
    "except tandil.PyBridgeException as error:\n"
    "    print(type(error).__name__)\n"
    "print('%d.%d' % sys.version_info[:2])\n"
    "sys.stdout.flush()\n"
)


@pytest.fixture(scope="module")
def embedding_host(tmp_path_factory):
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip("no C compiler")
    program = str(tmp_path_factory.mktemp("host") / "embedding_host")
    subprocess.check_call([compiler, "-o", program, os.path.join(HERE, "embedding_host.c"), "-ldl"])
    return program


def own_libpython():
    library = os.path.join(sysconfig.get_config_var("LIBDIR") or "", sysconfig.get_config_var("INSTSONAME") or "")
    if not os.path.isfile(library):
        pytest.skip("this interpreter has no shared libpython")
    return library


def test_starts_an_interpreter_loaded_but_not_running(embedding_host):
    # No Python frame exists in this process: tandil installs one where the
    # interpreter keeps it in the thread state, and sets up sys.argv itself.
    completed = subprocess.run([embedding_host, LIBRARY, str(sys.version_info[0]), SCRIPT, own_libpython()],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    assert completed.returncode == 0, completed.stderr.decode()
    assert completed.stdout.decode().split() == ["RangeDefect", "%d.%d" % sys.version_info[:2]]


def any_python3_library_by_name(libdir):
    names = ["libpython%s%s" % (version, suffix)
             for version in ["3.11", "3.10", "3.9", "3.8", "3.7", "3.6", "3.5", "3"]
             for suffix in [".so", "m.so", ".so.1", "m.so.1"]]
    known = subprocess.check_output(["ldconfig", "-p"]).decode() if shutil.which("ldconfig") else ""
    return any(os.path.exists(os.path.join(libdir, name)) or re.search(r"\s%s\s" % re.escape(name), known) for name in names)


def test_finds_a_python_library_by_name(embedding_host):
    libdir = sysconfig.get_config_var("LIBDIR") or ""
    env = dict(os.environ, LD_LIBRARY_PATH=libdir)
    env.pop("PYTHONHOME", None)
    env.pop("PYTHONPATH", None)
    completed = subprocess.run([embedding_host, LIBRARY, "3", SCRIPT], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if completed.returncode == 3 and not any_python3_library_by_name(libdir):
        pytest.skip("no Python 3 library among the names tandil tries")
    assert completed.returncode == 0, completed.stderr.decode()
    assert completed.stdout.decode().split()[0] == "RangeDefect"


@pytest.mark.parametrize("version, message", [
    (None, "Could not determine Python version"),
    ("garbage", "Could not determine Python version: garbage"),
    ("3.11.4 (main)", "Symbol not loaded: _Py_BuildValue_SizeT"),
])
def test_a_failed_load_fails_the_import_with_its_message(tmp_path, version, message):
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip("no C compiler")
    program = str(tmp_path / "fake_interpreter")
    defines = [] if version is None else ['-DFAKE_VERSION="%s"' % version]
    subprocess.check_call([compiler, "-rdynamic", "-o", program] + defines +
                          [os.path.join(HERE, "fake_interpreter.c"), "-ldl"])
    output = subprocess.check_output([program, LIBRARY], timeout=60).decode().splitlines()
    assert output == ["ImportError: " + message, "module: none, errors set: 1"]
