#!/usr/bin/env bash
# Installs what `make fuzz` needs besides `make deps`: clang 16 with its libFuzzer and
# sanitizer run times (clang 14, Debian's default, cannot compile std::expected).
# Idempotent: when everything is present it does nothing and prints nothing.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/packages.sh
source "$(dirname "$0")/lib/packages.sh"
install_missing_packages clang-16 libclang-rt-16-dev
