import re

import numpy as np
import pytest

import liborvane
import torch
import torch.vanor
from liborvane import data_type, status
from tensors import ArrayTensor, Device, tensor


def read_back(buf, dtype=np.float32):
    out = ArrayTensor(np.zeros(buf.size_bytes // np.dtype(dtype).itemsize, dtype=dtype))
    assert buf.copy(out) == status.Success
    return out.array


def test_framework_tensor_on_cpu_is_wrapped_on_device_0(device):
    t = torch.Tensor(np.arange(1, 7, dtype=np.float32).reshape(2, 3), "cpu")
    buffers = device.get_buffers()
    before = len(buffers)
    buf = liborvane.create_buffer(t)
    assert buf and len(buffers) == before + 1
    assert buf.data_ptr() == t.data_ptr()
    layout = buf.shape()
    assert (layout.rank, layout.dim(0), layout.dim(1)) == (2, 2, 3)
    assert [layout.stride(i) for i in range(2)] == [0, 0]
    assert buf.dtype == data_type.float32 and buf.element_size() == 32
    assert buf.nbytes == buf.size_bytes == 24 and buf.numel() == 6


@pytest.mark.parametrize("value", [None, 3, 2.5, True, np.int64(3), "text", np.float32(1.5), np.True_,
                                   np.complex64(1j), np.array(2.5), np.array(True), np.array(1j), np.str_("x")])
def test_objects_without_dimensions_give_an_invalid_buffer(device, value):
    assert not device.create_buffer(value)
    # an int is the module function's byte size
    if not isinstance(value, (int, np.integer, np.bool_)):
        assert not liborvane.create_buffer(value)


def test_module_create_buffer_takes_an_int_as_size():
    assert liborvane.create_buffer(3).size_bytes == 3
    assert not liborvane.create_buffer(-3)


def test_zero_dimensional_framework_tensor(device):
    t = torch.Tensor(np.array(1.0, dtype=np.float32), "cpu")
    assert not device.create_buffer(t)


def test_tensor_of_an_unregistered_runtime_gives_an_invalid_buffer(device):
    t = torch.zeros(4, device="cuda:0")
    assert not device.create_buffer(t)


def test_tensor_on_a_missing_device_index(device):
    t = torch.zeros(4, device=torch.device("cpu", 5))
    with pytest.raises(RuntimeError, match="^Device not found: cpu 5$"):
        device.create_buffer(t)


def test_buffer_given_to_create_buffer(device):
    buf = device.create_buffer(shape=[4], settings=1)
    buffers = device.get_buffers()
    before = len(buffers)
    same = device.create_buffer(buf)
    assert len(buffers) == before
    assert same.data_ptr() == buf.data_ptr()
    assert liborvane.create_buffer(buf).data_ptr() == buf.data_ptr()
    same.release()
    assert not buf


def test_host_buffer_given_to_a_device_is_copied_there(device):
    host = liborvane.create_buffer(16)
    buf = device.create_buffer(host)
    assert buf and buf.data_ptr() != 0 and buf.size_bytes == 16


def test_vanor_tensor_goes_to_the_framework(device):
    t = torch.zeros(3, device="vanor")
    calls = len(torch.vanor.calls)
    buf = device.create_buffer(t, 2)
    assert buf and len(torch.vanor.calls) == calls + 1
    assert buf.data_ptr() != t.data_ptr()
    assert buf.dtype == data_type.float32


def test_object_without_device_keeps_the_callers_settings(device):
    t = tensor([1.0, 2.0, 3.0, 4.0])
    copied = device.create_buffer(t)
    wrapped = device.create_buffer(t, 2)
    assert copied.data_ptr() != t.data_ptr()
    assert wrapped.data_ptr() == t.data_ptr()
    t.array[0] = 9.0
    assert read_back(copied).tolist() == [1.0, 2.0, 3.0, 4.0]
    assert read_back(wrapped).tolist() == [9.0, 2.0, 3.0, 4.0]
    keyword = device.create_buffer(tensor=t, settings=2)
    assert keyword.data_ptr() == t.data_ptr()


def test_object_without_device_becomes_a_host_buffer():
    t = tensor([1, 2, 3], dtype=np.int32)
    buf = liborvane.create_buffer(t)
    assert buf and buf.data_ptr() == 0
    assert buf.dtype == data_type.int32 and buf.size_bytes == 12
    assert buf.copy(ArrayTensor(np.zeros(3, np.int32))) == status.InvalidDevice


@pytest.mark.parametrize("make", ["device.create_buffer([4, 4], 1)", "device.create_buffer((4, 4), 1)",
                                  "device.create_buffer(tensor=[4, 4], settings=1)",
                                  "device.create_buffer([np.int64(4), 4], np.uint32(1))"])
def test_a_list_given_as_the_tensor_is_a_shape(device, make):
    buf = eval(make)
    assert buf.dtype == data_type.float32 and buf.size_bytes == 64
    assert (buf.shape().rank, buf.shape().dim(0), buf.shape().dim(1)) == (2, 4, 4)


def test_a_shape_list_without_settings_is_untyped(device):
    buf = device.create_buffer([3, 5])
    assert buf.dtype == data_type.undefined and buf.size_bytes == 15
    with pytest.raises(TypeError, match="shape entries"):
        device.create_buffer([4, -1])
    with pytest.raises(TypeError, match="shape entries"):
        device.create_buffer([4, 1.5], 1)


def test_shape_overload_by_keyword(device):
    buf = device.create_buffer(shape=[4, 4], settings=1)
    assert buf.dtype == data_type.float32 and buf.size_bytes == 64
    layout = buf.layout()
    assert [layout.stride(i) for i in range(3)] == [1, 4, 0]
    untyped = device.create_buffer(shape=[4, 4])
    assert untyped.dtype == data_type.undefined and untyped.size_bytes == 16


@pytest.mark.parametrize("shape, error", [([1] * 9, ValueError), ([-1], TypeError)])
def test_shape_overload_refuses_bad_shapes(device, shape, error):
    with pytest.raises(error):
        device.create_buffer(shape=shape, settings=1)


# Four-bit elements: a part byte counts whole, in the host, the plugin and the
# memory check alike.
@pytest.mark.parametrize("count, size", [(1, 1), (3, 2), (7, 4), (9, 5)])
def test_four_bit_sizes_count_a_part_byte_whole(device, count, size):
    buf = device.create_buffer(shape=[count], settings=int(data_type.int4))
    assert buf.dtype == data_type.int4 and buf.size_bytes == size and buf.data_ptr() != 0
    assert buf.copy(ArrayTensor(np.zeros(size, np.uint8))) == status.Success
    assert buf.copy(ArrayTensor(np.zeros(size - 1, np.uint8))) == status.InvalidArgValue

    def made(nbytes):
        return device.create_buffer(ArrayTensor(np.zeros(size, np.uint8), shape=(count,), nbytes=nbytes,
                                                dtype=data_type.int4))
    assert made(size).size_bytes == size
    with pytest.raises(ValueError, match="smaller than its shape"):
        made(size - 1)


DATA_PTR_ERROR = "^data_ptr method of Pointer object must return 64-bit int$"


def raise_error():
    raise ValueError("no pointer")


@pytest.mark.parametrize("data_ptr", [raise_error, lambda: -1, lambda: 2**64, lambda: 1.5, lambda: b"x"])
def test_data_method_must_return_a_64_bit_int(device, data_ptr):
    t = tensor([1.0], data_ptr=data_ptr)
    with pytest.raises(TypeError, match=DATA_PTR_ERROR):
        device.create_buffer(t)


@pytest.mark.parametrize("make", [
    lambda device, kernel, array: device.create_buffer(array),
    lambda device, kernel, array: liborvane.create_buffer(array),
    lambda device, kernel, array: device.create_schedule().create_command(kernel, [array]),
])
@pytest.mark.parametrize("array", [np.zeros(4, np.float32), np.arange(3) > 1])
def test_numpy_array_offers_only_tobytes(device, library, make, array):
    with pytest.raises(TypeError, match=DATA_PTR_ERROR[:-1] + ": ndarray object has no data_ptr method .*; pass "):
        make(device, library.get_kernel("scale"), array)


class BadDtype:
    def __init__(self):
        self.array = np.zeros(2, np.float32)
        self.shape = (2,)
        self.nbytes = 8

    def data_ptr(self):
        return self.array.ctypes.data

    @property
    def dtype(self):
        raise KeyError("no dtype")


def test_failing_get_data_type_names_its_cause_and_prints_nothing(device, capfd):
    with pytest.raises(RuntimeError, match="^Failed to get data type$") as raised:
        device.create_buffer(BadDtype())
    assert isinstance(raised.value.__cause__, KeyError)
    assert capfd.readouterr().err == ""


def test_tensor_without_a_dtype_on_a_named_device_takes_the_settings_type(device):
    t = ArrayTensor(np.array([1.0, 2.0], np.float32), device=Device("cpu"), dtype=None)  # data type 0
    buf = device.create_buffer(t)
    assert buf.dtype == data_type.float16 and buf.size_bytes == 4


# Element types no Orvane data type holds, and native types in the other byte
# order: a kernel would read other numbers, so the buffer is refused.
@pytest.mark.parametrize("dtype", [
    np.dtype(">f4"), np.dtype(">i8"), np.dtype(">f2"), np.dtype(np.complex64), np.dtype(np.longdouble),
    np.dtype(object), np.dtype("M8[s]"), np.dtype("m8"), np.dtype([("a", "<i4"), ("b", "<f4")]),
    np.dtype("U3"), np.dtype("S3"), "complex", torch.dtype("complex64", np.complex64),
])
@pytest.mark.parametrize("place", [None, Device("cpu")])
def test_element_types_without_an_orvane_type_are_refused(device, schedule, library, dtype, place):
    t = ArrayTensor(np.zeros(2, dtype if isinstance(dtype, np.dtype) else np.complex64), device=place, dtype=dtype)
    kernel = library.get_kernel("scale")
    command = schedule.create_command(kernel)
    source = device.create_buffer(tensor([1.0, 2.0]))
    buffers, commands = device.get_buffers(), schedule.get_commands()
    before, live_commands = len(buffers), sum(map(bool, commands))
    text = "is not in native byte order" if isinstance(dtype, np.dtype) and not dtype.isnative else \
        "has no Orvane data type"
    for make in (device.create_buffer, liborvane.create_buffer, lambda t: command.set_arg(0, t),
                 lambda t: command.set_const(0, t), lambda t: schedule.create_command(kernel, [t]), source.copy):
        with pytest.raises(TypeError, match=f"^tensor dtype {re.escape(repr(dtype))} {text}"):
            make(t)
    assert len(buffers) == before
    assert sum(map(bool, commands)) == live_commands  # create_command kept no command


@pytest.mark.parametrize("dtype, expected", [
    (np.dtype("<f4"), data_type.float32), (np.dtype("=i2"), data_type.int16), (np.dtype("|u1"), data_type.uint8),
    (np.dtype("?"), data_type.bool), ("int4", data_type.undefined), (None, data_type.undefined),
])
def test_element_types_the_package_reads(dtype, expected):
    import orvane
    assert orvane.get_data_type(ArrayTensor(np.zeros(1), dtype=dtype)) == int(expected)


def test_nbytes_without_shape_counts_elements(device):
    t = tensor([1.0, 2.0, 3.0, 4.0], shape=None)
    buf = device.create_buffer(t, 1)
    assert buf.shape().rank == 1 and buf.shape().dim(0) == 4
    assert buf.size_bytes == 16
    assert read_back(buf).tolist() == [1.0, 2.0, 3.0, 4.0]


def test_memory_smaller_than_shape_is_refused(device):
    t = tensor([1.0, 2.0, 3.0, 4.0], nbytes=8)
    with pytest.raises(ValueError):
        device.create_buffer(t)
    with pytest.raises(ValueError):
        liborvane.create_buffer(tensor([1.0] * 9, shape=(1,) * 9))


def test_objects_missing_attributes(device):
    assert not device.create_buffer(tensor([1.0], nbytes=None))
    assert not device.create_buffer(tensor([1.0], data_ptr=None))


def test_empty_buffer_members(device):
    empty = device.get_buffers()[10**6]
    assert (empty.size_bytes, empty.nbytes, empty.data_ptr()) == (0, 0, 0)
    assert empty.shape().rank == 0 and empty.numel() == 1
    assert empty.element_size() == 0 and empty.data_type() == data_type.undefined
    assert empty.copy(ArrayTensor(np.zeros(1))) == status.InvalidBuffer


@pytest.mark.parametrize("settings, bits", [(1, 32), (2, 16), (19, 8), (16, 64), (14, 4)])
def test_element_size_in_bits(device, settings, bits):
    assert device.create_buffer(shape=[2], settings=settings).element_size() == bits


def test_copy_refuses_destinations_that_do_not_fit(device):
    buf = device.create_buffer(tensor([1.0, 2.0, 3.0, 4.0]))
    assert buf.copy(ArrayTensor(np.zeros(2, np.float32))) == status.InvalidArgValue
    assert buf.copy(ArrayTensor(np.zeros(4, np.float32), data_ptr=lambda: 0)) == status.InvalidArgValue
    assert buf.copy(ArrayTensor(np.zeros(4, np.float32), nbytes=None)) == status.InvalidArgValue
    assert buf.copy(None) == status.InvalidArgValue
    assert read_back(buf).tolist() == [1.0, 2.0, 3.0, 4.0]


def test_copy_buffer_makes_a_new_buffer(device):
    src = device.create_buffer(tensor([5.0, 6.0]))
    buffers = device.get_buffers()
    before = len(buffers)
    dst = device.copy_buffer(src)
    assert dst and len(buffers) == before + 1
    assert dst.data_ptr() != src.data_ptr()
    assert read_back(dst).tolist() == [5.0, 6.0]


def test_buffer_instances_cannot_be_made_from_python():
    with pytest.raises(TypeError, match="No constructor defined"):
        liborvane.Buffer.__new__(liborvane.Buffer)


def test_packages_are_fetched_when_needed_and_fetched_again_after_a_failure():
    import os
    import orvane
    module_dir = os.path.dirname(liborvane.__file__)
    package_dir = os.path.dirname(os.path.dirname(orvane.__file__))
    from conftest import check_python
    check_python(f"""
        import sys
        import liborvane

        class Vanor:
            class device:
                type = "vanor"
                index = None

        for value in (liborvane.get_runtime("cpu"), 2.5):
            try:
                liborvane.create_buffer(value)
            except ModuleNotFoundError as e:
                assert e.name == "orvane", e
            else:
                raise AssertionError("orvane was found")
        sys.path.append({package_dir!r})
        assert not liborvane.create_buffer(5.0)
        try:
            liborvane.create_buffer(Vanor())
        except ModuleNotFoundError as e:
            assert e.name == "torch", e
        else:
            raise AssertionError("torch was found")
    """, env={"PYTHONPATH": module_dir})


# The memory check uses the host's size rule, also for element counts near
# 2**61 and for sizes past 64 bits.
@pytest.mark.parametrize("dtype, count, size", [
    (np.uint8, 2**61, 2**61), (np.float32, 2**61 + 3, 2**63 + 12), (np.int16, 2**63 - 1, 2**64 - 2),
    (np.float64, 2**61, None), (np.float32, 2**62, None)])
def test_memory_check_follows_the_host_size_rule(dtype, count, size):
    def made(nbytes):
        return liborvane.create_buffer(ArrayTensor(np.zeros(1, dtype), shape=(count,), nbytes=nbytes))
    if size is None:
        with pytest.raises(ValueError, match="smaller than its shape"):
            made(2**64 - 1)
        return
    assert made(size).size_bytes == size
    with pytest.raises(ValueError, match="smaller than its shape"):
        made(size - 1)
