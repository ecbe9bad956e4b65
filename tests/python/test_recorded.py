"""What reaches a plugin: the recording plugin logs each call it receives."""

import gc
import re
import threading
import time
import weakref

import numpy as np
import pytest

import liborvane
import torch
from liborvane import data_type, event_type, status
from conftest import check_python
from tensors import ArrayTensor, Device, tensor


@pytest.fixture
def rec_command(rec_device, recorder):
    sched = rec_device.create_schedule()
    lib = rec_device.load_library("image", 5)
    kernel = lib.get_kernel("k_main")
    command = sched.create_command(kernel)
    assert command
    recorder.mark()
    return command


@pytest.mark.parametrize("method, value, kwargs, expected", [
    ("set_arg", 5, {}, "int=5 .* settings=8$"),
    ("set_const", 5, {}, "int=5 .* settings=10$"),
    ("set_arg", -1, {}, "int=-1 .* settings=8$"),
    ("set_arg", 2.5, {}, "float=2.5 .* settings=1$"),
    ("set_const", 2.5, {}, "float=2.5 .* settings=3$"),
    ("set_arg", 2.5, {"data_type": data_type.float64}, "double=2.5 .* settings=16$"),
    ("set_arg", 2**64 - 1, {"data_type": data_type.uint64}, "long=-1 .* settings=18$"),
    ("set_const", -(2**40), {"data_type": data_type.int64}, "long=-1099511627776 .* settings=19$"),
    ("set_arg", -3, {"data_type": data_type.int16}, "int=65533 .*long=65533 .* settings=10$"),
    ("set_arg", 1.0, {"data_type": data_type.float16}, "int=15360 .* settings=2$"),
    ("set_arg", 2.5, {"data_type": data_type.float16}, "int=16640 .* settings=2$"),
    ("set_arg", 70000.0 - 4496, {"data_type": data_type.float16}, "int=31743 .* settings=2$"),  # 65504, the largest
    ("set_arg", -0.0, {"data_type": data_type.float16}, "int=32768 .* settings=2$"),
    ("set_arg", 6e-8, {"data_type": data_type.float16}, "int=1 .* settings=2$"),  # the smallest subnormal
    ("set_arg", 1e-8, {"data_type": data_type.float16}, "int=0 .* settings=2$"),
    ("set_arg", float("inf"), {"data_type": data_type.float16}, "int=31744 .* settings=2$"),
    ("set_arg", 3, {"data_type": data_type.float16}, "int=16896 .* settings=2$"),
    ("set_arg", 2.5, {"data_type": data_type.bfloat16}, "int=16416 .* settings=3$"),
    ("set_arg", -1, {"data_type": data_type.bfloat16}, "int=49024 .* settings=3$"),
    ("set_arg", True, {"data_type": data_type.float32}, "float=1 .* settings=1$"),
    ("set_arg", True, {"data_type": data_type.float64}, "double=1 .* settings=16$"),
    ("set_arg", True, {"data_type": data_type.int32}, "int=1 .* settings=8$"),
    ("set_arg", np.int32(3), {}, "int=3 .* settings=8$"),
    ("set_arg", np.uint64(2**63), {"data_type": data_type.uint64}, "long=-9223372036854775808 .* settings=18$"),
    ("set_const", np.int8(-2), {}, "int=-2 .* settings=10$"),
    ("set_arg", 7, {"data_type": data_type.int16}, "int=7 .* settings=10$"),
    ("set_const", 7, {"data_type": data_type.uint32}, "int=7 .* settings=11$"),
    ("set_arg", True, {}, "byte=1 .* settings=0$"),
    ("set_const", False, {}, "byte=0 .* settings=2$"),
    ("set_arg", True, {"data_type": data_type.uint8}, "byte=1 .* settings=13$"),
])
def test_scalar_settings_words(rec_command, recorder, method, value, kwargs, expected):
    assert getattr(rec_command, method)(3, value, name="x", **kwargs) == status.Success
    lines = recorder.lines("orvSetCommandScalar")
    assert len(lines) == 1
    assert "index=3" in lines[0] and "name=x" in lines[0]
    assert re.search(expected, lines[0]), lines[0]


@pytest.mark.parametrize("method, kwargs, settings", [
    ("set_arg", {}, 0), ("set_const", {}, 2), ("set_arg", {"data_type": data_type.float32}, 1),
])
def test_buffer_argument_settings(rec_device, rec_command, recorder, method, kwargs, settings):
    buf = rec_device.create_buffer(shape=[4], settings=1)
    recorder.mark()
    assert getattr(rec_command, method)(0, buf, **kwargs) == status.Success
    lines = recorder.lines("orvSetCommandArgument")
    assert len(lines) == 1 and lines[0].endswith(f"settings={settings}")


