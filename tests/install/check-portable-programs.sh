#!/usr/bin/env bash
# Checks the llama-server and whisper-cli that the Debian package in BUILD_DIR carries (make
# package): their base code (the programs and every shared library but the CPU kernel
# variants, and the variant for the plain x86-64) holds no AVX or AVX-512 instruction, so that
# they start on any x86-64; and llama-server, run from the unpacked package, loads the best
# kernel variant for this machine's processor, which its log names.
#   tests/install/check-portable-programs.sh BUILD_DIR
# Ends with 77 (CTest's skip) when no package was built.
set -uo pipefail
build=${1:?usage: check-portable-programs.sh BUILD_DIR}
shopt -s nullglob
debs=("$build"/kovalune_*.deb)
if ((${#debs[@]} == 0)); then
  echo "no package in $build (make package makes one): nothing to check"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "${debs[0]}" "$work" || exit 1
resources=$work/usr/libexec/kovalune
failed=0

# VEX- and EVEX-coded instructions (every AVX, AVX2, FMA and AVX-512 one) are the mnemonics
# that begin with "v" (verr and verw are older than AVX), and any use of a ymm or zmm register.
avx_count() {
  objdump -d --no-show-raw-insn "$1" |
    awk -F'\t' 'NF >= 2 { split($2, w, " "); m = w[1];
                 if ((m ~ /^v/ && m != "verr" && m != "verw") || $2 ~ /%[yz]mm/) n++ }
                 END { print n + 0 }'
}

for program in llama/llama-server whisper/whisper-cli; do
  folder=$resources/$(dirname "$program")
  if [[ ! -x "$resources/$program" ]]; then
    echo "FAIL: the package has no $program"
    failed=1
    continue
  fi
  variants=("$folder"/libggml-cpu-*.so)
  if ((${#variants[@]} < 2)); then
    echo "FAIL: $program comes without its CPU kernel variants (a build for one machine)"
    failed=1
    continue
  fi
  for file in "$resources/$program" "$folder"/lib*.so*; do
    name=$(basename "$file")
    [[ "$name" == libggml-cpu-* && "$name" != libggml-cpu-x64.so ]] && continue
    count=$(avx_count "$file")
    if ((count != 0)); then
      echo "FAIL: $program: $name holds $count AVX instructions"
      failed=1
    else
      echo "ok: $program: $name holds no AVX instruction"
    fi
  done
  echo "ok: $program: kernel variants ${variants[*]##*/}"
done

# The variant that each program loads here (its log names it): one built for a processor with
# AVX2 when this one has it, not the plain x86-64 or SSE4.2 one. Neither needs a model for that.
check_loaded() {
  local name=$1 said loaded
  shift
  said=$(cd "$work" && timeout 60 "$@" 2>&1)
  loaded=$(grep -o 'loaded CPU backend from [^ ]*' <<<"$said" | head -n1)
  echo "$name: ${loaded:-no CPU backend loaded}"
  if [[ -z "$loaded" ]]; then
    echo "$said"
    failed=1
  elif grep -qw avx2 /proc/cpuinfo && [[ "$loaded" =~ libggml-cpu-(x64|sse42)\.so ]]; then
    echo "FAIL: this processor has AVX2, and $name loaded ${loaded##*/}"
    failed=1
  fi
}
[[ -x "$resources/llama/llama-server" ]] &&
  check_loaded llama-server "$resources/llama/llama-server" --verbose --list-devices
[[ -x "$resources/whisper/whisper-cli" ]] &&
  check_loaded whisper-cli "$resources/whisper/whisper-cli" -m "$work/no-model.bin" -f /dev/null
exit $failed
