import pickle
import struct

import numpy as np
import pytest

import liborvane
import torch
from liborvane import data_type, status
from tensors import ArrayTensor, tensor


def command_for(schedule, library, name):
    kernel = library.get_kernel(name)
    assert kernel
    command = schedule.create_command(kernel)
    assert command
    return command


def read(buf, dtype):
    out = ArrayTensor(np.zeros(buf.size_bytes // np.dtype(dtype).itemsize, dtype=dtype))
    assert buf.copy(out) == status.Success
    return out.array


def test_scalars_reach_the_kernel_with_their_types(device, schedule, library):
    out = device.create_buffer(shape=[16], settings=13)
    command = command_for(schedule, library, "store_scalars")
    assert command.set_arg(0, out) == status.Success
    assert command.set_arg(1, -7) == status.Success
    assert command.set_arg(2, 2.5) == status.Success
    assert command.set_arg(3, True, name="flag") == status.Success
    assert command.finalize([1]) == status.Success
    assert schedule.run() == status.Success
    raw = read(out, np.uint8).tobytes()
    assert struct.unpack("<if?", raw[:9]) == (-7, 2.5, True)


PROBE_CASES = [
    (7, data_type.int64, "<q"),
    (-(2**63), data_type.int64, "<q"),
    (2**40 + 5, data_type.int64, "<q"),
    (2**64 - 1, data_type.uint64, "<Q"),
    (0.1, data_type.float64, "<d"),
    (3, data_type.float64, "<d"),
    (-128, data_type.int8, "<b"),
    (255, data_type.uint8, "<B"),
    (-32768, data_type.int16, "<h"),
    (2**32 - 1, data_type.uint32, "<I"),
    (-5, data_type.undefined, "<i"),
    (2.5, data_type.float32, "<f"),
    (3.4028235e38, data_type.undefined, "<f"),
    (True, data_type.float32, "<f"),
    (True, data_type.float64, "<d"),
    (True, data_type.int64, "<q"),
    (np.int32(-3), data_type.undefined, "<i"),
    (np.int64(2**40 + 5), data_type.int64, "<q"),
    (np.uint8(200), data_type.uint8, "<B"),
    (np.int16(7), data_type.float64, "<d"),
    # numpy floats and bools, as a reduction or a comparison gives them, and
    # zero-dimensional arrays of them
    (np.float32(1.5), data_type.undefined, "<f"),
    (np.arange(4, dtype=np.float32).max(), data_type.undefined, "<f"),
    (np.float16(0.5), data_type.float64, "<d"),
    (np.longdouble(0.25), data_type.float32, "<f"),
    (np.array(2.5, np.float32), data_type.undefined, "<f"),
    (np.array(1.0, ">f4"), data_type.float64, "<d"),  # a value: its byte order is numpy's business
    (np.int8(3) > 2, data_type.undefined, "<?"),
    (np.array(False), data_type.undefined, "<?"),
    (np.bool_(True), data_type.int64, "<q"),
    (np.array(7, np.int16), data_type.undefined, "<i"),
]


def probe(device, schedule, library, value, dtype, method="set_arg"):
    out = device.create_buffer(shape=[8], settings=13)
    command = command_for(schedule, library, "probe_scalar")
    assert command.set_arg(0, out) == status.Success
    # bit value 2 of some data types marks a constant; probe those through set_arg anyway
    assert getattr(command, method)(1, value, data_type=dtype) == status.Success
    assert command.finalize([1]) == status.Success
    assert schedule.run() == status.Success
    return read(out, np.uint8).tobytes()


@pytest.mark.parametrize("value, dtype, fmt", [case for case in PROBE_CASES if not int(case[1]) & 2])
def test_scalars_travel_with_the_width_of_their_data_type(device, schedule, library, value, dtype, fmt):
    raw = probe(device, schedule, library, value, dtype)
    size = struct.calcsize(fmt)
    got = struct.unpack(fmt, raw[:size])[0]
    assert got == (np.float32(value) if fmt == "<f" else value)
    assert raw[size:] == bytes(8 - size)  # the rest of the slot is zero


@pytest.mark.parametrize("value, dtype", [
    (2**63, data_type.int64), (-1, data_type.uint64), (2**64, data_type.uint64),
    (128, data_type.int8), (-129, data_type.int8), (256, data_type.uint8), (-1, data_type.uint8),
    (2**15, data_type.int16), (2**16, data_type.uint16), (2**32, data_type.uint32),
    (2**31, data_type.int32), (2**31, data_type.undefined), (2**1024, data_type.float64),
    (np.int64(2**40), data_type.undefined), (2**128, data_type.float32), (70000, data_type.float16),
    (2, data_type.bool), (-1, data_type.bool), (8, data_type.int4), (-9, data_type.int4), (16, data_type.uint4),
    (2**128, data_type.bfloat16),
    # floats past the type's range, which would become infinity
    (1e39, data_type.undefined), (-1e39, data_type.float32), (65520.0, data_type.float16),
    (1e39, data_type.bfloat16),
    (np.float64(1e39), data_type.undefined), (np.float32(70000), data_type.float16),
])
def test_values_that_do_not_fit_their_data_type(schedule, library, value, dtype):
    command = command_for(schedule, library, "probe_scalar")
    # without a data type an int is an int32 and a float a float32
    name = dtype.name if dtype != data_type.undefined else "float32" if isinstance(value, float) else "int32"
    with pytest.raises(OverflowError, match=f"^argument 1: .* does not fit data type {name}$") as raised:
        command.set_arg(1, value, data_type=dtype)
    assert isinstance(raised.value, RuntimeError)  # what a cast error was


@pytest.mark.parametrize("value, dtype", [
    (1.5, data_type.int64), (1.0, data_type.bool), (1.5, data_type.int4), (2.5, data_type.float8),
    (2.5, data_type.bfloat4), (3, data_type.float8), (3, data_type.bfloat8),
])
def test_values_without_a_conversion_to_their_data_type(schedule, library, value, dtype):
    command = command_for(schedule, library, "probe_scalar")
    with pytest.raises(TypeError, match=f"^argument 1: .* cannot be passed as data type {dtype.name}$") as raised:
        command.set_arg(1, value, data_type=dtype)
    assert isinstance(raised.value, RuntimeError)


@pytest.mark.parametrize("value, name", [
    (1j, "complex"), (np.complex64(1), "complex64"), (np.complex128(2j), "complex128"),
    (np.array(1j), "ndarray of complex128"), (np.array(1, np.clongdouble), "ndarray of complex256"),
])
@pytest.mark.parametrize("method", ["set_arg", "set_const"])
def test_complex_numbers_are_no_kernel_argument(schedule, library, value, name, method):
    command = command_for(schedule, library, "probe_scalar")
    with pytest.raises(TypeError, match=f"^argument 1: a {name} cannot be a kernel argument$") as raised:
        getattr(command, method)(1, value)
    assert isinstance(raised.value, RuntimeError)


def test_infinity_and_nan_reach_the_kernel_as_given(device, schedule, library):
    assert struct.unpack("<f", probe(device, schedule, library, float("-inf"), data_type.undefined)[:4])[0] == \
        float("-inf")
    assert np.isnan(struct.unpack("<f", probe(device, schedule, library, float("nan"), data_type.float32)[:4])[0])


@pytest.mark.parametrize("call, expected", [
    ("cmd.finalize([np.int64(2)], [np.uint8(1)])", status.Success),
    ("liborvane.create_buffer(np.int64(8)).size_bytes", 8),
    ("bool(device.create_buffer(np.int64(8)))", False),  # a number, as 8 would be
    ("device.create_buffer(shape=[np.int32(2)], settings=np.int64(1)).size_bytes", 8),
    ("len(liborvane.get_runtime('cpu').get_devices()[np.int32(0)].get_buffers()) > 0", True),
    ("schedule.run(non_blocking=np.uint8(1))", status.Success),
    ("cmd.finalize([4], shared_memory_size=np.int64(16))", status.Success),
    ("cmd.set_arg(np.int32(1), np.int64(5))", status.Success),
])
def test_numpy_integers_count_as_ints(device, schedule, library, call, expected):
    import liborvane  # noqa: F401 (used by the rows)
    cmd = command_for(schedule, library, "probe_scalar")
    assert eval(call) == expected


def test_names_with_a_null_character_find_nothing(device, library, kernels_path, tmp_path):
    assert library.get_kernel("scale")
    kernels = library.get_kernels()
    before = len(kernels)
    assert not library.get_kernel("scale\0x")
    assert len(kernels) == before
    libraries = len(device.get_libraries())
    with pytest.raises(RuntimeError, match="^load_library: failed to load library "):
        device.load_library(kernels_path + "\0x")
    assert len(device.get_libraries()) == libraries
    import liborvane
    with pytest.raises(ValueError, match="null character"):
        liborvane.load_catalog(str(tmp_path / "c.json") + "\0x")


def geometry(device, schedule, library, *constants):
    out = device.create_buffer(shape=[8], settings=9)
    command = command_for(schedule, library, "geometry")
    assert command.set_arg(0, out) == status.Success
    for index, (method, value, kwargs) in enumerate(constants, start=1):
        assert getattr(command, method)(index, value, **kwargs) == status.Success
    return out, command


@pytest.mark.parametrize("grid, block, count, dims", [
    ([64], [], 64, [64, 1, 1, 1, 1, 1]),
    ([4, 2], [32], 256, [4, 2, 1, 32, 1, 1]),
    ([4, 4, 4, 9], [2, 3], 128, [4, 4, 4, 2, 3, 1]),
    ([], [], 1, [1, 1, 1, 1, 1, 1]),
])
def test_finalize_turns_lists_into_geometry(device, schedule, library, grid, block, count, dims):
    out, command = geometry(device, schedule, library)
    assert command.finalize(grid, block) == status.Success
    assert schedule.run() == status.Success
    values = read(out, np.uint32).tolist()
    assert values[0] == count and values[1:7] == dims


@pytest.mark.parametrize("constant", [
    ("set_const", 5, {}),
    ("set_const", 2.5, {}),
    ("set_const", True, {}),
    ("set_arg", 1.0, {"data_type": data_type.float16}),
    ("set_arg", 7, {"data_type": data_type.int16}),
])
def test_constants_are_not_passed_to_the_kernel(device, schedule, library, constant):
    # A constant at index 1 leaves the dims record right after the buffer.
    out, command = geometry(device, schedule, library, constant)
    command.finalize([3], [2])
    assert schedule.run() == status.Success
    assert read(out, np.uint32).tolist()[:7] == [6, 3, 1, 1, 2, 1, 1]


@pytest.mark.parametrize("grid, error, text", [
    ([-1], ValueError, r"\[0\] must not be negative"),
    ([1, 2**32], OverflowError, r"\[1\] does not fit 32 bits"),
    ([1.5], TypeError, r"\[0\] must be an int, not float"),
    (["2"], TypeError, r"\[0\] must be an int, not str"),
    ([None], TypeError, r"\[0\] must be an int, not NoneType"),
    (5, TypeError, " must be a sequence of ints, not int"),
    ("12", TypeError, " must be a sequence of ints, not str"),
])
def test_finalize_refuses_entries_that_are_not_u32(schedule, library, grid, error, text):
    command = command_for(schedule, library, "geometry")
    with pytest.raises(error, match="^grid" + text) as for_grid:
        command.finalize(grid)
    with pytest.raises(error, match="^block" + text) as for_block:
        command.finalize([1], grid)
    # an entry that does not convert is what a cast error was; a list that is
    # none fits no signature
    entry = isinstance(grid, list)
    assert isinstance(for_grid.value, RuntimeError) == entry and isinstance(for_block.value, RuntimeError) == entry


def test_finalize_takes_any_sequence(device, schedule, library):
    out, command = geometry(device, schedule, library)
    assert command.finalize((3,), range(2, 3)) == status.Success
    assert schedule.run() == status.Success
    assert read(out, np.uint32).tolist()[:7] == [6, 3, 1, 1, 2, 1, 1]


@pytest.mark.parametrize("value", ["text", [1, 2], {"a": 1}, object()])
def test_values_that_convert_to_nothing(schedule, library, value):
    command = command_for(schedule, library, "geometry")
    assert command.set_arg(0, value) == status.InvalidArgValue


def test_int_outside_32_bits(schedule, library):
    command = command_for(schedule, library, "geometry")
    with pytest.raises(OverflowError, match="^argument 0: int 2147483648 does not fit data type int32$"):
        command.set_arg(0, 2**31)
    with pytest.raises(RuntimeError, match="^argument 0: int -2147483649 does not fit data type int32$") as raised:
        command.set_arg(0, -2**31 - 1)
    # the module names the class, so the error travels between processes
    copied = pickle.loads(pickle.dumps(raised.value))
    assert type(copied) is type(raised.value) is liborvane.ArgumentOverflowError and copied.args == raised.value.args
    assert command.set_arg(0, -1) == status.Success
    assert command.set_arg(0, 2**31 - 1) == status.Success


@pytest.mark.parametrize("index", [64, -1, 1000])
def test_index_outside_the_slots(device, schedule, library, index):
    command = command_for(schedule, library, "geometry")
    assert command.set_arg(index, 1) == status.InvalidArgIndex
    assert command.set_const(index, 1) == status.InvalidArgIndex
    assert command.set_arg(index, device.create_buffer(shape=[1], settings=1)) == status.InvalidArgIndex


def test_index_63_is_the_last_slot(schedule, library):
    command = command_for(schedule, library, "geometry")
    assert command.set_arg(63, 1) == status.Success


def test_empty_command(schedule):
    empty = schedule.get_commands()[10**6]
    assert not empty
    assert empty.set_arg(0, 1) == status.InvalidCommand
    assert empty.finalize([1]) == status.InvalidCommand
    assert not empty.get_kernel() and not empty.get_event()


def test_none_name_is_the_empty_name(schedule, library):
    command = command_for(schedule, library, "geometry")
    assert command.set_arg(0, 4, name=None) == status.Success


def test_none_becomes_a_host_buffer_argument(schedule, library):
    command = command_for(schedule, library, "geometry")
    assert isinstance(command.set_arg(0, None), status.orv_status)


def test_tensors_as_arguments_end_to_end(device, schedule, library):
    a = torch.tensor([1.0, 2.0, 3.0, 4.0, 5.0])
    b = torch.tensor([10.0, 20.0, 30.0, 40.0, 50.0])
    out = torch.zeros(5)
    command = command_for(schedule, library, "vec_add")
    for index, value in enumerate([a, b, out, 5]):
        assert command.set_arg(index, value) == status.Success
    assert command.finalize([2], [4]) == status.Success
    assert schedule.run() == status.Success
    # the tensors are wrapped on the CPU device, so the kernel wrote into out
    assert out.numpy().tolist() == [11.0, 22.0, 33.0, 44.0, 55.0]


def test_create_command_with_buffers_then_finalize(device, schedule, library):
    buf = device.create_buffer(tensor([1.0, 2.0, 3.0]), 2)
    kernel = library.get_kernel("scale")
    commands = schedule.get_commands()
    before = len(commands)
    command = schedule.create_command(kernel, [buf])
    assert command and len(commands) == before + 1
    assert command.get_kernel() and not command.get_event()
    command.set_arg(1, 2.0)
    command.set_arg(2, 3)
    command.finalize([3])
    assert schedule.run() == status.Success
    assert read(buf, np.float32).tolist() == [2.0, 4.0, 6.0]


@pytest.mark.parametrize("factor, count", [
    (np.float32(2), np.int64(3)), (np.array([1.0, 2.0], np.float32).max(), np.array(3)),
    (np.array(2.0), np.int8(3)), (np.float16(2), 3),
])
def test_create_command_with_numpy_scalars(device, schedule, library, factor, count):
    buf = device.create_buffer(tensor([1.0, 2.0, 3.0, 4.0]), 2)
    command = schedule.create_command(library.get_kernel("scale"), [buf, factor, count])
    assert command and command.finalize([4]) == status.Success
    assert schedule.run() == status.Success
    assert read(buf, np.float32).tolist() == [2.0, 4.0, 6.0, 4.0]


def test_create_command_with_mixed_arguments(device, schedule, library):
    a = device.create_buffer(tensor([1.0, 2.0]), 2)
    b = torch.tensor([3.0, 4.0])  # wrapped, not copied: it must outlive the run
    out = torch.zeros(2)
    command = schedule.create_command(library.get_kernel("vec_add"), [a, b, out, 2])
    assert command
    command.finalize([1], [2])
    assert schedule.run() == status.Success
    assert out.numpy().tolist() == [4.0, 6.0]


def test_create_command_dims_accept_only_the_empty_list(schedule, library):
    kernel = library.get_kernel("geometry")
    assert schedule.create_command(kernel, [], [])
    with pytest.raises(TypeError):
        schedule.create_command(kernel, [], [[1, 1, 1], [1, 1, 1]])


def test_create_command_with_an_empty_kernel(device, schedule):
    empty_kernel = device.get_libraries()[10**6].get_kernel("vec_add")
    commands = schedule.get_commands()
    before = len(commands)
    command = schedule.create_command(empty_kernel, [device.create_buffer(shape=[1], settings=1)])
    assert not command
    assert len(commands) == before + 1


def test_signal_and_wait_commands(device, schedule):
    with pytest.raises(TypeError):
        schedule.create_wait()
    events = device.get_events()
    before = len(events)
    signal = schedule.create_signal()
    assert not signal  # no signal commands in the CPU runtime
    assert len(events) == before + 1
    wait = schedule.create_wait(events[before], wait_value=2)
    assert not wait
    # its event failed too, so it counts as a kernel command the plugin refuses
    assert wait.set_arg(0, 1) == status.InvalidCommand


@pytest.mark.parametrize("with_stream, kwargs", [(False, {}), (True, {}), (True, {"non_blocking": True}),
                                                (True, {"non_blocking": 5}), (False, {"non_blocking": False})])
def test_run_variants(device, schedule, with_stream, kwargs):
    args = (device.create_stream(),) if with_stream else ()
    assert schedule.run(*args, **kwargs) == status.Success


def test_run_empty_schedule(device):
    empty = device.get_schedules()[10**6]
    assert empty.run() == status.InvalidSchedule
    assert empty.run(non_blocking=True) == status.InvalidSchedule