def test_unnamed_argument_reaches_the_plugin_with_the_empty_name(rec_command, recorder):
    assert rec_command.set_arg(0, 1, name=None) == status.Success
    assert "name= " in recorder.lines("orvSetCommandScalar")[0]


def test_string_argument_makes_no_plugin_call(rec_command, recorder):
    assert rec_command.set_arg(0, "text") == status.InvalidArgValue
    assert recorder.lines() == []


def test_finalize_and_run_settings(rec_device, recorder):
    sched = rec_device.create_schedule()
    kernel = rec_device.load_library("image", 5).get_kernel("k_main")
    command = sched.create_command(kernel)
    recorder.mark()
    assert command.finalize([4, 2], [8], shared_memory_size=2**32 - 1) == status.Success
    assert recorder.lines()[-1].endswith("grid=4,2,1 block=8,1,1 shared=4294967295")
    with pytest.raises(ValueError):
        command.finalize([1], shared_memory_size=2**32 + 16)
    assert recorder.lines() == []
    stream = rec_device.create_stream()
    recorder.mark()
    assert sched.run() == status.Success
    assert sched.run(stream, True) == status.Success
    assert sched.run(stream, 5) == status.Success
    assert sched.run(non_blocking=False) == status.Success
    runs = recorder.lines("orvRunSchedule")
    assert [line.split()[-1] for line in runs] == ["settings=0", "settings=8", "settings=8", "settings=0"]
    assert "stream=-80" in runs[0] and "stream=-80" not in runs[1]


def test_create_command_sets_buffers_then_leaves_geometry(rec_device, recorder):
    sched = rec_device.create_schedule()
    kernel = rec_device.load_library("image", 5).get_kernel("k_main")
    a = rec_device.create_buffer(shape=[2], settings=1)
    b = rec_device.create_buffer(shape=[2], settings=1)
    recorder.mark()
    command = sched.create_command(kernel, [a, b])
    assert command
    lines = recorder.lines()
    assert [line.split()[0] for line in lines] == ["orvCreateCommand", "orvSetCommandArgument",
                                                   "orvSetCommandArgument"]
    assert all(line.endswith("settings=0") for line in lines)
    mixed = sched.create_command(kernel, [a, 3, 1.5])
    assert mixed
    lines = recorder.lines()
    assert [line.split()[0] for line in lines] == ["orvCreateCommand", "orvSetCommandArgument",
                                                   "orvSetCommandScalar", "orvSetCommandScalar"]
    assert lines[2].endswith("settings=8") and lines[3].endswith("settings=1")


def test_signal_and_wait_commands(rec_device, recorder):
    sched = rec_device.create_schedule()
    events = rec_device.get_events()
    before = len(events)
    recorder.mark()
    signal = sched.create_signal()
    assert signal and signal.get_event() and not signal.get_kernel()
    assert len(events) == before + 1
    lines = recorder.lines()
    assert lines[0].startswith("orvCreateEvent 0 type=0 settings=0")
    assert "value=1 settings=0" in lines[1]
    event = rec_device.create_event(event_type.Fence)
    assert event
    recorder.mark()
    assert sched.create_signal(event, signal_value=4)
    assert sched.create_wait(event, wait_value=6)
    lines = recorder.lines()
    assert "value=4" in lines[0] and "value=6" in lines[1]
    assert len(events) == before + 2
    assert signal.set_arg(0, 1) == status.InvalidArgIndex
    assert signal.finalize([1]) == status.InvalidArgIndex


def test_event_functions(rec_device, recorder):
    event = rec_device.create_event()
    assert recorder.lines()[-1].endswith("type=0 settings=0")
    assert event.signal() == status.Success
    assert event.wait() == status.Success
    assert event.signal(signal_value=9) == status.Success
    assert event.wait(wait_value=9) == status.Success
    lines = recorder.lines()
    assert [line.split()[0] for line in lines] == ["orvSignalEvent", "orvWaitEvent"] * 2
    assert [line.split()[-1] for line in lines] == ["1", "1", "9", "9"]


def test_a_wait_lets_other_python_threads_signal(rec_device):
    event = rec_device.create_event()
    results = []
    waiter = threading.Thread(target=lambda: results.append(event.wait(wait_value=3)))
    waiter.start()
    time.sleep(0.2)  # the waiter is now blocked in the plugin
    assert event.signal(signal_value=3) == status.Success
    waiter.join(10)
    assert results == [status.Success]


