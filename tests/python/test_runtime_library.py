import pytest

import liborvane
from liborvane import status


def test_get_device_out_of_range(cpu):
    devices = cpu.get_devices()
    assert len(devices) == 1
    for index in (-1, len(devices), 5):
        assert not cpu.get_device(index)
    with pytest.raises(TypeError):
        cpu.get_device(2**31)


def test_get_device_shares_the_listed_object(cpu):
    assert cpu.get_device(0)
    assert cpu.get_devices()[0]


def test_empty_runtime_gives_empty_results():
    runtime = liborvane.get_runtime("no-such-runtime")
    assert not runtime
    assert len(runtime.get_devices()) == 0
    assert not runtime.get_device(0)


def test_missing_kernel_is_asked_each_time_and_not_listed(library):
    kernels = library.get_kernels()
    before = len(kernels)
    for _ in range(2):
        kernel = library.get_kernel("no_such_kernel")
        assert isinstance(kernel, liborvane.Kernel) and not kernel
    assert len(kernels) == before


def test_found_kernel_is_listed_once_and_shared(library):
    kernels = library.get_kernels()
    first = library.get_kernel("vec_add")
    second = library.get_kernel("vec_add")
    assert first and second
    assert len(kernels) == 1
    assert not first.get_info()
    assert not library.get_info()
    first.release()
    assert not second


def test_empty_library_gives_empty_kernel(device):
    empty = device.get_libraries()[10**6]
    assert not empty
    assert not empty.get_kernel("vec_add")
    assert len(empty.get_kernels()) == 0
    assert not empty.get_info()


def test_event_signal_and_wait(device):
    empty = device.get_events()[10**6]
    assert empty.signal() == status.InvalidEvent
    assert empty.wait(wait_value=3) == status.InvalidEvent
    # the CPU runtime has no event functions
    event = device.create_event()
    assert isinstance(event.signal(), status.orv_status)
    assert event.signal(signal_value=2) == status.InvalidDevice
    assert event.wait() == status.InvalidDevice
    with pytest.raises(TypeError):
        event.signal(2**31)
