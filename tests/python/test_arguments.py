import struct

import numpy as np
import pytest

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


def test_float_with_a_wider_data_type_still_travels_as_float32(device, schedule, library):
    out = device.create_buffer(shape=[16], settings=13)
    command = command_for(schedule, library, "store_scalars")
    command.set_arg(0, out)
    command.set_arg(1, 3)
    assert command.set_arg(2, 0.1, data_type=data_type.float64) == status.Success
    command.set_arg(3, False)
    command.finalize([1])
    assert schedule.run() == status.Success
    assert struct.unpack("<f", read(out, np.uint8).tobytes()[4:8])[0] == np.float32(0.1)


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


@pytest.mark.parametrize("grid", [[-1], [2**32], [1.5], ["2"]])
def test_finalize_refuses_entries_that_are_not_u32(schedule, library, grid):
    command = command_for(schedule, library, "geometry")
    with pytest.raises(RuntimeError):
        command.finalize(grid)
    with pytest.raises(RuntimeError):
        command.finalize([1], grid)


def test_finalize_takes_lists_only(schedule, library):
    command = command_for(schedule, library, "geometry")
    with pytest.raises(TypeError):
        command.finalize((1, 1))


@pytest.mark.parametrize("value", ["text", [1, 2], {"a": 1}, object()])
def test_values_that_convert_to_nothing(schedule, library, value):
    command = command_for(schedule, library, "geometry")
    assert command.set_arg(0, value) == status.InvalidArgValue


def test_int_outside_32_bits(schedule, library):
    command = command_for(schedule, library, "geometry")
    with pytest.raises(RuntimeError):
        command.set_arg(0, 2**31)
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
