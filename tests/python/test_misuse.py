"""Misuse from Python ends in an exception or a status, never in a crash, a
hang or a kernel reading freed memory. Each case runs in a fresh interpreter
with a timeout, so a crash or a hang fails only its own row."""

import re
import subprocess
import sys
import textwrap

import pytest

from conftest import HERE, run_python

PRELUDE = f"""
import gc, sys, weakref
sys.path.insert(0, {HERE!r})
import os
import numpy as np
import liborvane
from liborvane import data_type, status
from tensors import ArrayTensor, Device

cpu = liborvane.get_runtime("cpu")
dev = cpu.get_device(0)
lib = dev.load_library(os.environ["ORVANE_PY_TEST_KERNELS"])
sched = dev.create_schedule()
ON_CPU = Device("cpu", 0)

def raises(error, call, text=""):
    try:
        call()
    except error as e:
        assert text in str(e), (text, str(e))
        return
    raise AssertionError(f"no {{error.__name__}} from the call")

def read(buf, count, dtype=np.float32):
    out = ArrayTensor(np.zeros(count, dtype))
    assert buf.copy(out) == status.Success
    return out.array.tolist()
"""


def run_case(code, setup="", timeout=30):
    try:
        result = run_python(PRELUDE + setup + textwrap.dedent(code) + "\nprint('case done')\n", timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(f"no answer within {timeout} s")
    assert result.returncode == 0 and "case done" in result.stdout, \
        f"exit {result.returncode}\n{result.stdout}{result.stderr}"


CLASSES = ["Info", "Layout", "Buffer", "Buffers", "Kernel", "Kernels", "Library", "Stream", "Event", "Command",
           "Commands", "Schedule", "Librarys", "Schedules", "Streams", "Events", "Device", "Devices", "Runtime",
           "Runtimes", "Infos", "iterator"]


@pytest.mark.parametrize("name", CLASSES)
def test_no_class_can_be_instantiated_from_python(name):
    run_case(f"""
    if {name!r} == "iterator":
        cls = type(iter(liborvane.get_runtimes()))
    else:
        cls = getattr(liborvane, {name!r})
    raises(TypeError, lambda: cls.__new__(cls), "No constructor defined")
    raises(TypeError, lambda: object.__new__(cls))
    class Derived(cls):
        pass
    raises(TypeError, lambda: Derived())
    raises(TypeError, lambda: Derived.__new__(Derived))
    # what the module hands out still works
    assert dev.get_property_str("Name") and len(cpu.get_devices()) >= 1
    assert [d for d in iter(cpu.get_devices())][0]
    """)


# An object 32 bytes long that claims a 1 GiB shape.
LIAR = """
class Liar:
    def __init__(self, nbytes, device=None):
        self.mem = np.zeros(8, np.float32)
        self.shape = (1 << 28,)
        self.dtype = np.float32
        self.nbytes = nbytes
        if device is not None:
            self.device = device
    def data_ptr(self):
        return self.mem.ctypes.data
"""


@pytest.mark.parametrize("nbytes, error", [("32.0", "TypeError"), ('"32"', "TypeError"), ("-1", "ValueError"),
                                           ("True", "TypeError"), ("2**64", "OverflowError")])
@pytest.mark.parametrize("make", ["dev.create_buffer(obj)", "dev.create_buffer(Liar(nb, ON_CPU))",
                                  "liborvane.create_buffer(obj)", "sched.create_command(k, [obj])"])
def test_nbytes_that_is_no_size_is_refused(nbytes, error, make):
    run_case(setup=LIAR, code=f"""
    nb = {nbytes}
    obj = Liar(nb)
    k = lib.get_kernel("scale")
    raises({error}, lambda: {make}, "nbytes")
    """)


@pytest.mark.parametrize("case", [
    "Liar(32)",                       # too small for its shape
    "ArrayTensor(np.zeros(4, np.float32), shape=(-4,))",
    "ArrayTensor(np.zeros(4, np.float32), shape=(4.0,))",
    "ArrayTensor(np.zeros(4, np.float32), shape=4)",
    "ArrayTensor(np.zeros(4, np.float32), device=Device('cpu', 2**40))",
])
def test_tensor_descriptions_that_cannot_be_right(case):
    run_case(setup=LIAR, code=f"""
    for make in (dev.create_buffer, liborvane.create_buffer):
        try:
            make({case})
        except (TypeError, ValueError, OverflowError) as e:
            assert str(e)
        else:
            raise AssertionError("accepted")
    """)


def test_device_less_tensor_in_create_command_names_its_position():
    run_case("""
    a = np.arange(16, dtype=np.float32)
    out = dev.create_buffer(shape=[16], settings=1)
    k = lib.get_kernel("vec_add")
    raises(RuntimeError, lambda: sched.create_command(k, [out, ArrayTensor(a), out, 16]),
           "argument 1 could not be set: ")
    raises(RuntimeError, lambda: sched.create_command(k, [out, out, object()]), "argument 2 could not be set: InvalidArgValue")
    assert sched.run() == status.Success  # the refused command never runs
    """)


def test_wrapped_memory_outlives_the_caller_until_release():
    run_case("""
    a = np.arange(16, dtype=np.float32)
    alive = weakref.ref(a)
    buf = dev.create_buffer(ArrayTensor(a, device=ON_CPU))
    del a
    gc.collect()
    assert alive() is not None
    assert read(buf, 16) == list(range(16))
    buf.release()
    gc.collect()
    assert alive() is None
    """)


def test_inline_arrays_of_a_command_are_kept_while_it_can_run():
    run_case("""
    k = lib.get_kernel("vec_add")
    a, b = np.arange(16, dtype=np.float32), np.full(16, 10, np.float32)
    refs = [weakref.ref(a), weakref.ref(b)]
    out = dev.create_buffer(shape=[16], settings=1)
    c = sched.create_command(k, [ArrayTensor(a, device=ON_CPU), ArrayTensor(b, device=ON_CPU), out, 16])
    del a, b
    gc.collect()
    assert c.finalize([16]) == status.Success
    assert sched.run() == status.Success
    assert read(out, 16) == [i + 10.0 for i in range(16)]
    assert all(r() is not None for r in refs)
    dev.release()  # the device takes its buffers along
    gc.collect()
    assert all(r() is None for r in refs)
    """)


def test_objects_are_let_go_when_the_runtime_is_released():
    run_case("""
    a = np.arange(4, dtype=np.float32)
    alive = weakref.ref(a)
    dev.create_buffer(ArrayTensor(a, device=ON_CPU))
    del a
    cpu.release()
    gc.collect()
    assert alive() is None
    """)


@pytest.mark.parametrize("main_first", [False, True])
def test_import_in_a_subinterpreter_is_refused(main_first):
    code = textwrap.dedent(f"""
    import _xxsubinterpreters as interpreters
    if {main_first}:
        import liborvane
    sub = interpreters.create()
    try:
        interpreters.run_string(sub, "import liborvane")
    except interpreters.RunFailedError as e:
        assert "ImportError" in str(e) and "main interpreter" in str(e), str(e)
        print("refused")
    """)
    try:
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=5)
    except subprocess.TimeoutExpired:
        pytest.fail("the import did not end within 5 s")
    assert result.returncode == 0 and "refused" in result.stdout, result.stdout + result.stderr


