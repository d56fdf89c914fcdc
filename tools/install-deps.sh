#!/bin/bash
# Installs what the build needs on a Debian 12 machine. Safe to run again: it does nothing when
# everything is present.
set -euo pipefail

packages=(clang-19 lld-19 llvm-19 libc++-19-dev libc++abi-19-dev libclang-rt-19-dev clang-tidy-19
    clang-format-19 qemu-system-arm picolibc-aarch64-linux-gnu libgcc-12-dev-arm64-cross ccache
    ninja-build cmake libcli11-dev libfmt-dev nlohmann-json3-dev libboost-context-dev libssl-dev
    zlib1g-dev liblz4-dev liblapack-dev libblas-dev libgtest-dev libgmock-dev gdb-multiarch git)

# Runs a command as root: directly when this is root, else through sudo.
as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "install-deps: installing needs root, and there is no sudo: run $0 as root" >&2
        exit 1
    fi
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing with apt-get: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The AArch64 images link LAPACK, BLAS and LZ4 from Debian's :arm64 packages, unpacked into a
# sysroot inside the build folder.
root="$(cd "$(dirname "$0")/.." && pwd)"
sysroot="$root/build/sysroot-arm64"
if [ ! -f "$sysroot/.complete" ]; then
    if ! dpkg --print-foreign-architectures | grep -q arm64; then
        as_root dpkg --add-architecture arm64
        as_root apt-get update -qq
    fi
    echo "Unpacking the arm64 LAPACK, BLAS and LZ4 into $sysroot"
    mkdir -p "$sysroot/debs"
    (cd "$sysroot/debs" && apt-get download -qq liblapack-dev:arm64 liblapack3:arm64 \
        libblas-dev:arm64 libblas3:arm64 liblz4-dev:arm64 liblz4-1:arm64 libgfortran5:arm64)
    for deb in "$sysroot"/debs/*.deb; do dpkg -x "$deb" "$sysroot"; done
    touch "$sysroot/.complete"
fi
