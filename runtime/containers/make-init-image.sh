#!/usr/bin/env bash
# Makes the init image: the guest agent as PID 1 (/sbin/init) on what becomes every virtual
# machine's read-only root disk. The folders the agent mounts over exist already, because that
# disk cannot be written once the machine runs.
#
# usage: make-init-image.sh AGENT OUTPUT-FOLDER REFERENCE
set -euo pipefail
agent=${1:?agent binary}
output=${2:?output folder}
reference=${3:?image reference}

root=$(mktemp -d "${output}.root.XXXXXX")
trap 'rm -rf "$root"' EXIT
chmod 0755 "$root"
mkdir -p "$root"/{sbin,proc,sys,dev,run,tmp,mnt,etc,rootfs}
# Debugging information only makes the disk larger and the boot read more.
strip --strip-debug -o "$root/sbin/orvane-agent" "$agent"
chmod 0755 "$root/sbin/orvane-agent"
ln -s orvane-agent "$root/sbin/init"

"$(dirname "$0")/pack-oci-layout.sh" "$root" "$output" "$reference" \
  '{"Entrypoint":["/sbin/orvane-agent"]}'
