#!/usr/bin/env bash
# Usage: run.sh <source dir> <build dir of the library> <scratch dir>
# Installs the built library into a scratch prefix and builds the consumer against the package,
# then builds the consumer again against the checkout with add_subdirectory.
set -euo pipefail
src=$1 build=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$src/tests/support/consumer" -B "$scratch/pkg" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/pkg" >/dev/null
LD_LIBRARY_PATH="$scratch/prefix/lib:$scratch/prefix/lib64" "$scratch/pkg/consumer"
# The pkg-config file is relocatable: it names the prefix it was installed under.
flags=$(PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig" pkg-config --cflags --libs mpls)
case "$flags" in *"$scratch/prefix/lib/pkgconfig/../../include/mpls"*) ;; *) echo "bad pkg-config flags: $flags"; exit 1 ;; esac
cmake -S "$src/tests/support/consumer" -B "$scratch/sub" -G Ninja -DMPLS_CHECKOUT="$src" >/dev/null
cmake --build "$scratch/sub" --target consumer >/dev/null
"$scratch/sub/consumer"
