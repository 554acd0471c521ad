#!/usr/bin/env bash
# The macOS-only code through clang's parser and type checks on Linux. The Objective-C++ files
# (src/**/*.mm): Foundation from GNUstep's headers (libgnustep-base-dev), the objc runtime's headers from
# GCC, and small stand-ins with the SDK's signatures for what Linux has no headers for
# (IOKit's power management and CoreFoundation's run loop: tests/scripts/mac_stubs). Warnings are
# errors, so an unknown selector fails too. Then the macOS branches (__APPLE__) of the C++ files
# that have them outside the GUI, with Apple's libproc.h and mach-o/dyld.h stood in the same way.
# It proves the code parses and type-checks against these APIs, not that it links or runs on a
# Mac. Skipped (77) without clang++ or GNUstep.
#   objcxx_syntax_test.sh <source dir> <build dir>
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

# The C++ files' macOS branches, compiled as on a Mac (__APPLE__ set, __linux__ not). Functions
# that only the Linux branch calls are left unused there.
build="${2:-}"
for f in src/base/config.cpp src/browser/brave_profile.cpp; do
  if clang++ -fsyntax-only -std=c++17 -Werror -Wall -Wextra -Wno-unused-parameter -Wno-unused-function \
    -D__APPLE__ -U__linux__ -I"$src/tests/scripts/mac_stubs" -I"$src/src/base" -I"$src/src/browser" \
    ${build:+-I"$build/src/base/generated"} "$src/$f"; then
    echo "ok (macOS branch): $f"
  else
    echo "FAIL (macOS branch): $f"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
