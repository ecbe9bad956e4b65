"""Python side of the Orvane runtime: the Buffer class and tensor data types."""

from liborvane import Buffer
from liborvane import data_type as _dt

__all__ = ["Buffer", "get_data_type"]

_T = _dt.orv_data_type

# Element type names as frameworks spell them, to Orvane data types.
_BY_NAME = {
    "float32": _T.float32, "float": _T.float32,
    "float16": _T.float16, "half": _T.float16,
    "bfloat16": _T.bfloat16,
    "float64": _T.float64, "double": _T.float64,
    "int32": _T.int32, "int": _T.int32,
    "uint32": _T.uint32,
    "int16": _T.int16, "short": _T.int16,
    "uint16": _T.uint16,
    "int8": _T.int8,
    "uint8": _T.uint8,
    "int64": _T.int64, "long": _T.int64,
    "uint64": _T.uint64,
    "bool": _T.bool,
    "float8": _T.float8, "float8_e4m3fn": _T.float8,
    "bfloat8": _T.bfloat8, "float8_e5m2": _T.bfloat8,
}


def _dtype_name(dtype):
    name = getattr(dtype, "name", None)
    if not isinstance(name, str):
        name = str(dtype)
    # "torch.float32" and similar framework spellings
    return name.rsplit(".", 1)[-1].lower()


def get_data_type(tensor):
    """Return the _orv_data_type value of a tensor's elements, 0 when unknown."""
    dtype = getattr(tensor, "dtype", None)
    if dtype is None:
        return int(_T.undefined)
    if isinstance(dtype, _T):
        return int(dtype)
    return int(_BY_NAME.get(_dtype_name(dtype), _T.undefined))
