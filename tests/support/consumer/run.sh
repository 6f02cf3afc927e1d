#!/usr/bin/env bash
# Usage: run.sh <source dir> <build dir of the library> <scratch dir>
# Installs the built library into a scratch prefix, builds the consumer against the package and
# runs it. Then configures the consumer against the checkout with add_subdirectory and builds its
# object there (the library's generated headers made, not the library itself: that would compile
# the whole project again), and checks that its link command names the checkout's two libraries.
set -euo pipefail
src=$1 build=$2 scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
# Runs a step with its output kept aside, shown when the step fails.
quiet() { "$@" > "$scratch/step.log" 2>&1 || { s=$?; cat "$scratch/step.log"; echo "failed ($s): $*"; exit 1; }; }
quiet cmake --install "$build" --prefix "$scratch/prefix"
quiet cmake -S "$src/tests/support/consumer" -B "$scratch/pkg" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix"
quiet cmake --build "$scratch/pkg"
LD_LIBRARY_PATH="$scratch/prefix/lib:$scratch/prefix/lib64" "$scratch/pkg/consumer"
# The pkg-config file is relocatable: it names the prefix it was installed under.
flags=$(PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig" pkg-config --cflags --libs mpls)
case "$flags" in *"$scratch/prefix/lib/pkgconfig/../../include/mpls"*) ;; *) echo "bad pkg-config flags: $flags"; exit 1 ;; esac
quiet cmake -S "$src/tests/support/consumer" -B "$scratch/sub" -G Ninja -DMPLS_CHECKOUT="$src"
quiet cmake --build "$scratch/sub" --target CMakeFiles/consumer.dir/main.cpp.o
link=$(ninja -C "$scratch/sub" -t commands consumer | tail -n 1)
for lib in mpls/src/libmpls.so mpls/platform/libmpls_platform.so; do
  case " $link " in *" $lib "*) ;; *) echo "the consumer's link command lacks $lib: $link"; exit 1 ;; esac
done
echo "add_subdirectory: the consumer compiles against the checkout and links $(echo "$link" | grep -o 'mpls[^ ]*\.so' | tr '\n' ' ')"
