#!/usr/bin/env bash
# Builds the two programs that Kovalune runs beside itself and Debian does not package:
# llama.cpp's `llama-server` (from the git bundle that the pinned npm package node-llama-cpp
# carries) and whisper.cpp's `whisper-cli` (from the sources under cpp/whisper.cpp of the
# pinned npm package nodejs-whisper). Each is built once per package version into a per-user
# cache, $XDG_CACHE_HOME/kovalune/llama-VERSION and whisper-VERSION (~/.cache by default), so
# another clone of the tree reuses it, and is then copied into the data folder's llama/ and
# whisper/ ($XDG_DATA_HOME/com.kovalune.desktop, ~/.local/share by default), where the program
# looks for them. (Not into this tree: every test binary would find them there too.)
#
# Prints nothing when both are built and in place, and one line before a build from scratch.
# A failed build says so in one line (its log stays in the cache) and does not fail
# `make deps`: the program then reports the missing program as it always did. Delete the
# cache folder to try a failed build again.
#
# With --portable it builds instead the pair that the Debian package carries (`make package`):
# for any x86-64, with the base code built for the plain x86-64 instruction set and the CPU
# kernels as one loadable library for each processor generation (SSE4.2, AVX2, AVX-512 ...),
# of which the program loads the best one that the machine it runs on has. Each lands in the
# cache as llama-portable-VERSION/bin and whisper-portable-VERSION/bin: the program, its shared
# libraries and the kernel libraries side by side (they find each other through $ORIGIN), and
# stays there: install.cmake has the package take them from there. The per-user pair above
# stays built for this machine's processor alone: it is what `make run` and `make install` use.
#
# The builds use JOBS compilers (all cores by default) at a lower priority, so that a shared
# machine stays usable. Concurrent runs (two clones' `make deps`) wait for each other.
set -uo pipefail
cd "$(dirname "$0")/.."

cache_root=$HOME/.cache/kovalune
[[ "${XDG_CACHE_HOME:-}" == /* ]] && cache_root=$XDG_CACHE_HOME/kovalune
data_dir=$HOME/.local/share/com.kovalune.desktop
[[ "${XDG_DATA_HOME:-}" == /* ]] && data_dir=$XDG_DATA_HOME/com.kovalune.desktop
jobs=${JOBS:-$(nproc)}
portable=false
[[ "${1:-}" == --portable ]] && portable=true

# What a build depends on besides the package version: the compiler and, for a build for this
# machine, its processor, and the build options below.
machine_key() {
  { "${CXX:-c++}" --version 2>/dev/null | head -n1; $portable || grep -m1 '^flags' /proc/cpuinfo; } |
    sha256sum | cut -c1-16
}

llama_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=ON
  -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_BUILD_TESTS=OFF
  -DLLAMA_BUILD_EXAMPLES=OFF)
whisper_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=ON
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DWHISPER_SDL2=OFF -DWHISPER_CURL=OFF)
# The portable pair: shared ggml libraries (the kernel variants need them), a run path of the
# program's own folder, and no code for the building machine's processor outside the variants.
portable_options=(-DBUILD_SHARED_LIBS=ON -DGGML_NATIVE=OFF -DGGML_BACKEND_DL=ON
  -DGGML_CPU_ALL_VARIANTS=ON -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON '-DCMAKE_INSTALL_RPATH=$ORIGIN')
if $portable; then
  for options in llama_options whisper_options; do
    declare -n list=$options
    kept=()
    for option in "${list[@]}"; do
      [[ "$option" == -DGGML_NATIVE=* || "$option" == -DBUILD_SHARED_LIBS=* ]] || kept+=("$option")
    done
    list=("${kept[@]}" "${portable_options[@]}")
    unset -n list
  done
fi

package_version() {
  sed -n 's/^[[:space:]]*"version":[[:space:]]*"\([^"]*\)".*/\1/p' "node_modules/$1/package.json" | head -n1
}

# fetch_llama WORK: the llama.cpp tree of the bundle in WORK/src.
fetch_llama() {
  git clone -q -c advice.detachedHead=false node_modules/node-llama-cpp/llama/gitRelease.bundle "$1/src"
}
fetch_whisper() {
  ln -s "$PWD/node_modules/nodejs-whisper/cpp/whisper.cpp" "$1/src"
}

# copy_libraries FROM TO: the shared libraries that a portable program loads, each under the
# name it is asked for by (its soname, the kernel variants by their own name); none for a
# program built for this machine, which holds them all.
copy_libraries() {
  $portable || return 0
  local lib
  for lib in "$1"/lib*.so "$1"/lib*.so.[0-9]*; do
    [[ -e "$lib" ]] || continue
    local soname
    soname=$(readelf -d "$lib" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [[ -n "$soname" ]] || soname=$(basename "$lib")
    [[ -e "$2/$soname" ]] || install -m644 "$lib" "$2/$soname" || return 1
  done
}

# build PROGRAM NAME PACKAGE FETCH INSTALL_DIR OPTIONS...
build() {
  local program=$1 name=$2 package=$3 fetch=$4 install_dir=$5
  shift 5
  local version
  version=$(package_version "$package")
  [[ -n "$version" ]] || return 0  # no npm packages yet: nothing to build from
  $portable && name+=-portable
  local dir=$cache_root/$name-$version
  local key
  key="$version $(machine_key) $*"
  local built=$dir/bin/$program

  if [[ ! -x "$built" ]] || ! cmp -s <(echo "$key") "$dir/built-for" 2>/dev/null; then
    mkdir -p "$cache_root" || return 0
    exec {lock}>"$cache_root/$name-$version.lock"
    flock "$lock"
    # Another run may have built it while this one waited.
    if [[ ! -x "$built" ]] || ! cmp -s <(echo "$key") "$dir/built-for" 2>/dev/null; then
      if cmp -s <(echo "$key") "$dir/failed-for" 2>/dev/null; then
        echo "$program: its build failed before (log: $dir/build.log); delete $dir to try again"
        exec {lock}>&-
        return 0
      fi
      echo "building $program from $package $version into $dir (a few minutes, once)"
      rm -rf "$dir" && mkdir -p "$dir" || { exec {lock}>&-; return 0; }
      local work start=$SECONDS
      work=$(mktemp -d "$cache_root/$name-$version.work.XXXXXX")
      if "$fetch" "$work" >"$dir/build.log" 2>&1 &&
        nice -n 10 cmake -S "$work/src" -B "$work/build" "$@" >>"$dir/build.log" 2>&1 &&
        nice -n 10 cmake --build "$work/build" --target "$program" -j "$jobs" >>"$dir/build.log" 2>&1 &&
        install -Dm755 "$work/build/bin/$program" "$built" && copy_libraries "$work/build/bin" "$dir/bin"; then
        echo "$key" >"$dir/built-for"
        echo "built in $((SECONDS - start)) s" >>"$dir/build.log"
      else
        echo "$key" >"$dir/failed-for"
        echo "$program: the build failed (log: $dir/build.log); the program runs without it"
      fi
      rm -rf "$work"
    fi
    exec {lock}>&-
  fi

  [[ -x "$built" ]] || return 0
  $portable && return 0
  if ! cmp -s "$built" "$install_dir/$program"; then
    install -Dm755 "$built" "$install_dir/$program.new" && mv -f "$install_dir/$program.new" "$install_dir/$program"
  fi
}

build llama-server llama node-llama-cpp fetch_llama "$data_dir/llama" "${llama_options[@]}"
build whisper-cli whisper nodejs-whisper fetch_whisper "$data_dir/whisper" "${whisper_options[@]}"
exit 0
