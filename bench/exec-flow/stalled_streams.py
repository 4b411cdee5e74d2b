"""Drives the stalled-stream measurements of bench/exec-flow/run against a serving service.

usage: stalled_streams.py SOCKET SERVICE-PID IMAGE ROUNDS SECONDS FIGURES
Prints every round's peaks, and writes one figure per round to the file FIGURES: the larger of
the round's two peaks of resident memory above idle, in MB.
"""
import json
import socket
import sys
import time

path, pid, image, rounds, seconds, figures = sys.argv[1], sys.argv[2], sys.argv[3], \
    int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]


def resident_mb():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    sys.exit(f"no resident memory for process {pid}")


def connect(request):
    client = socket.socket(socket.AF_UNIX)
    client.connect(path)
    client.sendall(json.dumps(request).encode() + b"\n")
    return client


def ask(request):
    reply = json.loads(connect(request).makefile().readline())
    if not reply["ok"]:
        sys.exit("request failed: " + json.dumps(reply))


def frame(payload):
    return bytes([1]) + len(payload).to_bytes(4, "big") + payload


def first_line(client):
    data = b""
    while data.count(b"\n") < 2:  # the acknowledgement, then the command's first line
        data += client.recv(65536)
    return data.split(b"\n")[1][5:].decode()


def run_kill(pid_in_guest):
    client = connect({"op": "exec", "id": "flow", "argv": ["sh", "-c", f"kill {pid_in_guest}"]})
    while client.recv(65536):
        pass


def stalled_input():
    """Pushes up to 1 GB into a command that never reads; the peak above idle and what it took."""
    client = connect({"op": "exec", "id": "flow", "argv": ["sh", "-c", "echo $$; exec sleep 600"],
                      "stdin": True})
    guest_pid = first_line(client)
    client.settimeout(0.2)
    block = frame(b"z" * 65536)
    # A send may take part of a frame: the rest goes first, so the frames stay whole and in step.
    pending, sent, peak = memoryview(b""), 0, 0.0
    until = time.monotonic() + seconds
    while sent < 10**9 and time.monotonic() < until:
        if not pending:
            pending = memoryview(block)
        try:
            taken = client.send(pending)
            pending, sent = pending[taken:], sent + taken
        except socket.timeout:
            pass
        peak = max(peak, resident_mb() - idle)
    run_kill(guest_pid)
    client.close()
    return peak, sent


def stalled_output():
    """A command writes 2 GB to a client that never reads (after its first line, its process id)."""
    client = connect({"op": "exec", "id": "flow",
                      "argv": ["sh", "-c", "echo $$; exec busybox dd if=/dev/zero bs=1M count=2048"]})
    guest_pid = first_line(client)
    peak, until = 0.0, time.monotonic() + seconds
    while time.monotonic() < until:
        peak = max(peak, resident_mb() - idle)
        time.sleep(0.05)
    run_kill(guest_pid)
    client.close()
    return peak


ask({"op": "create", "image": image, "name": "flow", "memoryBytes": 268435456, "cpus": 1})
ask({"op": "start", "id": "flow"})
idle = resident_mb()
print(f"idle resident memory of the service (process {pid}): {idle:.1f} MB")
for round_number in range(1, rounds + 1):
    peak_in, sent = stalled_input()
    peak_out = stalled_output()
    print(f"round {round_number}: stdin to a command that never reads took {sent / 2**20:.1f} MiB "
          f"of 1 GB in {seconds:.0f} s, peak {peak_in:.1f} MB above idle; 2 GB of output to a "
          f"client that never reads, peak {peak_out:.1f} MB above idle")
    with open(figures, "a") as out:
        out.write(f"{max(peak_in, peak_out):.2f}\n")