def test_load_library_from_memory(rec_device, recorder):
    lib = rec_device.load_library(b"abcdef", 3)
    assert lib
    assert "image=abc size=3 settings=0" in recorder.lines()[-1]
    # never more than the data holds
    assert rec_device.load_library("xy", 100)
    assert "image=xy size=2" in recorder.lines()[-1]
    libraries = rec_device.get_libraries()
    before = len(libraries)
    with pytest.raises(RuntimeError, match="^load_library: failed to create library from data$"):
        rec_device.load_library("bad", 3)
    assert len(libraries) == before + 1


def test_load_library_from_a_catalog(rec_device, tmp_path):
    path = tmp_path / "catalog.json"
    path.write_text('{"Libraries": [{"Name": "lib", "Architectures": [{"Name": "x1", "BinaryData": "img",'
                    ' "FileSize": 3}], "Functions": [{"Symbol": "k_one"}, {"Symbol": "k_two"}]}]}')
    catalog = liborvane.load_catalog(str(path))
    lib = rec_device.load_library(catalog, "lib")
    assert lib
    assert lib.get_info().get(["Name"]) == "lib"
    kernels = lib.get_kernels()
    assert len(kernels) == 2
    assert kernels[0].get_info().get(["Symbol"]) == "k_one"


def test_kernel_lookups(rec_device, recorder):
    lib = rec_device.load_library("image", 5)
    recorder.mark()
    assert not lib.get_kernel("missing")
    assert not lib.get_kernel("missing")
    assert lib.get_kernel("k_found")
    assert lib.get_kernel("k_found")
    assert [line.split()[-1] for line in recorder.lines("orvGetKernel")] == ["missing", "missing", "k_found"]


def test_device_with_a_tag_carries_its_device_information(rec_device):
    info = rec_device.get_info()
    assert info and info.get(["Name"]) == "Acme X1"
    assert rec_device.get_property_keys() == [liborvane.property.Vendor, liborvane.property.Type,
                                              liborvane.property.Architecture]


def test_tensor_placement_settings(rec_device, recorder):
    t = tensor([1.0, 2.0])
    assert rec_device.create_buffer(t, 5)
    assert recorder.lines("orvCreateBuffer")[-1].endswith("type=1 rank=1 dim0=2 host=1 settings=5")
    # a tensor on the CPU runtime is wrapped there and copied to this device
    cpu_tensor = torch.tensor([1.0, 2.0, 3.0])
    buf = rec_device.create_buffer(cpu_tensor)
    assert buf and buf.size_bytes == 12
    line = recorder.lines("orvCreateBuffer")[-1]
    # the copy keeps the source's settings but the wrap bit: 2 & ~2
    assert "host=1" in line and line.endswith("settings=0")
    # the buffer that wrapped it there only to copy from is released
    cpu_buffers = liborvane.get_runtime("cpu").get_device(0).get_buffers()
    source = cpu_buffers[len(cpu_buffers) - 1]
    assert not source and source.data_ptr() == 0


def test_copy_passes_settings_0(rec_device, recorder):
    buf = rec_device.create_buffer(tensor([3.0, 4.0]))
    recorder.mark()
    out = tensor([0.0, 0.0])
    assert buf.copy(out) == status.Success
    assert recorder.lines()[-1].endswith("settings=0")
    assert out.array.tolist() == [3.0, 4.0]


def test_release_reaches_the_plugin_once(rec_device, recorder):
    sched = rec_device.create_schedule()
    buf = rec_device.create_buffer(shape=[1], settings=1)
    recorder.mark()
    sched.release()
    sched.release()
    buf.__del__()
    lines = recorder.lines()
    assert [line.split()[0] for line in lines] == ["orvReleaseSchedule", "orvReleaseBuffer"]
    kept = rec_device.create_schedule()
    recorder.mark()
    del kept
    assert recorder.lines() == []


def test_a_released_command_is_left_launching_no_blocks(rec_command, recorder):
    again = rec_command.get_event()  # any call: the command is still valid here
    assert not again
    rec_command.release()
    lines = recorder.lines()
    assert len(lines) == 1 and re.search(r"^orvFinalizeCommand \d+ grid=0,0,0 block=0,0,0 shared=0$", lines[0]), lines
    rec_command.release()
    assert recorder.lines() == []


def test_none_argument_reaches_the_plugin_as_no_buffer(rec_command, recorder):
    # A host buffer has no plugin object; its list position must not reach the
    # plugin, where it would name one of the plugin's own buffers.
    assert rec_command.set_arg(0, None) == status.Success
    assert rec_command.set_const(1, None) == status.Success
    first, second = recorder.lines("orvSetCommandArgument")
    ids = [int(re.search(r"buffer=(-?\d+)", line).group(1)) for line in (first, second)]
    assert ids == [-80, -80]
    assert first.endswith("settings=0") and second.endswith("settings=2")