# numpy's view of memory, strides in bytes included.
VIEW = """
class View:
    def __init__(self, array, contiguous=None):
        self.array = array
        self.shape, self.strides, self.nbytes, self.dtype = array.shape, array.strides, array.nbytes, array.dtype
        self.device = ON_CPU
        if contiguous is not None:
            self.is_contiguous = lambda: contiguous
    def data_ptr(self):
        return self.array.__array_interface__["data"][0]
base = np.arange(16, dtype=np.float32)
"""


@pytest.mark.parametrize("view, accepted", [
    ("View(base[::2])", False),
    ("View(base[::-1])", False),
    ("View(base.reshape(4, 4).T)", False),
    ("View(base.reshape(4, 4)[:, :2])", False),
    ("View(base, contiguous=False)", False),
    ("View(base[::2], contiguous=True)", True),   # the method is believed
    ("View(base.reshape(4, 4)[1:3])", True),
    ("View(base.reshape(16, 1)[::1, ::5])", True),  # a dimension of 1 has any stride
    ("View(base[:0:-1][:0])", True),
])
def test_strided_views_are_refused(view, accepted):
    run_case(setup=VIEW, code=f"""
    if {accepted}:
        assert dev.create_buffer({view})
    else:
        raises(ValueError, lambda: dev.create_buffer({view}), "not contiguous")
        raises(ValueError, lambda: liborvane.create_buffer({view}), "not contiguous")
    """)


