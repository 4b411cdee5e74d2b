#!/usr/bin/env bash
# Builds the guest kernel from Debian's linux-source-6.1 with guest/kernel/guest.config and puts
# it in $ORVANE_BUILD_DIR/guest/ twice: vmlinux (uncompressed, booted through PVH: under software
# emulation it starts about a second sooner, as nothing is decompressed) and bzImage. The kernels
# are kept in a cache outside the clone, keyed by the configuration, the kernel source and this
# script, so a second set-up does not build them again.
set -euo pipefail
cd "$(dirname "$0")/../.."

: "${ORVANE_BUILD_DIR:?ORVANE_BUILD_DIR must name the build folder}"
fragment=guest/kernel/guest.config
source_tarball=/usr/src/linux-source-6.1.tar.xz
[ -r "$source_tarball" ] || { echo "guest kernel: $source_tarball missing (package linux-source-6.1)" >&2; exit 1; }

source_version=$(dpkg-query -W -f='${Version}' linux-source-6.1)
key=$( { cat "$fragment" "$0"; echo "$source_version"; } | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvane/kernel-$key

# Set-ups running at once (several clones on one machine) wait for one build of the same kernel
# instead of each building it.
mkdir -p "$(dirname "$cache")"
exec 9>"$cache.lock"
flock 9

if [ ! -s "$cache/bzImage" ] || [ ! -s "$cache/vmlinux" ]; then
  echo "guest kernel: building in $cache" >&2
  work=$(mktemp -d "$(dirname "$cache")/build-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  tar -xf "$source_tarball" -C "$work"
  tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
  make -C "$tree" -s tinyconfig
  "$tree/scripts/kconfig/merge_config.sh" -m -O "$tree" "$tree/.config" "$fragment" >/dev/null
  make -C "$tree" -s olddefconfig
  # A setting that Kconfig dropped (a missing dependency) would leave a kernel that cannot boot
  # the machines; say which one instead.
  missing=0
  while IFS= read -r line; do
    case "$line" in
      CONFIG_*=*)
        grep -qx "$line" "$tree/.config" || { echo "guest kernel: $line did not take" >&2; missing=1; } ;;
      "# CONFIG_"*" is not set")
        name=${line#\# }; name=${name%% *}
        if grep -q "^$name=" "$tree/.config"; then echo "guest kernel: $name should be off" >&2; missing=1; fi ;;
    esac
  done < "$fragment"
  [ "$missing" = 0 ] || exit 1
  make -C "$tree" -s -j"$(nproc)" bzImage
  mkdir -p "$work/out"
  cp "$tree/arch/x86/boot/bzImage" "$work/out/bzImage"
  # Without symbols; the notes that make it bootable through PVH stay.
  objcopy -R .comment -S "$tree/vmlinux" "$work/out/vmlinux"
  cp "$tree/.config" "$work/out/config"
  rm -rf "$cache"
  mv -T "$work/out" "$cache"
fi

mkdir -p "$ORVANE_BUILD_DIR/guest"
for kernel in vmlinux bzImage; do
  target=$ORVANE_BUILD_DIR/guest/$kernel
  cp "$cache/$kernel" "$target.tmp"
  mv "$target.tmp" "$target"
done
echo "guest kernel: $ORVANE_BUILD_DIR/guest/vmlinux (and bzImage)" >&2
