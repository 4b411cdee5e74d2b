#!/usr/bin/env bash
# Makes (once) a Debian minbase tree with debootstrap and packs it as three gzip tar layers,
# cached outside the repository. Prints the folder that holds layer1.tar.gz … layer3.tar.gz.
set -euo pipefail
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvane/ext4-bench
tree=$cache/debian-minbase
layers=$cache/layers
mkdir -p "$cache"
if [ ! -d "$tree" ]; then
  staging=$(mktemp -d "$cache/debootstrap.XXXXXX")
  debootstrap --variant=minbase bookworm "$staging" http://deb.debian.org/debian >&2
  mv "$staging" "$tree"
fi
if [ ! -f "$layers/layer3.tar.gz" ]; then
  staging=$(mktemp -d "$cache/layers.XXXXXX")
  # Three layers as an image build would stack them: the base without /usr/share, then
  # /usr/share, then /var with a lower file removed by a whiteout.
  tar -C "$tree" --numeric-owner --xattrs --exclude=./usr/share --exclude=./var -czf "$staging/layer1.tar.gz" .
  tar -C "$tree" --numeric-owner --xattrs -czf "$staging/layer2.tar.gz" ./usr/share
  mkdir -p "$staging/top/etc" && touch "$staging/top/etc/.wh.motd"
  tar -C "$tree" --numeric-owner --xattrs -cf "$staging/layer3.tar" ./var
  tar -C "$staging/top" --numeric-owner -rf "$staging/layer3.tar" ./etc/.wh.motd
  gzip -n "$staging/layer3.tar"
  rm -rf "$staging/top"
  rm -rf "$layers" && mv "$staging" "$layers"
fi
echo "$layers"