@pytest.mark.parametrize("device", ['liborvane.get_runtime("none").get_device(0)', "released()"])
def test_buffers_on_a_device_that_is_gone_are_invalid(device):
    run_case(f"""
    def released():
        d = cpu.get_device(0)
        cpu.get_device(0).release()
        return d
    d = {device}
    t = ArrayTensor(np.zeros(4, np.float32))
    assert not d.create_buffer(t)
    assert not d.create_buffer(t, 0)
    """)


@pytest.mark.parametrize("call, error, text", [
    ("buf.copy(buf)", TypeError, "not a Buffer"),
    ("dev.create_buffer(np.zeros(4, np.float32))", TypeError,
     "data_ptr method of Pointer object must return 64-bit int: ndarray object has no data_ptr method"),
    ("cmd.set_arg(0, 2**31)", OverflowError, "does not fit data type int32"),
    ("cmd.finalize([-1])", ValueError, "grid[0] must not be negative"),
    ("cmd.finalize([None])", TypeError, "grid[0] must be an int"),
])
def test_errors_say_what_was_expected(call, error, text):
    run_case(f"""
    buf = dev.create_buffer(shape=[4], settings=1)
    cmd = sched.create_command(lib.get_kernel("scale"))
    raises({error.__name__}, lambda: {call}, {text!r})
    """)


def test_a_released_kernel_can_be_fetched_again():
    run_case("""
    lib.get_kernel("scale").release()
    k = lib.get_kernel("scale")
    assert k
    buf = dev.create_buffer(ArrayTensor(np.ones(4, np.float32)))
    c = sched.create_command(k, [buf, 2.0, 4])
    assert c.finalize([4]) == status.Success and sched.run() == status.Success
    assert read(buf, 4) == [2.0] * 4
    """)


def test_signatures_name_python_classes():
    run_case("""
    docs = [liborvane.Runtimes.__getitem__.__doc__, type(iter(liborvane.get_runtimes())).__next__.__doc__]
    for cls in (liborvane.Runtime, liborvane.Device, liborvane.Schedule, liborvane.Library):
        docs += [getattr(cls, name).__doc__ or "" for name in dir(cls) if not name.startswith("__")]
    assert not [d for d in docs if "orvane::" in d], [d for d in docs if "orvane::" in d]
    assert "liborvane.Runtime" in docs[0]
    """)


# Objects the module did not build, and objects whose own code raises: each
# row once crashed the interpreter, ended it, or gave a silent wrong result.
HOSTILE = """
import copy, io, pickle
base_new = liborvane.Buffer.__mro__[1].__new__

class Raising(ArrayTensor):
    # a tensor over 4 floats on the CPU device whose attribute `name` raises
    def __init__(self, name, error, **attributes):
        super().__init__(np.arange(4, dtype=np.float32), device=ON_CPU)
        self.__dict__.update(attributes)
        self.raising, self.error = name, error
    def __getattribute__(self, name):
        if name != "__dict__" and name == object.__getattribute__(self, "__dict__").get("raising"):
            raise object.__getattribute__(self, "error")("from the tensor")
        return object.__getattribute__(self, name)

class Falsy:
    def __bool__(self):
        raise ValueError("no truth")

def cause_of(error, call):
    try:
        call()
    except error as e:
        return e.__cause__
    raise AssertionError(f"no {error.__name__}")

sys.stderr = io.StringIO()
"""

CLASS_MEMBERS = {"Info": "bool(x)", "Layout": "x.rank", "iterator": "next(x)"}


