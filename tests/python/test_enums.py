import pytest

import liborvane
from liborvane import data_type, event_type, property, status


def test_status_members_are_the_named_codes_in_ascending_order():
    members = status.orv_status.__members__
    assert len(members) == 67
    values = [int(m) for m in members.values()]
    assert values == sorted(values)
    assert values[0] == -88 and values[-1] == 0
    assert -20 not in values and 4 not in values
    assert status.Success == 0
    assert status.orv_status.InvalidSystem.value == -88
    assert status.InvalidDevice == -83


def test_property_members_and_count():
    members = property.orv_property.__members__
    assert len(members) == 46
    assert list(members)[0] == "Name" and list(members)[-1] == "_PROPERTY_CNT"
    assert property.get_count() == property._PROPERTY_CNT
    assert int(property.get_count()) == 45
    assert property.get(0) == property.Name


@pytest.mark.parametrize("bad_id", [45, -1, 1000])
def test_property_get_and_get_type_refuse_ids_outside_range(bad_id):
    with pytest.raises(RuntimeError, match="^Invalid property$"):
        property.get(bad_id)
    with pytest.raises(RuntimeError, match="^Invalid property$"):
        property.get_type(bad_id)


@pytest.mark.parametrize("pid, name", [(0, "Name"), (11, "Keys"), (45, "_PROPERTY_CNT"),
                                       (-1, "_PROPERTY_INVALID"), (46, ""), (-2, "")])
def test_property_get_name(pid, name):
    assert property.get_name(pid) == name


@pytest.mark.parametrize("pid, kind", [(0, "str"), (8, "int_vec"), (9, "str_vec"), (17, "obj_vec"),
                                       (30, "flt"), (6, "int")])
def test_property_get_type(pid, kind):
    assert property.get_type(pid) == kind


def test_property_get_enum_is_exact():
    assert property.get_enum("Size") == property.Size
    missing = property.get_enum("size")
    assert int(missing) == -1
    assert missing.name == "???"
    assert int(property.get_enum("RP_Size")) == -1
    assert int(property.get_enum("Size\x00")) == -1


def test_event_and_data_types():
    assert [int(m) for m in event_type.orv_event_type.__members__.values()] == [0, 1, 2]
    assert list(event_type.orv_event_type.__members__) == ["Shared", "Signal", "Fence"]
    assert data_type.bool.value == 19
    assert data_type.orv_data_type(3) == data_type.bfloat16
    names = list(data_type.orv_data_type.__members__)
    assert names[0] == "undefined" and names[1] == "float32" and names[-1] == "bool"
    assert len(names) == 20


def test_enumerations_compare_with_integers():
    assert data_type.float32 == 1
    assert event_type.Signal == 1
    assert property.Keys == 11
    assert liborvane.status.orv_status(-50) == status.InvalidArgValue
