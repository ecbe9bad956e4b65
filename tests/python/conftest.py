import os
import subprocess
import sys
import textwrap

import pytest

import liborvane

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


@pytest.fixture
def cpu():
    runtime = liborvane.get_runtime("cpu")
    assert runtime, "the CPU runtime must be on ORVANE_RUNTIME_PATH"
    return runtime


@pytest.fixture
def device(cpu):
    dev = cpu.get_device(0)
    assert dev
    return dev


@pytest.fixture
def kernels_path():
    path = os.environ.get("ORVANE_PY_TEST_KERNELS")
    assert path and os.path.exists(path), "ORVANE_PY_TEST_KERNELS must name the test kernel library"
    return path


@pytest.fixture
def library(device, kernels_path):
    return device.load_library(kernels_path)


@pytest.fixture
def schedule(device):
    sched = device.create_schedule()
    assert sched
    return sched


def run_python(code, env=None, timeout=120):
    """Runs `code` in a fresh interpreter (for what the System or a release
    fixes for a whole process); returns the completed process."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=full_env,
                          capture_output=True, text=True, timeout=timeout)


def check_python(code, env=None):
    result = run_python(code, env)
    assert result.returncode == 0, result.stdout + result.stderr
    return result




class Recorder:
    """Reads the lines the recording plugin wrote since the last mark."""

    def __init__(self, path):
        self.path = path
        self.mark()

    def _size(self):
        return os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def mark(self):
        self.offset = self._size()

    def lines(self, prefix=""):
        if not os.path.exists(self.path):
            return []
        with open(self.path) as log:
            log.seek(self.offset)
            found = [line.rstrip("\n") for line in log]
        self.mark()
        return [line for line in found if line.startswith(prefix)]


@pytest.fixture
def rec_device():
    runtime = liborvane.get_runtime("rec")
    assert runtime, "the recording plugin must be on ORVANE_RUNTIME_PATH"
    dev = runtime.get_device(0)
    assert dev
    return dev


@pytest.fixture
def recorder(rec_device):
    path = os.environ.get("ORVANE_REC_LOG")
    assert path, "ORVANE_REC_LOG must name the recording plugin's log"
    return Recorder(path)