@pytest.mark.parametrize("code", [
    # an instance made around the refused __new__ fails every member
    """
    b = base_new(liborvane.Buffer)
    for call in (lambda: b.get_property_str("Name"), lambda: bool(b), lambda: b.release(), lambda: b.shape(),
                 lambda: dev.copy_buffer(b), lambda: dev.create_buffer(b), lambda: liborvane.create_buffer(b),
                 lambda: sched.create_command(lib.get_kernel("scale"), [b]),
                 lambda: sched.create_command(lib.get_kernel("scale")).set_arg(0, b)):
        raises(TypeError, call, "liborvane.Buffer object was not made by liborvane")
    raises(TypeError, lambda: liborvane.Device.get_property_str(b, "Name"))
    """,
    f"""
    for name in {CLASSES!r}:
        cls = type(iter(liborvane.get_runtimes())) if name == "iterator" else getattr(liborvane, name)
        x = base_new(cls)
        member = {CLASS_MEMBERS!r}.get(name, "len(x)" if name.endswith("s") else "bool(x)")
        raises(TypeError, lambda: eval(member), "not made by liborvane")
    """,
    """
    raises(TypeError, lambda: delattr(liborvane.Device, "__new__"), "immutable")
    raises(TypeError, lambda: liborvane.Device.__new__(liborvane.Device), "No constructor defined")
    raises(TypeError, lambda: setattr(liborvane.Device, "get_buffers", None), "immutable")
    """,
    """
    class Sub(liborvane.Device):
        def __new__(cls):
            return base_new(cls)
    raises(TypeError, lambda: Sub(), "No constructor defined")
    s = base_new(Sub)
    raises(TypeError, lambda: s.get_property_str("Name"), "not made by liborvane")
    raises(TypeError, lambda: s.create_schedule(), "not made by liborvane")
    del s
    gc.collect()
    # Python runs __del__ of a subclass instance as it goes, which refuses it
    assert "Exception ignored" in sys.stderr.getvalue()
    sys.stderr = io.StringIO()
    """,
    # the base class itself, and a class made on it
    """
    raises(TypeError, lambda: liborvane.Buffer.__mro__[1](), "No constructor defined")
    class Bare(liborvane.Buffer.__mro__[1]):
        pass
    raises(TypeError, lambda: Bare(), "No constructor defined")
    """,
    """
    class Sub(liborvane.Device):
        pass
    for target in (liborvane.Runtime, liborvane.Buffer, Sub):
        raises(TypeError, lambda: setattr(dev, "__class__", target), "__class__ assignment")
        raises(TypeError, lambda: object.__dict__["__class__"].__set__(dev, target), "__class__ assignment")
    assert type(dev) is liborvane.Device and len(dev.get_buffers()) >= 0
    """,
    """
    objects = [dev, liborvane.create_buffer(4), liborvane.create_buffer(4).shape(), cpu.get_devices(),
               liborvane.lookup_device_info("none"), iter(cpu.get_devices())]
    for x in objects:
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            raises(TypeError, lambda: pickle.dumps(x, protocol), "cannot pickle")
        raises(TypeError, lambda: x.__reduce_ex__(1), "cannot pickle")
        raises(TypeError, lambda: copy.copy(x), "cannot pickle")
        raises(TypeError, lambda: copy.deepcopy(x), "cannot pickle")
    """,
    # a tensor's own exceptions pass on unchanged, and nothing is printed
    """
    for name in ("device", "shape", "nbytes", "data_ptr", "strides", "is_contiguous"):
        kwargs = {"strides": (4,)} if name == "strides" else {"is_contiguous": lambda: True}
        for error in (ValueError, KeyboardInterrupt, SystemExit):
            for make in (dev.create_buffer, liborvane.create_buffer, lambda t: sched.create_command(k, [t])):
                k = lib.get_kernel("scale")
                raises(error, lambda: make(Raising(name, error, **kwargs)), "from the tensor")
    """,
    """
    t = ArrayTensor(np.arange(4, dtype=np.float32), device=ON_CPU)
    t.is_contiguous = lambda: Falsy()
    raises(ValueError, lambda: dev.create_buffer(t), "no truth")
    t = ArrayTensor(np.arange(4, dtype=np.float32), device=ON_CPU, data_ptr=lambda: True)
    raises(TypeError, lambda: dev.create_buffer(t), "data_ptr method of Pointer object must return 64-bit int")
    """,
    # the orvane package's and the framework's calls keep their texts, with the cause
    """
    assert isinstance(cause_of(RuntimeError, lambda: dev.create_buffer(Raising("dtype", KeyError))), KeyError)
    for error in (KeyboardInterrupt, SystemExit):
        raises(error, lambda: dev.create_buffer(Raising("dtype", error)), "from the tensor")
    failing = ArrayTensor(np.arange(4, dtype=np.float32), device=ON_CPU, data_ptr=lambda: 1 / 0)
    assert isinstance(cause_of(TypeError, lambda: dev.create_buffer(failing)), ZeroDivisionError)
    import torch.vanor
    vanor = ArrayTensor(np.arange(4, dtype=np.float32), device=Device("vanor"))
    for error in (ValueError, SystemExit):
        def fail(tensor):
            raise error("from the framework")
        torch.vanor.get_vanor_buffer = fail
        if error is SystemExit:
            raises(SystemExit, lambda: dev.create_buffer(vanor), "from the framework")
        else:
            assert isinstance(cause_of(RuntimeError, lambda: dev.create_buffer(vanor)), ValueError)
    """,
])
def test_hostile_objects_end_in_an_exception(code):
    run_case(setup=HOSTILE, code=textwrap.dedent(code) + "\nassert sys.stderr.getvalue() == '', sys.stderr.getvalue()\n"
             "assert not hasattr(sys, 'last_value')\nsys.stderr = sys.__stderr__\n")


