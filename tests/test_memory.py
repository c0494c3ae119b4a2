"""What a transmutation call may take: a call whose results cannot fit is refused before any work
with a MemoryError naming its estimate, a call that fits runs, and results too large for the memory
the process may use but not for the disk keep their compositions in a temporary file that answers
as memory does, pickles, and goes away with the results.

Each case runs in a child process under a resource limit (tests/_memory_job.py)."""
import json
import os
import re
import resource
import subprocess
import sys
from pathlib import Path

import pytest

from _fixtures import HANG_GUARD

JOB = Path(__file__).resolve().parent / "_memory_job.py"

pytestmark = pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer runtime maps terabytes of shadow memory: no address-space or data limit leaves it room")


def job(*steps, address_space_kib=None, env=None, **rooms):
    """The outcomes of `steps` in a child process; `address_space_kib` limits it from its start."""
    args = [sys.executable, str(JOB)]
    for name, value in rooms.items():
        args += [f"--{name.replace('_', '-')}", str(value)]
    args += list(steps)

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (address_space_kib * 1024, resource.RLIM_INFINITY))

    # One malloc arena: glibc otherwise gives threads arenas of their own that grow by whole heaps as the
    # threads happen to allocate, by up to 25 MB more in one run of a job than in the next, which would
    # leave a room of a few tens of MB measuring glibc's slack instead of what the call keeps (and a
    # thread that then cannot have its thread-local data aborts the process).
    done = subprocess.run(args, capture_output=True, text=True, timeout=HANG_GUARD,
                          env={**os.environ, "MALLOC_ARENA_MAX": "1", **(env or {})},
                          preexec_fn=limit if address_space_kib else None)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_a_call_too_large_for_the_address_space_is_refused_with_its_estimate():
    # Two years of pulses for 2,000 materials under ulimit -v 4000000: about 70 GB of results.
    [outcome] = job("call:2000:100000", address_space_kib=4_000_000)
    message = outcome["refused"]
    estimate = int(re.search(r"would take about (\d+) bytes", message).group(1))
    assert estimate >= 2000 * 100000 * 8  # at least a float64 per material and step
    assert "2000 materials x 100000 steps x " in message
    assert re.search(r"\d+ nuclides reachable on average x 8\.125 bytes per nuclide and step", message)
    room = int(re.search(r"The process may use (\d+) bytes \(RLIMIT_AS, set by ulimit -v\)", message).group(1))
    assert room < 4_000_000 * 1024 < estimate
    for reduction in (r"store at most \d+ steps", r"transmute the materials in batches of at most \d+"):
        assert re.search(reduction, message), message


def test_a_refusal_under_a_tight_address_space_is_three_short_lines_within_the_room():
    # Under ulimit -v 1500000 the process has little address space left after its warm-up: the
    # refusal says the estimate, the room and what to change on three short lines, and the share it
    # gives the worker threads is never more than the room itself.
    [outcome] = job("call:2000:100000", address_space_kib=1_500_000)
    lines = outcome["refused"].split("\n")
    assert len(lines) == 3 and all(len(line) < 400 for line in lines), lines
    assert lines[0].startswith("the results of this call would take about ")
    assert lines[2].startswith("Reduce the call: ")
    room = int(re.search(r"^The process may use (\d+) bytes", lines[1]).group(1))
    share = re.search(r"of which the worker threads' stacks and heaps may take (\d+) bytes", lines[1])
    assert (share and int(share.group(1)) < room) or "all of which the worker threads" in lines[1], lines[1]


def test_the_largest_batch_a_refusal_proposes_runs_just_inside_the_limit():
    # After a warm-up the address space is limited to what the process maps plus 700 MB (of which
    # the threads' heaps may take 64 MiB each).  The refusal of 1,000 materials proposes the largest
    # batch that fits; that batch runs whole.
    refused, advised = job("call:1000:2000", "advised:2000", as_room=700_000_000)
    batch = int(re.search(r"in batches of at most (\d+)", refused["refused"]).group(1))
    assert 1 <= batch < 1000
    assert advised.get("ran") == batch, advised


def test_results_too_large_for_memory_live_on_disk_and_answer_as_in_memory(tmp_path):
    # 150 materials x 600 steps hold about 25 MB of compositions and 8 MB of other results; the process
    # may take only 30 MB more private memory (ulimit -d), which files mapped shared do not count against.
    on_disk, pickled, released = job("call:150:600", "pickle", "release", data_room=30_000_000,
                                      tmp=tmp_path, env={"TMPDIR": str(tmp_path)})
    assert on_disk.get("ran") == 150, on_disk
    assert on_disk["mapped"] >= 1  # the compositions are a file of the temporary directory
    assert list(tmp_path.iterdir()) == []  # which has no name there
    [in_memory] = job("call:150:600", tmp=tmp_path)
    assert in_memory["mapped"] == 0
    assert on_disk["answers"] == in_memory["answers"]
    assert pickled["answers"] == in_memory["answers"]
    assert released["mapped"] == 0


def test_a_budget_set_in_the_environment_decides_where_results_live(tmp_path):
    # 40 materials x 300 steps hold about 1 MB of compositions: beyond a budget of 100 kB they live in
    # a temporary file, within one of 1 GB in memory, and either way they answer alike.
    [on_disk] = job("call:40:300", tmp=tmp_path, env={"TMPDIR": str(tmp_path), "KOVA_MEMORY_BUDGET": "100kB"})
    [in_memory] = job("call:40:300", tmp=tmp_path, env={"TMPDIR": str(tmp_path), "KOVA_MEMORY_BUDGET": "1 GB"})
    assert on_disk.get("ran") == 40 and in_memory.get("ran") == 40
    assert on_disk["mapped"] >= 1 and in_memory["mapped"] == 0
    assert on_disk["answers"] == in_memory["answers"]


def test_a_budget_that_is_not_a_size_is_a_value_error(monkeypatch):
    import kova
    chain = str(Path(__file__).resolve().parents[1] / "examples" / "data" / "library" / "chain")
    setters = [kova.set_transmutation_decay_data, kova.set_transmutation_reactions,
               kova.set_transmutation_fission_yields]
    for setter in setters:
        setter(chain)
    try:
        monkeypatch.setenv("KOVA_MEMORY_BUDGET", "lots")
        material = kova.Material.from_atom_densities({"Co60": 1e-3}, id=1)
        with pytest.raises(ValueError, match='^KOVA_MEMORY_BUDGET must be a size such as 2GB, 1500MiB or 800000000 '
                                             r'\(bytes\), got "lots"$'):
            kova.transmute([material], kova.PulseSchedule([kova.Cooldown(60.0)]))
        monkeypatch.setenv("KOVA_MEMORY_BUDGET", "2GB")
        assert kova.transmute([material], kova.PulseSchedule([kova.Cooldown(60.0)])).num_steps == 1
    finally:
        for setter in setters:
            setter(None)
