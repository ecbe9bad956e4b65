import pytest

import liborvane
from liborvane import property as prop
from conftest import check_python


def test_property_by_name_and_by_id(cpu, device):
    assert cpu.get_property_str("Name") == "cpu"
    assert cpu.get_property_str(prop.Name) == "cpu"
    assert device.get_property_int("Size") > 0
    assert device.get_property_int(prop.Size) == device.get_property_int("Size")
    assert device.get_property_str("Type") == "cpu"


@pytest.mark.parametrize("name", ["Nmae", "name", "RP_Name", "", "Name\x00", "Name\x00x"])
def test_unknown_property_name(cpu, name):
    with pytest.raises(RuntimeError) as raised:
        cpu.get_property_int(name)
    assert str(raised.value) == "Invalid property: _PROPERTY_INVALID"


def test_property_of_another_kind_raises_the_variant_error(cpu):
    with pytest.raises(RuntimeError) as raised:
        cpu.get_property_int("Name")
    assert "Invalid property" not in str(raised.value)


@pytest.mark.parametrize("name", ["Vendor", "SubUnits", "MaxPower"])
def test_property_the_device_does_not_answer(device, name):
    with pytest.raises(RuntimeError) as raised:
        device.get_property_str(name)
    assert str(raised.value) == "Invalid property: " + name


def test_plain_integer_is_no_property(cpu):
    with pytest.raises(TypeError):
        cpu.get_property_int(6)


def test_property_keys(cpu, schedule):
    assert cpu.get_property_keys() == [prop.Name, prop.Type, prop.Vendor, prop.Size, prop.ID]
    assert all(isinstance(k, prop.orv_property) for k in cpu.get_property_keys())
    assert schedule.get_property_keys() == [prop.ElapsedTime]


def test_empty_handle_from_collection(device):
    buffers = device.get_buffers()
    for index in (-1, len(buffers), 2**31 - 1):
        empty = buffers[index]
        assert isinstance(empty, liborvane.Buffer)
        assert not empty
        with pytest.raises(RuntimeError, match="^Invalid property: Name$"):
            empty.get_property_str("Name")
        with pytest.raises(RuntimeError, match="^Invalid property: Keys$"):
            empty.get_property_keys()
    with pytest.raises(TypeError):
        buffers[2**31]
    with pytest.raises(TypeError):
        buffers["0"]


def test_collection_is_a_live_view(device):
    schedules = device.get_schedules()
    before = len(schedules)
    sched = device.create_schedule()
    assert len(schedules) == before + 1 == schedules.size()
    assert bool(schedules)
    last = schedules[len(schedules) - 1]
    assert last
    sched.release()
    assert not last  # both share one object


def test_iteration_follows_the_list(device):
    events = device.get_events()
    device.create_event()
    items = list(iter(events))
    assert len(items) == len(events)
    it = iter(device.get_events())
    device.create_event()  # the list grows while it is walked
    assert len(list(it)) == len(device.get_events())


def test_failed_creation_is_listed_and_false(device):
    events = device.get_events()
    before = len(events)
    event = device.create_event()
    assert not event
    assert len(events) == before + 1
    assert not events[before]


def test_release_twice_and_copies(device):
    sched = device.create_schedule()
    copy = device.get_schedules()[len(device.get_schedules()) - 1]
    assert sched.release() is None
    assert sched.release() is None
    assert not sched and not copy


def test_explicit_del_releases_but_dropping_does_not(device):
    schedules = device.get_schedules()
    before = len(schedules)
    sched = device.create_schedule()
    listed = schedules[before]
    del sched
    assert listed
    listed.__del__()
    assert not listed
    assert len(schedules) == before + 1  # released, it stays listed
    assert not schedules[before]


# A release leaves its entry in the collection, so a loop that walks one and
# releases each item releases them all, those listed before included.
@pytest.mark.parametrize("make, collection", [
    ("dev.create_buffer(shape=[4], settings=1)", "dev.get_buffers()"),
    ("dev.create_schedule()", "dev.get_schedules()"),
    ("sched.create_command(kernel)", "sched.get_commands()"),
    ("dev.load_library(path)", "dev.get_libraries()"),
    ("dev.create_stream()", "dev.get_streams()"),
])
def test_cleanup_loop_releases_every_item(kernels_path, make, collection):
    check_python(f"""
        import liborvane
        path = {kernels_path!r}
        dev = liborvane.get_runtime("cpu").get_device(0)
        sched = dev.create_schedule()
        kernel = dev.load_library(path).get_kernel("vec_add")
        made = [{make} for _ in range(6)]
        assert all(made)
        items = {collection}
        for item in items:
            item.release()
        assert not any(made)
        assert len(items) >= 6 and not any(items)
    """)


def test_releasing_a_device_empties_its_lists():
    # Releasing device 0 ends it for the whole process, so it runs apart.
    check_python("""
        import liborvane
        dev = liborvane.get_runtime("cpu").get_device(0)
        schedules = dev.get_schedules()
        dev.create_schedule()
        assert len(schedules) == 1
        dev.release()
        assert len(schedules) == 0 and not schedules
        again = liborvane.get_runtime("cpu").get_devices()[0]
        assert not again
        assert not again.create_schedule()
    """)


def test_float_and_integer_list_accessors(device, schedule):
    assert schedule.get_property_flt("ElapsedTime") == 0.0
    assert isinstance(schedule.get_property_flt(prop.ElapsedTime), float)
    buf = device.create_buffer(shape=[3, 5], settings=1)
    assert buf.get_property_int_vec("Shape") == [3, 5]
    assert buf.get_property_int("Size") == 60
    assert buf.get_property_str("Type") == "buffer"
    with pytest.raises(RuntimeError):
        buf.get_property_flt("Size")  # an integer property
