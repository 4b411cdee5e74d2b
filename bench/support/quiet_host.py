"""Waits, after a virtual machine has ended, until what its end set going on the host is done.

A machine's end frees its memory, and its last writes may still be going to the disk. On a host
that is itself a virtual machine with free page reporting (a balloon device), the freed memory is
handed back to the host's own hypervisor by a pass that runs about 2 s after the memory was
freed; a boot that runs during that pass, or that takes memory handed back just before, pays for
faulting it in again, some 200-400 ms in the guest kernel's memory set-up. Which boot that is
depends only on timing, so a benchmark that alternates two kinds of boots waits here after every
machine, whichever kind it was: then every boot starts on memory already handed back and with no
pass pending, as a start long after the last stop does.

wait_for_quiet_host() returns the seconds it waited.
"""
import time

REPORTED = "/sys/module/page_reporting/parameters/reported_kib"
# The reporting pass runs about 2 s after a free; a machine that freed no whole 2 MiB blocks
# starts none.
PASS_WAIT = 3.0
# A pass hands back memory in 64 MiB steps a few tens of ms apart: this long without a step ends it.
PASS_QUIET = 0.3
WRITEBACK_WAIT = 10.0
POLL = 0.02


def _reported_kib():
    try:
        with open(REPORTED) as counter:
            return int(counter.read())
    except (OSError, ValueError):
        return None


def _writeback_kib():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("Writeback:"):
                return int(line.split()[1])
    return 0


def wait_for_quiet_host():
    began = time.monotonic()
    # Pages under write to the disk: the machine's last flushes, or anyone's.
    while _writeback_kib() > 1024 and time.monotonic() - began < WRITEBACK_WAIT:
        time.sleep(POLL)
    reported = _reported_kib()
    if reported is not None:
        waited_from = time.monotonic()
        last_step = None
        while True:
            time.sleep(POLL)
            now = time.monotonic()
            value = _reported_kib()
            if value != reported:
                reported, last_step = value, now
            if last_step is not None and now - last_step >= PASS_QUIET:
                break
            if last_step is None and now - waited_from >= PASS_WAIT:
                break
    return time.monotonic() - began
