"""Drives the stalled-stream measurements of bench/exec-flow/run against a serving service."""
import json
import socket
import sys
import time

path, pid, image = sys.argv[1], sys.argv[2], sys.argv[3]


def resident_mb():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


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


ask({"op": "create", "image": image, "name": "flow", "memoryBytes": 268435456, "cpus": 1})
ask({"op": "start", "id": "flow"})
idle = resident_mb()
print(f"idle resident memory: {idle:.1f} MB")

# 1 GB into a command that never reads: the client sends with a time-out and keeps trying.
client = connect({"op": "exec", "id": "flow", "argv": ["sh", "-c", "echo $$; exec sleep 600"],
                  "stdin": True})
guest_pid = first_line(client)
client.settimeout(0.5)
block = frame(b"z" * 65536)
sent, peak_in, until = 0, 0.0, time.monotonic() + 20
while sent < 10**9 and time.monotonic() < until:
    try:
        sent += client.send(block)
    except socket.timeout:
        pass
    peak_in = max(peak_in, resident_mb() - idle)
run_kill(guest_pid)
client.close()
print(f"stdin to a command that never reads: {sent / 2**20:.1f} MiB taken of 1 GB in 20 s, "
      f"peak {peak_in:.1f} MB above idle")

# 2 GB from a command to a client that never reads (after the first line, its process id).
client = connect({"op": "exec", "id": "flow",
                  "argv": ["sh", "-c", "echo $$; exec busybox dd if=/dev/zero bs=1M count=2048"]})
guest_pid = first_line(client)
peak_out, until = 0.0, time.monotonic() + 20
while time.monotonic() < until:
    peak_out = max(peak_out, resident_mb() - idle)
    time.sleep(0.1)
run_kill(guest_pid)
client.close()
print(f"2 GB of output to a client that never reads: peak {peak_out:.1f} MB above idle")
print(f"result: {max(peak_in, peak_out):.1f} MB")
