"""The bytes the C library's allocator has handed out, for the benchmarks.

glibc's mallinfo2 counts over every arena, mapped chunks included; unlike the
resident set it does not depend on how the heap's pages happen to be shared,
so the difference with and without a results object is what that object holds.
"""
import ctypes
import gc


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def _mallinfo2():
    try:
        f = ctypes.CDLL("libc.so.6").mallinfo2
    except (OSError, AttributeError):
        return None
    f.restype = _MallInfo2
    return f


_MALLINFO2 = _mallinfo2()


def in_use():
    """Bytes in use in the heap after a garbage collection, or None without glibc's mallinfo2."""
    if _MALLINFO2 is None:
        return None
    gc.collect()
    info = _MALLINFO2()
    return info.uordblks + info.hblkhd
