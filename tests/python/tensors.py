"""A minimal tensor-like object over a numpy array, for the bindings' tests.

Each attribute the bindings read can be left out, so tests can show what an
object without it gives.
"""

import numpy as np

_MISSING = object()


class Device:
    def __init__(self, type, index=None):  # noqa: A002
        self.type = type
        self.index = index


class ArrayTensor:
    def __init__(self, array, device=_MISSING, data_ptr=_MISSING, shape=_MISSING, nbytes=_MISSING,
                 dtype=_MISSING):
        self.array = np.ascontiguousarray(array)
        if device is not _MISSING:
            self.device = device
        if data_ptr is not _MISSING:
            if data_ptr is not None:
                self.data_ptr = data_ptr
        else:
            self.data_ptr = lambda: self.array.ctypes.data
        if shape is not None:
            self.shape = self.array.shape if shape is _MISSING else shape
        if nbytes is not None:
            self.nbytes = self.array.nbytes if nbytes is _MISSING else nbytes
        if dtype is not None:
            self.dtype = self.array.dtype if dtype is _MISSING else dtype


def tensor(values, dtype=np.float32, **kwargs):
    return ArrayTensor(np.array(values, dtype=dtype), **kwargs)
