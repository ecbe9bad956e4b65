"""Test stand-in for a tensor framework: numpy-backed tensors with a device.

Only what the Orvane bindings read is here: data_ptr(), shape, nbytes, dtype
and device (with type and index).
"""

import numpy as _np


class dtype:
    def __init__(self, name, np_type):
        self.name = name
        self.np_type = np_type

    def __repr__(self):
        return "torch." + self.name


float32 = dtype("float32", _np.float32)
float16 = dtype("float16", _np.float16)
float64 = dtype("float64", _np.float64)
int32 = dtype("int32", _np.int32)
int64 = dtype("int64", _np.int64)
uint8 = dtype("uint8", _np.uint8)
bool = dtype("bool", _np.bool_)  # noqa: A001 - the framework's own name


class device:
    def __init__(self, type, index=None):  # noqa: A002
        if isinstance(type, str) and ":" in type:
            type, index = type.split(":")
            index = int(index)
        self.type = type
        self.index = index

    def __repr__(self):
        return f"device(type='{self.type}', index={self.index})"


class Tensor:
    def __init__(self, array, dev):
        self._array = array
        self.device = dev if isinstance(dev, device) else device(dev)
        self.dtype = next(d for d in (float32, float16, float64, int32, int64, uint8, bool)
                          if d.np_type == array.dtype.type)

    def data_ptr(self):
        return self._array.ctypes.data

    @property
    def shape(self):
        return tuple(self._array.shape)

    @property
    def nbytes(self):
        return self._array.nbytes

    def numpy(self):
        return self._array


def tensor(data, dtype=float32, device="cpu"):  # noqa: A002
    return Tensor(_np.ascontiguousarray(_np.array(data, dtype=dtype.np_type)), device)


def zeros(*shape, dtype=float32, device="cpu"):  # noqa: A002
    return Tensor(_np.zeros(shape, dtype=dtype.np_type), device)
