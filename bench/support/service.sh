# Sourced by the benchmarks that talk to the service through its socket: the kernel it boots, a
# tiny busybox image, and the service itself on a private root under the benchmark's folder.

# The kernel file the service boots: vmlinux, or bzImage where the build made only that.
bench_kernel() {
  local build=$1
  if [ -s "$build/guest/vmlinux" ]; then echo "$build/guest/vmlinux"; else echo "$build/guest/bzImage"; fi
}

# Packs a static busybox as the OCI image REFERENCE into the layout folder LAYOUT; the given
# commands are links to it. Its default command sleeps, so that a started computer stays up. The
# image's files are put together beside LAYOUT, in the benchmark's own folder.
bench_busybox_layout() {
  local layout=$1 reference=$2 files=$1.files
  shift 2
  mkdir -p "$files/bin" "$files/etc" "$files/tmp"
  cp /bin/busybox "$files/bin/busybox"
  for command in "$@"; do ln -s busybox "$files/bin/$command"; done
  echo 'root:x:0:0:root:/:/bin/sh' >"$files/etc/passwd"
  echo 'root:x:0:' >"$files/etc/group"
  bash runtime/containers/pack-oci-layout.sh "$files" "$layout" "$reference" \
    '{"Env":["PATH=/bin"],"Cmd":["/bin/sleep","100000"]}'
  rm -rf "$files"
}

# Starts the service on the root WORK/root and the socket WORK/s.sock, after loading the image
# layout folders given after WORK, and waits until it listens. Sets $server to its process id. As root
# the service makes a bridge network: it then runs in a network namespace of its own, so that the
# bridge, its taps and its firewall table never touch the machine's own network.
bench_serve() {
  local build=$1 kernel=$2 work=$3 layout own_network=()
  shift 3
  [ "$(id -u)" != 0 ] || own_network=(unshare --net sh -c 'ip link set dev lo up && exec "$@"' sh)
  for layout in "$@"; do
    "${own_network[@]}" "$build/orvane_computers/orvane-computers" load --root "$work/root" \
      --kernel "$kernel" --dir "$layout" >/dev/null
  done
  "${own_network[@]}" "$build/orvane_computers/orvane-computers" serve --root "$work/root" \
    --kernel "$kernel" --socket "$work/s.sock" >"$work/serve.log" 2>&1 &
  server=$!
  for _ in $(seq 3000); do
    grep -q listening "$work/serve.log" 2>/dev/null && return 0
    kill -0 "$server" 2>/dev/null || { cat "$work/serve.log" >&2; exit 1; }
    sleep 0.2
  done
  echo "the service did not listen within 10 minutes; its log:" >&2
  cat "$work/serve.log" >&2
  exit 1
}