# What a sanitizer prints: UndefinedBehaviorSanitizer's "runtime error:"
# lines and the other sanitizers' reports.
SANITIZER_LINE = re.compile(r"runtime error:|Sanitizer|^SUMMARY: ", re.MULTILINE)


# The daemon thread is still in the plugin's wait when the interpreter exits,
# or is woken just before, so that it comes back while the interpreter
# finalizes.
@pytest.mark.parametrize("before_exit", ["pass", "event.signal(1)"])
def test_interpreter_exit_while_a_daemon_thread_waits_in_a_plugin(before_exit):
    code = f"""
    import threading, time
    import liborvane
    event = liborvane.get_runtime("rec").get_device(0).create_event()
    threading.Thread(target=lambda: event.wait(1), daemon=True).start()
    time.sleep(0.2)
    {before_exit}
    print("leaving")
    """
    for _ in range(3):
        result = run_python(code, timeout=30)
        assert result.returncode == 0 and "leaving" in result.stdout, result.stdout + result.stderr
        assert "terminate" not in result.stderr and "ERROR" not in result.stderr, result.stderr
        assert not SANITIZER_LINE.search(result.stderr), result.stderr


def test_event_calls_of_the_exiting_thread_itself_after_the_module_let_go():
    # atexit functions run last first: this one runs after the module's own
    code = """
    import atexit
    atexit.register(lambda: print("at exit", int(event.signal(1)), int(event.wait(1))))
    import liborvane
    event = liborvane.get_runtime("rec").get_device(0).create_event()
    """
    result = run_python(code, timeout=30)
    assert result.returncode == 0 and "at exit 0 0" in result.stdout, result.stdout + result.stderr


# The buffers the module makes for a command's arguments belong to the
# command: each row lets go of the first array's buffer one way.
@pytest.mark.parametrize("end", [
    "c.set_arg(0, ArrayTensor(np.zeros(16, np.float32), device=ON_CPU))",
    "c.set_arg(0, 5)",
    "c.set_arg(0, None)",
    "c.set_arg(0, out)",
    "c.release()",
    "liborvane.Command.__del__(c)",
    "sched.get_commands()[0].release()",
    "sched.release()",
    "dev.release()",
    "cpu.release()",
])
def test_argument_buffers_are_released_with_their_slot_or_command(end):
    run_case(f"""
    k = lib.get_kernel("vec_add")
    a = np.arange(16, dtype=np.float32)
    alive = weakref.ref(a)
    out = dev.create_buffer(shape=[16], settings=1)
    c = sched.create_command(k, [ArrayTensor(a, device=ON_CPU), out, out, 16])
    wrapped = [b for b in dev.get_buffers() if b.data_ptr() == a.ctypes.data]
    assert len(wrapped) == 1 and wrapped[0]
    del a
    gc.collect()
    assert alive() is not None
    {end}
    gc.collect()
    assert alive() is None and not wrapped[0]
    # the caller's own buffer stays the caller's
    assert out and out.size_bytes == 64
    """)


def test_a_set_const_leaves_the_argument_slot_its_buffer():
    run_case("""
    k = lib.get_kernel("vec_add")
    a = np.arange(16, dtype=np.float32)
    alive = weakref.ref(a)
    c = sched.create_command(k, [ArrayTensor(a, device=ON_CPU)])
    del a
    assert c.set_const(0, 5) == status.Success and c.set_arg(0, 2.5, data_type=data_type.float16) == status.Success
    gc.collect()
    assert alive() is not None
    assert c.set_arg(64, ArrayTensor(np.zeros(4, np.float32), device=ON_CPU)) == status.InvalidArgIndex
    assert len([b for b in dev.get_buffers() if b]) == 1  # the refused one is released at once
    """)


