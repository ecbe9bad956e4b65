"""A forked child runs kernels on workers of its own: the parent's worker
threads do not exist there. Each case runs in a fresh interpreter, and the
child is waited for with a timeout, so a child that hangs fails the test."""

import subprocess
import textwrap

import pytest

from conftest import HERE, run_python

PRELUDE = f"""
import os, sys, time
sys.path.insert(0, {HERE!r})
import numpy as np
import liborvane
from liborvane import status
from tensors import ArrayTensor

def scaled(factor):
    device = liborvane.get_runtime("cpu").get_device(0)
    library = device.load_library(os.environ["ORVANE_PY_TEST_KERNELS"])
    schedule = device.create_schedule()
    buf = device.create_buffer(ArrayTensor(np.ones(64, np.float32)))
    command = schedule.create_command(library.get_kernel("scale"), [buf, factor, 64])
    command.finalize([16], [4])
    assert schedule.run() == status.Success
    out = ArrayTensor(np.zeros(64, np.float32))
    assert buf.copy(out) == status.Success
    return out.array.tolist()

def child_body():
    code = 0 if scaled(3.0) == [3.0] * 64 and scaled(5.0) == [5.0] * 64 else 3
    sys.stdout.flush()
    return code

def wait_for(pid, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status_word = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status_word)
        time.sleep(0.01)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return "hung"
"""

CHILDREN = {
    # multiprocessing's fork start method; its child leaves through os._exit.
    "multiprocessing": """
    import multiprocessing
    def target():
        sys.exit(child_body())
    process = multiprocessing.get_context("fork").Process(target=target)
    process.start()
    process.join(60)
    if process.is_alive():
        process.kill()
        process.join()
        code = "hung"
    else:
        code = process.exitcode
    """,
    # A bare fork whose child ends the interpreter normally, so the
    # plugin's runtime is destroyed in the child as well.
    "os.fork": """
    pid = os.fork()
    if pid == 0:
        sys.exit(child_body())
    code = wait_for(pid)
    """,
}


@pytest.mark.parametrize("parent_ran_first", [True, False])
@pytest.mark.parametrize("how", sorted(CHILDREN))
def test_a_forked_child_runs_kernels_and_exits(how, parent_ran_first):
    code = PRELUDE + textwrap.dedent(f"""
    import warnings
    warnings.simplefilter("ignore", DeprecationWarning)  # fork of a process with threads
    liborvane.get_runtime("cpu")
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        # The sanitizer's allocator is not fork-safe: a fork while a new
        # worker allocates leaves its lock taken in the child.
        time.sleep(0.5)
    if {parent_ran_first!r}:
        assert scaled(2.0) == [2.0] * 64
    """) + textwrap.dedent(CHILDREN[how]) + textwrap.dedent("""
    assert code == 0, f"child: {code}"
    assert scaled(7.0) == [7.0] * 64, "the parent's workers still run"
    print("case done")
    """)
    try:
        result = run_python(code, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("no answer within 120 s")
    assert result.returncode == 0 and "case done" in result.stdout, \
        f"exit {result.returncode}\n{result.stdout}{result.stderr}"
