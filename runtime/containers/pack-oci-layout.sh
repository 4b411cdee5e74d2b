#!/usr/bin/env bash
# Packs a folder into a one-layer OCI image layout for linux/amd64.
#
# usage: pack-oci-layout.sh ROOT-FOLDER OUTPUT-FOLDER REFERENCE [CONFIG-JSON]
# CONFIG-JSON is the image configuration's "config" object ({"Entrypoint":[…],"Env":[…],…}).
# REFERENCE is written whole as the image's name. The output is byte-for-byte the same for the
# same input (fixed owners and times), so the image digest changes only with the content.
# An existing OUTPUT-FOLDER is replaced in one step.
set -euo pipefail
root=${1:?root folder}
output=${2:?output folder}
reference=${3:?image reference}
config=${4:-"{}"}

work=$(mktemp -d "${output}.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
layout=$work/layout
mkdir -p "$layout/blobs/sha256"

tar --create --file="$work/layer.tar" --directory="$root" --sort=name --format=gnu \
  --owner=0 --group=0 --numeric-owner --mtime=@0 .
diffId=$(sha256sum "$work/layer.tar" | cut -d' ' -f1)
gzip -n -6 <"$work/layer.tar" >"$work/layer.tar.gz"

# Moves a file into the blobs under its digest; prints "<digest> <size>".
addBlob() {
  local digest size
  digest=$(sha256sum "$1" | cut -d' ' -f1)
  size=$(stat -c %s "$1")
  mv "$1" "$layout/blobs/sha256/$digest"
  echo "$digest $size"
}

read -r layerDigest layerSize < <(addBlob "$work/layer.tar.gz")

printf '{"architecture":"amd64","os":"linux","config":%s,"rootfs":{"type":"layers","diff_ids":["sha256:%s"]}}' \
  "$config" "$diffId" >"$work/config.json"
read -r configDigest configSize < <(addBlob "$work/config.json")

printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.image.config.v1+json","digest":"sha256:%s","size":%s},"layers":[{"mediaType":"application/vnd.oci.image.layer.v1.tar+gzip","digest":"sha256:%s","size":%s}]}' \
  "$configDigest" "$configSize" "$layerDigest" "$layerSize" >"$work/manifest.json"
read -r manifestDigest manifestSize < <(addBlob "$work/manifest.json")

printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:%s","size":%s,"platform":{"architecture":"amd64","os":"linux"},"annotations":{"io.containerd.image.name":"%s","org.opencontainers.image.ref.name":"%s"}}]}' \
  "$manifestDigest" "$manifestSize" "$reference" "$reference" >"$layout/index.json"
printf '{"imageLayoutVersion":"1.0.0"}' >"$layout/oci-layout"

rm -rf "$output.old"
if [ -e "$output" ]; then mv "$output" "$output.old"; fi
mv "$layout" "$output"
rm -rf "$output.old"
