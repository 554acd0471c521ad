#!/usr/bin/env bash
# The macOS-only Objective-C++ files (src/**/*.mm) through clang's parser and type checks on
# Linux: Foundation from GNUstep's headers (libgnustep-base-dev), the objc runtime's headers from
# GCC, and small stand-ins with the SDK's signatures for what Linux has no headers for
# (IOKit's power management and CoreFoundation's run loop: tests/scripts/mac_stubs). Warnings are
# errors, so an unknown selector fails too. It proves the files parse and type-check against
# these APIs, not that they link or run on a Mac. Skipped (77) without clang++ or GNUstep.
#   objcxx_syntax_test.sh <source dir>
set -uo pipefail
src="$1"
foundation=/usr/include/GNUstep/Foundation/Foundation.h
if ! command -v clang++ >/dev/null 2>&1 || [ ! -f "$foundation" ]; then
  echo "SKIP: needs clang++ and GNUstep's Foundation headers (scripts/install-deps installs them)"
  exit 77
fi
objc_include="$(gcc -print-file-name=include 2>/dev/null || true)"
mapfile -t files < <(find "$src/src" -name '*.mm' | sort)
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no .mm file under $src/src"; exit 1; }
failures=0
for f in "${files[@]}"; do
  if clang++ -fsyntax-only -x objective-c++ -std=c++17 -Werror -Wall -Wextra -Wno-unused-parameter \
    -fobjc-exceptions -fobjc-runtime=gcc -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNUSTEP_RUNTIME=0 \
    -D_NATIVE_OBJC_EXCEPTIONS -I/usr/include/GNUstep ${objc_include:+-I"$objc_include"} \
    -I"$src/tests/scripts/mac_stubs" -I"$(dirname "$f")" -I"$src/src/base" "$f"; then
    echo "ok: ${f#"$src"/}"
  else
    echo "FAIL: ${f#"$src"/}"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