@pytest.mark.parametrize("release", ["c.release()", "c.__del__()", "sched.get_commands()[0].release()"])
def test_a_released_command_does_not_run(release):
    run_case(f"""
    k = lib.get_kernel("scale")
    buf = dev.create_buffer(ArrayTensor(np.ones(4, np.float32)))
    c = sched.create_command(k, [buf, 2.0, 4])
    assert c.finalize([4]) == status.Success
    kept = sched.create_command(k, [buf, 3.0, 4])
    assert kept.finalize([4]) == status.Success
    {release}
    assert sched.run() == status.Success
    assert read(buf, 4) == [3.0] * 4
    assert not c
    """)


def test_a_command_that_create_command_raised_for_does_not_run():
    run_case("""
    k = lib.get_kernel("scale")
    buf = dev.create_buffer(ArrayTensor(np.ones(4, np.float32)))
    commands = sched.get_commands()
    valid = sum(1 for c in commands if c)
    raises(RuntimeError, lambda: sched.create_command(k, [buf, object(), 4]), "argument 1 could not be set")
    raises(OverflowError, lambda: sched.create_command(k, [buf, 2.0, 2**40]), "argument 2")
    assert sum(1 for c in commands if c) == valid  # released
    buf.release()  # a buffer the half-set command holds may go, too
    assert sched.run() == status.Success
    """)


# A failed step, from a misspelt kernel name to an argument that could not be
# set, refuses the run with InvalidCommand: nothing is launched (the sound
# command before it leaves its buffer as it was) and no kernel is handed a
# null argument. The refusal lasts until the slot is set again or the
# command is released.
@pytest.mark.parametrize("step, result", [
    ("sched.create_command(lib.get_kernel('scal'))", "InvalidCommand"),
    ("c = whole(); assert c.set_arg(0, gone) == status.InvalidBuffer", "InvalidCommand"),
    ("c = whole(fresh=True); assert c.set_arg(0, gone) == status.InvalidBuffer", "InvalidCommand"),
    ("c = whole(fresh=True); assert c.set_arg(0, 'buf') == status.InvalidArgValue", "InvalidCommand"),
    ("c = whole(); raises(OverflowError, lambda: c.set_arg(2, 2**40))", "InvalidCommand"),
    ("c = whole(); raises(TypeError, lambda: c.set_const(1, 1.5, data_type=data_type.int8))", "InvalidCommand"),
    ("c = whole(fresh=True); c.set_arg(0, 'buf'); assert c.set_arg(0, other) == status.Success", "Success"),
    ("c = whole(); c.set_arg(0, gone); c.release()", "Success"),
])
def test_a_failed_step_refuses_the_run(step, result):
    run_case(f"""
    k = lib.get_kernel("scale")
    buf = dev.create_buffer(ArrayTensor(np.ones(4, np.float32)))
    other = dev.create_buffer(ArrayTensor(np.ones(4, np.float32)))
    gone = dev.create_buffer(ArrayTensor(np.ones(4, np.float32)))
    gone.release()
    sound = sched.create_command(k, [buf, 3.0, 4])
    assert sound.finalize([4]) == status.Success
    def whole(fresh=False):
        c = sched.create_command(k, [] if fresh else [other, 2.0, 4])
        if fresh:
            assert c.set_arg(1, 2.0) == status.Success and c.set_arg(2, 4) == status.Success
        assert c.finalize([4]) == status.Success
        return c
    {step}
    assert sched.run() == status.{result}
    assert read(buf, 4) == [3.0 if status.{result} == status.Success else 1.0] * 4
    """)


# Create, fill, run and release a schedule per round, with a tensor of
# 256 KiB inline: the wrapped array and the host objects go with each round.
# The sanitizers' allocators hold freed memory back, so resident memory is
# bounded in plain builds only.
def test_schedule_churn_with_inline_tensors_keeps_no_memory():
    run_case("""
    def resident():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    k = lib.get_kernel("scale")
    def round():
        s = dev.create_schedule()
        c = s.create_command(k, [ArrayTensor(np.ones(1 << 16, np.float32), device=ON_CPU), 2.0, 16])
        assert c.finalize([1]) == status.Success and s.run() == status.Success
        c.set_arg(0, ArrayTensor(np.ones(1 << 16, np.float32), device=ON_CPU))
        c.set_arg(1, None)
        s.release()
    for _ in range(200):
        round()
    gc.collect()
    before = resident()
    rounds = 2000
    for _ in range(rounds):
        round()
    gc.collect()
    grown = resident() - before
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        # 512 KiB of arrays a round without the release
        assert grown < 512 * rounds, f"{grown} bytes over {rounds} rounds"
    """, timeout=120)
