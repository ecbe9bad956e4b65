"""The three sample kernels (examples/kernels) driven from Python with numpy.

Each result is checked against numpy; the times are medians of several runs.

    cd build
    PYTHONPATH=python:../python /usr/bin/python3 ../examples/python/samples.py [--quick] [kernel library]
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

import liborvane
from liborvane import data_type, status


class Cpu:
    type = "cpu"
    index = 0


class NumpyTensor:
    """The tensor protocol over a contiguous numpy array. Naming the "cpu"
    device lets the CPU plugin work in the array's own memory: kernel results
    appear in the array with no copy back."""

    device = Cpu()

    def __init__(self, array):
        self.array = np.ascontiguousarray(array)
        self.shape, self.nbytes, self.dtype = self.array.shape, self.array.nbytes, self.array.dtype

    def data_ptr(self):
        return self.array.ctypes.data


def check(result, what):
    if result != status.Success:
        sys.exit(f"{what}: {result.name}")


class Launch:
    """One kernel command in a schedule of its own; numpy arrays in `args`
    become buffers, (value, data type) pairs scalars."""

    def __init__(self, device, library, kernel_name, args, grid, block, shared_bytes=0):
        kernel = library.get_kernel(kernel_name)
        if not kernel:
            sys.exit(f"kernel {kernel_name} not found")
        self.buffers = []
        self.schedule = device.create_schedule()
        self.command = self.schedule.create_command(kernel)
        for index, arg in enumerate(args):
            if isinstance(arg, np.ndarray):
                buffer = device.create_buffer(NumpyTensor(arg))
                self.buffers.append(buffer)
                check(self.command.set_arg(index, buffer), f"{kernel_name} argument {index}")
            else:
                value, dtype = arg
                check(self.command.set_arg(index, value, data_type=dtype), f"{kernel_name} argument {index}")
        check(self.command.finalize(grid, block, shared_bytes), f"{kernel_name} finalize")

    def run(self, runs):
        """The median wall time of `runs` runs, in ms."""
        return median_ms(runs, lambda: check(self.schedule.run(), "run"))

    def release(self):
        # Plugin objects live until they are released, not until their last handle goes.
        for buffer in self.buffers:
            buffer.release()
        self.schedule.release()


def median_ms(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append((time.perf_counter() - start) * 1e3)
    return statistics.median(times)


def report(kernel, what, right, kernel_ms, numpy_ms):
    print(f"{kernel:<10} {what:<44} {'correct' if right else 'WRONG  '}  median {kernel_ms:8.2f} ms  "
          f"numpy {numpy_ms:8.2f} ms")
    return right


def vector_add(device, library, count, runs):
    i = np.arange(count)
    a = (i % 1000).astype(np.float32)
    b = (0.5 * (i % 7)).astype(np.float32)
    c = np.zeros(count, np.float32)
    blocks = 1024
    launch = Launch(device, library, "vector_add", [a, b, c, (count, data_type.int32)], [blocks], [1])
    kernel_ms = launch.run(runs)
    launch.release()
    numpy_ms = median_ms(runs, lambda: np.add(a, b))
    return report("vector_add", f"c = a + b, {count} floats, {blocks} blocks x 1", np.array_equal(c, a + b),
                  kernel_ms, numpy_ms)


def block_sum(device, library, count, runs):
    # Small whole numbers: every partial sum is exact, whatever the order of adding.
    values = (np.arange(count) % 16).astype(np.float32)
    blocks, width = 128, 64
    partial = np.zeros(blocks, np.float32)
    launch = Launch(device, library, "block_sum", [values, partial, (count, data_type.int64)], [blocks], [width],
                    2 * width * 4)
    kernel_ms = launch.run(runs)
    launch.release()
    numpy_ms = median_ms(runs, lambda: values.sum(dtype=np.float64))
    return report("block_sum", f"sum of {count} floats, {blocks} blocks x {width}",
                  partial.sum(dtype=np.float64) == values.sum(dtype=np.float64), kernel_ms, numpy_ms)


def matmul(device, library, n, runs):
    tile = 32
    i = np.arange(n * n)
    # Small whole numbers keep every sum exact whatever the order.
    a = (i % 3).astype(np.float32).reshape(n, n)
    b = ((i // n + 2 * i) % 4).astype(np.float32).reshape(n, n)
    c = np.zeros((n, n), np.float32)
    launch = Launch(device, library, "matmul", [a, b, c, (n, data_type.int32)], [n // tile, n // tile], [tile],
                    2 * tile * tile * 4)
    kernel_ms = launch.run(runs)
    launch.release()
    numpy_ms = median_ms(runs, lambda: a @ b)
    return report("matmul", f"{n} x {n} floats, {tile} x {tile} tiles", np.array_equal(c, a @ b), kernel_ms,
                  numpy_ms)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes and few runs")
    parser.add_argument("library", nargs="?", default=os.path.join("examples", "libsample_kernels.so"),
                        help="the sample kernel library (default: %(default)s)")
    options = parser.parse_args()

    runtime = liborvane.get_runtime("cpu")
    device = runtime.get_device(0) if runtime else None
    if not device:
        sys.exit('no "cpu" runtime found in ORVANE_RUNTIME_PATH (default ./runtime_libs)')
    try:
        library = device.load_library(options.library)
    except RuntimeError:
        sys.exit(f"cannot load the kernel library {options.library}")
    print(f"device: {device.get_property_str('Architecture')}, {device.get_property_int('Size')} processors")

    quick = options.quick
    runs = 3 if quick else 20
    right = vector_add(device, library, 1 << 16 if quick else 1 << 24, runs)
    right &= block_sum(device, library, 1 << 16 if quick else 1 << 24, runs)
    right &= matmul(device, library, 64 if quick else 512, 3 if quick else 5)
    library.release()
    return 0 if right else 1


if __name__ == "__main__":
    sys.exit(main())
