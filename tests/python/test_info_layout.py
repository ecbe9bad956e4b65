import json
import os
import pathlib

import numpy as np
import pytest

import liborvane
from liborvane import data_type
from conftest import check_python


@pytest.fixture
def catalog_path(tmp_path):
    path = tmp_path / "catalog.json"
    path.write_text(json.dumps({"Libraries": [{"Name": "first", "Architectures": []},
                                              {"Name": "second", "Architectures": []}],
                                "Count": 2}))
    return str(path)


def test_info_from_catalog_reads_the_document(catalog_path):
    info = liborvane.load_catalog(catalog_path)
    assert info
    assert info.get(["Libraries", "0", "Name"]) == "first"
    assert info.get(path=["Libraries", "1", "Name"]) == "second"
    document = info.get()
    assert document["Count"] == 2 and len(document["Libraries"]) == 2


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# Any path-like object names the file, as os.fspath gives it.
@pytest.mark.parametrize("as_path", [str, pathlib.Path, os.fsencode, lambda p: PathLike(os.fsencode(p)), PathLike])
def test_catalog_from_any_path_like_object(catalog_path, as_path):
    info = liborvane.load_catalog(as_path(catalog_path))
    assert info.get(["Libraries", "1", "Name"]) == "second"


@pytest.mark.parametrize("path", [3, None, PathLike(3), ["a"]])
def test_catalog_path_that_is_no_path(path):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        liborvane.load_catalog(path)


@pytest.mark.parametrize("path", [["Missing"], ["Count", "x"], ["Libraries", "x"]])
def test_info_lookup_errors_reach_python(catalog_path, path):
    info = liborvane.load_catalog(catalog_path)
    with pytest.raises(RuntimeError):
        info.get(path)


@pytest.mark.parametrize("path, message", [(["a", "b"], "Property not found: a.b"),
                                           ([], "Property not found: "),
                                           (["runtime", "devices"], "Property not found: runtime.devices")])
def test_empty_info_get_raises(path, message):
    info = liborvane.lookup_device_info("no-such-device")
    assert not info
    with pytest.raises(RuntimeError) as raised:
        info.get(path)
    assert str(raised.value) == message


def test_catalog_that_does_not_exist_is_listed_and_reads_as_null(tmp_path):
    catalogs = liborvane.get_catalogs()
    before = len(catalogs)
    info = liborvane.load_catalog(str(tmp_path / "missing.json"))
    assert info
    assert info.get() is None
    assert len(catalogs) == before + 1
    assert len(liborvane.get_catalogs()) == before + 1


def test_device_info_database():
    db = liborvane.get_device_info()
    assert isinstance(db, dict) and list(db) == ["acme-gpu-x1"]
    assert db["acme-gpu-x1"].get(["Name"]) == "Acme X1"
    entry = liborvane.lookup_device_info("acme-gpu-x1")
    assert entry.get(["Cores", "1"]) == 8
    assert not liborvane.lookup_device_info("ACME-GPU-X1")


def test_device_info_database_without_files():
    check_python("""
        import liborvane
        assert liborvane.get_device_info() == {}
        assert not liborvane.lookup_device_info("acme-gpu-x1")
    """, env={"ORVANE_DEVICE_PATH": ""})


@pytest.mark.parametrize("size, rank, numel, size_bytes", [(16, 1, 16, 16), (0, 0, 1, 1)])
def test_host_buffer_by_size(size, rank, numel, size_bytes):
    buf = liborvane.create_buffer(size)
    assert buf
    layout = buf.shape()
    assert layout.rank == rank
    assert layout.numel == numel
    assert layout.dtype == data_type.undefined
    assert layout.dim(0) == (size if rank else 0)
    assert layout.stride(0) == (1 if rank else 0)
    assert buf.size_bytes == size_bytes
    assert buf.data_ptr() == 0


def test_layout_reads_only_entries_below_rank(device):
    layout = device.create_buffer(shape=[3, 5], settings=1).layout()
    assert isinstance(layout.dtype, data_type.orv_data_type) and layout.dtype == data_type.float32
    assert layout.data_type() == data_type.float32
    assert (layout.rank, layout.numel) == (2, 15)
    assert [layout.dim(i) for i in range(3)] == [3, 5, 0]
    assert [layout.stride(i) for i in range(3)] == [1, 3, 0]
    assert layout.stride(5) == 0
    # an index past the rank is past it at any width
    assert layout.dim(2**32) == layout.dim(2**32 + 1) == layout.stride(2**32 + 1) == 0
    assert layout.dim(2**64 - 1) == 0
    assert layout.dim(np.uint64(1)) == 5


def test_layout_is_a_snapshot_with_properties_not_methods(device):
    assert isinstance(liborvane.Layout.__dict__["dtype"], property)
    assert isinstance(liborvane.Layout.__dict__["rank"], property)
    assert isinstance(liborvane.Layout.__dict__["numel"], property)
    buf = device.create_buffer(shape=[4], settings=8)
    layout = buf.shape()
    buf.release()
    assert layout.dim(0) == 4 and layout.dtype == data_type.int32


def test_runtime_lookup():
    assert not liborvane.get_runtime("no-such-runtime")
    runtimes = liborvane.get_runtimes()
    names = [r.get_property_str("Name") for r in runtimes if r]
    assert "cpu" in names
    assert len(liborvane.get_runtimes()) == len(runtimes)


def nested_catalog(levels):
    """A catalog `levels` deep: the document, "Libraries" and arrays below."""
    return '{"Libraries": ' + "[" * (levels - 1) + "]" * (levels - 1) + "}"


def depth_of(value):
    levels = 0
    while isinstance(value, (list, dict)):
        levels += 1
        if not value:
            break
        value = next(iter(value.values())) if isinstance(value, dict) else value[0]
    return levels


def test_info_get_reads_a_catalog_a_thousand_levels_deep(tmp_path):
    path = tmp_path / "deep.json"
    path.write_text(nested_catalog(1000))
    info = liborvane.load_catalog(str(path))
    assert depth_of(info.get()) == 1000
    assert depth_of(info.get(["Libraries"])) == 999


def test_info_get_refuses_a_catalog_a_million_levels_deep(tmp_path):
    path = tmp_path / "deeper.json"
    path.write_text(nested_catalog(1000000))
    # Far past any stack: in a fresh interpreter.
    check_python(f"""
        import liborvane
        info = liborvane.load_catalog({str(path)!r})
        assert info.get() is None
        try:
            info.get(["Libraries"])
        except RuntimeError:
            pass
        else:
            raise AssertionError("a refused document has no Libraries")
    """)