def test_buffer_of_another_device_is_copied_to_this_one(rec_device, recorder):
    cpu_device = liborvane.get_runtime("cpu").get_device(0)
    source = cpu_device.create_buffer(tensor([1.0, 2.0]))
    buffers = rec_device.get_buffers()
    before = len(buffers)
    recorder.mark()
    copy = rec_device.create_buffer(source)
    assert copy and copy.data_ptr() != source.data_ptr()
    assert len(buffers) == before + 1
    assert "host=1" in recorder.lines("orvCreateBuffer")[-1]
    out = tensor([0.0, 0.0])
    assert copy.copy(out) == status.Success and out.array.tolist() == [1.0, 2.0]


def released_ids(lines):
    return [int(line.split()[1]) for line in lines if line.startswith("orvReleaseBuffer")]


def argument_ids(lines):
    return [int(re.search(r"buffer=(-?\d+)", line).group(1)) for line in lines
            if line.startswith("orvSetCommandArgument")]


# A buffer of another device is copied onto the command's device at every
# setting. The copy belongs to the slot: setting the slot again releases it,
# and so does releasing the command or its schedule (the device: below).
# A CPU tensor takes the same path, through a CPU buffer the module makes
# around it, which the command releases with the copy.
@pytest.mark.parametrize("value", ["buffer", "tensor"])
@pytest.mark.parametrize("end", ["slot", "command", "schedule"])
def test_copies_for_another_device_belong_to_their_slot(device, rec_device, recorder, value, end):
    sched = rec_device.create_schedule()
    command = sched.create_command(rec_device.load_library("image", 5).get_kernel("k_main"))
    cpu_buffer = device.create_buffer(shape=[1024], settings=1)
    cpu_buffers = device.get_buffers()
    valid = sum(1 for b in cpu_buffers if b)
    arrays = [np.full(1024, i, np.float32) for i in range(50)]
    refs = [weakref.ref(a) for a in arrays]
    recorder.mark()
    for array in arrays:
        given = cpu_buffer if value == "buffer" else ArrayTensor(array, device=Device("cpu", 0))
        assert command.set_arg(0, given) == status.Success
    del array, given, arrays
    lines = recorder.lines()
    copies = argument_ids(lines)
    assert len(set(copies)) == 50 and len(recorder_creations(lines)) == 50
    assert released_ids(lines) == copies[:-1], "each setting releases the copy before it"
    {"slot": lambda: command.set_arg(0, 7), "command": command.release, "schedule": sched.release}[end]()
    assert released_ids(recorder.lines()) == [copies[-1]]
    gc.collect()
    assert all(r() is None for r in refs)
    assert sum(1 for b in cpu_buffers if b) == valid


def recorder_creations(lines):
    return [line for line in lines if line.startswith("orvCreateBuffer")]


def test_copies_go_with_the_device_of_their_command():
    # Releasing the device ends it for the whole process, so it runs apart.
    check_python("""
        import os, re
        import liborvane
        cpu = liborvane.get_runtime("cpu").get_device(0)
        dev = liborvane.get_runtime("rec").get_device(0)
        command = dev.create_schedule().create_command(dev.load_library("image", 5).get_kernel("k_main"))
        log = open(os.environ["ORVANE_REC_LOG"])
        log.seek(0, 2)
        assert command.set_arg(0, cpu.create_buffer(shape=[4], settings=1)) == liborvane.status.Success
        copy = re.search(r"buffer=(\\d+)", log.read()).group(1)
        dev.release()
        assert "orvReleaseBuffer " + copy in log.read().splitlines()
    """)


def test_a_cpu_tensor_placed_on_another_device_keeps_nothing_on_the_cpu(device, rec_device):
    cpu_buffers = device.get_buffers()
    valid = sum(1 for b in cpu_buffers if b)
    arrays = [np.full(256, i, np.float32) for i in range(50)]
    refs = [weakref.ref(a) for a in arrays]
    made = [rec_device.create_buffer(ArrayTensor(a, device=Device("cpu", 0))) for a in arrays]
    del arrays
    gc.collect()
    assert all(made)
    assert all(r() is None for r in refs), "the copies need no tensor"
    assert sum(1 for b in cpu_buffers if b) == valid
    out = ArrayTensor(np.zeros(256, np.float32))
    assert made[7].copy(out) == status.Success
    assert out.array.tolist() == [7.0] * 256
