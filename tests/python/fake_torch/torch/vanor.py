"""Test stand-in for the framework's Orvane device: "vanor" tensors keep their
contents in an Orvane buffer on the CPU runtime's device 0."""

import liborvane
from orvane import get_data_type

calls = []


def get_vanor_buffer(tensor):
    calls.append(tensor)
    buffer = getattr(tensor, "_vanor_buffer", None)
    if buffer is None:
        device = liborvane.get_runtime("cpu").get_device(0)
        buffer = device.create_buffer(shape=list(tensor.shape), settings=get_data_type(tensor))
        tensor._vanor_buffer = buffer
    return buffer
