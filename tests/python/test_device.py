import json
import os
import pathlib

import pytest

import liborvane
from liborvane import event_type


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# A path as str, bytes or any os.PathLike object (os.fspath).
PATH_FORMS = [str, pathlib.Path, os.fsencode, PathLike, lambda p: PathLike(os.fsencode(p))]


@pytest.mark.parametrize("as_path", PATH_FORMS)
def test_load_library_by_path(device, kernels_path, as_path):
    libraries = device.get_libraries()
    before = len(libraries)
    lib = device.load_library(as_path(kernels_path))
    assert lib and len(libraries) == before + 1
    assert lib.get_kernel("scale")


# A name that is no UTF-8 is named in the text as os.fsdecode gives it.
@pytest.mark.parametrize("name", ["missing.so", "missing-\udcff.so"])
@pytest.mark.parametrize("as_path", PATH_FORMS)
def test_load_library_from_a_missing_file(device, tmp_path, as_path, name):
    libraries = device.get_libraries()
    before = len(libraries)
    path = str(tmp_path / name)
    with pytest.raises(RuntimeError) as raised:
        device.load_library(as_path(path))
    assert str(raised.value) == "load_library: failed to load library " + path
    assert len(libraries) == before + 1
    assert not libraries[before]


@pytest.mark.parametrize("data, size", [(b"\x7fELF", 4), ("image", 5), (b"abc", 100), (bytearray(b"ab"), 2)])
def test_load_library_from_memory_is_refused_by_the_cpu_runtime(device, data, size):
    with pytest.raises(RuntimeError, match="^load_library: failed to create library from data$"):
        device.load_library(data, size)


def write_catalog(tmp_path, document):
    path = tmp_path / "catalog.json"
    path.write_text(json.dumps(document))
    return liborvane.load_catalog(str(path))


def test_load_library_from_a_catalog_without_the_name(device, tmp_path):
    catalog = write_catalog(tmp_path, {"Libraries": [{"Name": "other", "Architectures": []}]})
    libraries = device.get_libraries()
    before = len(libraries)
    with pytest.raises(RuntimeError) as raised:
        device.load_library(catalog, "wanted")
    assert str(raised.value) == "load_library: failed to load library wanted"
    assert len(libraries) == before


def test_load_library_from_a_catalog_entry_the_plugin_refuses(device, tmp_path):
    arch = device.get_property_str("Architecture")
    catalog = write_catalog(tmp_path, {"Libraries": [{
        "Name": "wanted", "Architectures": [{"Name": arch, "BinaryData": "image", "FileSize": 5}],
        "Functions": [{"Symbol": "vec_add"}]}]})
    libraries = device.get_libraries()
    before = len(libraries)
    with pytest.raises(RuntimeError, match="^load_library: failed to load library wanted$"):
        device.load_library(catalog, "wanted")
    assert len(libraries) == before + 1


def test_load_library_from_a_catalog_without_libraries(device, tmp_path):
    catalog = write_catalog(tmp_path, {"Other": 1})
    with pytest.raises(RuntimeError) as raised:
        device.load_library(catalog, "wanted")
    assert "load_library" not in str(raised.value)


def test_load_library_arguments_that_fit_no_form(device):
    with pytest.raises(TypeError):
        device.load_library("a", "b")
    with pytest.raises(TypeError):
        device.load_library(3)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        device.load_library(PathLike(3))


def test_creations_on_the_cpu_device(device):
    streams, events, schedules = device.get_streams(), device.get_events(), device.get_schedules()
    counts = len(streams), len(events), len(schedules)
    stream = device.create_stream()
    assert stream
    assert not device.create_event()
    assert not device.create_event(event_type.Fence)
    assert not device.create_event(event_type=event_type.Signal)
    assert device.create_schedule()
    assert (len(streams), len(events), len(schedules)) == (counts[0] + 1, counts[1] + 3, counts[2] + 1)


def test_device_info_is_empty_without_a_vendor(device):
    assert not device.get_info()
