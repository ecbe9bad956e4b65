"""Python side of the Orvane runtime: the Buffer class and tensor data types."""

from liborvane import Buffer
from liborvane import data_type as _dt

__all__ = ["Buffer", "get_data_type"]

_T = _dt.orv_data_type

# Element type names as frameworks spell them, to Orvane data types: every
# enumeration member under its own name, and the frameworks' other spellings.
# The 4-bit types are left out: frameworks pack them their own way, so such
# tensors stay untyped.
_ALIASES = {
    "float": "float32", "half": "float16", "double": "float64",
    "int": "int32", "short": "int16", "long": "int64",
    "float8_e4m3fn": "float8", "float8_e5m2": "bfloat8",
}
_PACKED = {"float4", "bfloat4", "int4", "uint4"}
_BY_NAME = {name: member for name, member in _T.__members__.items() if name not in _PACKED}
_BY_NAME.update({alias: _T.__members__[name] for alias, name in _ALIASES.items()})


class _UnsupportedDataType(TypeError):
    """A tensor element type that no Orvane data type holds as it is."""


def _dtype_name(dtype):
    name = getattr(dtype, "name", None)
    if not isinstance(name, str):
        name = str(dtype)
    # "torch.float32" and similar framework spellings
    return name.rsplit(".", 1)[-1].lower()


def get_data_type(tensor):
    """Return the _orv_data_type value of a tensor's elements, 0 when it has
    no dtype or a 4-bit one. Raise TypeError, naming the dtype, for one that
    no Orvane data type holds (complex, object, str, structured, ...) and for
    one in non-native byte order: a kernel would read other numbers."""
    dtype = getattr(tensor, "dtype", None)
    if dtype is None:
        return int(_T.undefined)
    if isinstance(dtype, _T):
        return int(dtype)
    name = _dtype_name(dtype)
    if name in _PACKED:
        return int(_T.undefined)
    member = _BY_NAME.get(name)
    if member is None:
        raise _UnsupportedDataType(f"tensor dtype {dtype!r} has no Orvane data type")
    if not getattr(dtype, "isnative", True):
        raise _UnsupportedDataType(f"tensor dtype {dtype!r} is not in native byte order; "
                                   "pass a copy in native order")
    return int(member)
