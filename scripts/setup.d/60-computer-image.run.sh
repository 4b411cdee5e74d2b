#!/usr/bin/env bash
# Builds the local computer image (a small Debian system made with debootstrap, packed as an OCI
# image layout) and loads it into the default root folder under the computer-image alias, so that
# a first `create` with the alias needs no public registry. The layout is cached outside the
# clone, keyed by this script and the mirror; loading is skipped when the root already has it.
set -euo pipefail
cd "$(dirname "$0")/../.."

: "${ORVANE_BUILD_DIR:?ORVANE_BUILD_DIR must name the build folder}"
alias_reference=docker.io/brantel/computer:local
suite=bookworm
program=$ORVANE_BUILD_DIR/orvane_computers/orvane-computers
kernel=$ORVANE_BUILD_DIR/guest/vmlinux
[ -s "$kernel" ] || kernel=$ORVANE_BUILD_DIR/guest/bzImage
root=${ORVANE_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/orvane-computers}

# The Debian mirror apt already uses here: deb822 sources first, then the one-line form.
mirror=$(
  { grep -hs -A3 '^Types:.*\bdeb\b' /etc/apt/sources.list.d/*.sources |
      awk '/^URIs:/ {print $2}' || true
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{print $2}' || true
  } 2>/dev/null | grep -v -- '-security' | head -n1 || true
)
mirror=${mirror:-http://deb.debian.org/debian}

key=$( { cat "$0"; echo "$mirror $suite"; } | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvane/computer-image-$key
layout=$cache/layout

if [ ! -s "$layout/index.json" ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "computer image: debootstrap $suite from $mirror" >&2
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/build-XXXXXX")
  trap '$sudo rm -rf "$work"' EXIT
  # Device nodes and owners need root; the packed layer keeps them.
  $sudo debootstrap --variant=minbase --include=ca-certificates,procps,iproute2 \
    "$suite" "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; echo "computer image: debootstrap failed" >&2; exit 1; }
  $sudo rm -rf "$work/root/var/cache/apt/archives"/*.deb "$work/root/var/lib/apt/lists"/*
  $sudo bash runtime/containers/pack-oci-layout.sh "$work/root" "$work/layout" "$alias_reference" \
    '{"Env":["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"],"Cmd":["/bin/sleep","infinity"],"WorkingDir":"/root"}'
  $sudo chown -R "$(id -u):$(id -g)" "$work/layout"
  rm -rf "$layout"
  mv "$work/layout" "$layout"
fi

# Loading needs the guest kernel and the init image, which earlier steps and the build make.
if [ ! -s "$kernel" ]; then
  echo "computer image: no guest kernel at $kernel yet; not loaded" >&2
  exit 0
fi
marker=$root/.computer-image-$key
if [ ! -e "$marker" ]; then
  mkdir -p "$root"
  # A failed load leaves the layout cached and is tried again by the next set-up; the tests do
  # not need it, so it does not fail the set-up.
  # Loading needs no network; as root the program would make its bridge network for nothing, so
  # it runs in a network namespace of its own that ends with it.
  own_network=()
  [ "$(id -u)" != 0 ] || own_network=(unshare --net)
  if "${own_network[@]}" "$program" load --root "$root" --kernel "$kernel" --dir "$layout"; then
    touch "$marker"
  else
    echo "computer image: loading $layout into $root failed; run scripts/setup again" >&2
  fi
fi
