import os
import sys

import pytest

import liborvane
from conftest import check_python, run_python

MODULE_DOC = ("\n        Orvane - Python API\n        -----------------------\n\n"
              "        .. currentmodule:: orvane\n\n        .. autosummary::\n"
              "           :toctree: _generate\n\n           system\n           devices\n    ")


def test_module_attributes():
    assert liborvane.__doc__ == MODULE_DOC
    assert liborvane.__version__ == ""


CLASS_NAMES = ["Info", "Layout", "Buffer", "Buffers", "Kernel", "Kernels", "Library", "Stream", "Event",
               "Command", "Commands", "Schedule", "Librarys", "Schedules", "Streams", "Events", "Device",
               "Devices", "Runtime", "Runtimes", "Infos"]


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_classes_have_no_constructor(name):
    cls = getattr(liborvane, name)
    with pytest.raises(TypeError, match=f"^liborvane.{name}: No constructor defined!$"):
        cls()


@pytest.mark.parametrize("name, doc", [
    ("Info", "Hierarchical property tree returned by Orvane info queries."),
    ("Buffers", "Collection of memory buffers."),
    ("Librarys", "Collection of library objects."),
    ("Runtime", "Runtime environment for executing commands."),
])
def test_class_docstrings(name, doc):
    assert getattr(liborvane, name).__doc__ == doc


def test_signatures_name_registered_python_types():
    assert "-> liborvane.Info" in liborvane.Kernel.get_info.__doc__
    assert "-> liborvane.Commands" in liborvane.Schedule.get_commands.__doc__
    assert "orv_dim3" in liborvane.Schedule.create_command.__doc__


def test_reimport_reuses_the_completed_module():
    check_python("""
        import sys
        import liborvane as first
        del sys.modules["liborvane"]
        import liborvane as second
        assert first is second
        assert second.status.Success == 0
    """)


def version_dirs():
    return os.environ.get("ORVANE_PY_VERSION_MODULES", "").split(":")


@pytest.mark.parametrize("tag, expected", [("version_3_99", "3.99"), ("version_3_1", "3.1")])
def test_other_interpreter_version_refuses_import(tag, expected):
    directory = next((d for d in version_dirs() if d.endswith(tag)), None)
    assert directory, "ORVANE_PY_VERSION_MODULES must name the version-check builds"
    result = run_python("""
        import sys
        try:
            import liborvane
        except ImportError as e:
            print(e)
        else:
            print("imported")
    """, env={"PYTHONPATH": directory})
    message = (f"Python version mismatch: module was compiled for Python {expected}, but the interpreter "
               f"version is incompatible: {sys.version}.")
    assert result.stdout.strip() == message


def test_import_registers_only_and_the_first_system_call_loads_plugins(tmp_path):
    log = tmp_path / "orvane.log"
    check_python(f"""
        import os
        import liborvane
        assert liborvane.property.get_name(0) == "Name"
        assert liborvane.status.Success == 0
        assert not os.path.exists({str(log)!r}) or "Loading Runtime plugin" not in open({str(log)!r}).read()
        assert liborvane.get_runtimes()
        assert "Loading Runtime plugin" in open({str(log)!r}).read()
    """, env={"ORVANE_LOG_ENABLE": "1", "ORVANE_LOG_FILE": str(log), "ORVANE_LOG_LEVEL": "info"})
