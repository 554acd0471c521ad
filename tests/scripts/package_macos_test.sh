#!/usr/bin/env bash
# scripts/package and cmake/macos_sign.cmake on a Mac, run here with stand-ins that record each
# call one argument per line: `uname` answers Darwin, brew says everything is installed, cmake and
# cpack build nothing (cpack leaves an empty dmg), codesign, xcrun and spctl succeed unless told.
# What it shows: which identity, entitlements and notary credentials reach which tool, in what
# order, each as one argument; not that Apple's tools accept them (that needs a Mac runner).
#   package_macos_test.sh <source dir>
set -uo pipefail
src="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/package-macos-test-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

checkout="$work/a checkout"
mkdir -p "$checkout/scripts" "$checkout/cmake" "$work/bin"
cp "$src/scripts/package" "$src/scripts/install-deps" "$src/scripts/Brewfile" "$checkout/scripts/"
cp "$src/cmake/macos_sign.cmake" "$checkout/cmake/"
real_cmake="$(command -v cmake)"

printf '#!/bin/sh\necho Darwin\n' >"$work/bin/uname"
cat >"$work/bin/brew" <<'STUB'
#!/bin/sh
[ "$1" = list ] && sed -n 's/^brew "\(.*\)"$/\1/p' "$BREWFILE"
exit 0
STUB
# One recorder for every tool: "--- <tool>", then its arguments one per line.
cat >"$work/bin/record" <<STUB
#!/bin/sh
tool="\$(basename "\$0")"
{ echo "--- \$tool"; for a in "\$@"; do echo "\$a"; done; } >>"$work/calls.log"
if [ "\$tool" = cpack ]; then
  while [ \$# -gt 0 ]; do [ "\$1" = -B ] && { mkdir -p "\$2"; : >"\$2/QuorvaneOperator-1.0-VOREDA.dmg"; }; shift; done
fi
if [ -n "\${FAIL_TOOL:-}" ] && [ "\$tool \$1" = "\$FAIL_TOOL" ]; then exit 1; fi
exit 0
STUB
chmod +x "$work/bin/"*
for tool in cmake cpack codesign xcrun spctl; do ln -s record "$work/bin/$tool"; done

run_package() {
  rm -f "$work/calls.log"
  env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work" BREWFILE="$checkout/scripts/Brewfile" "$@" \
    "$checkout/scripts/package" >"$work/out" 2>"$work/err"
}
# The calls to `tool`, each as "arg1|arg2|...".
calls_of() {
  awk -v t="--- $1" '/^--- /{ if (line != "") print line; line = ($0 == t) ? "@" : ""; next }
                     line != "" { line = (line == "@") ? $0 : line "|" $0 }
                     END { if (line != "") print line }' "$work/calls.log" 2>/dev/null | sed 's/^@$//'
}
dmg="$checkout/build-package/packages/QuorvaneOperator-1.0-VOREDA.dmg"
id="Developer ID Application: Ana Souza (AB12CD34EF)"

# Unsigned: the identity is cleared in the build, Apple's tools are not called, the user is told.
run_package || fail "unsigned: exit status $?: $(cat "$work/err")"
[ "$(cat "$work/out")" = "$dmg" ] || fail "unsigned: printed $(cat "$work/out")"
calls_of cmake | head -1 | tr '|' '\n' | grep -qxF -- "-DQUORVANE_CODESIGN_IDENTITY=" || fail "unsigned: configure: $(calls_of cmake | head -1)"
[ -z "$(calls_of codesign)$(calls_of xcrun)" ] || fail "unsigned: Apple's tools were called: $(cat "$work/calls.log")"
grep -q "sem assinatura" "$work/err" || fail "unsigned: no word about the unsigned dmg: $(cat "$work/err")"

# Signed and notarized with a keychain profile: the dmg is signed, sent, stapled and checked.
run_package QUORVANE_SIGN_ID="$id" QUORVANE_NOTARY_PROFILE="quorvane notary" || fail "notarized: exit status $?: $(cat "$work/err")"
calls_of cmake | head -1 | tr '|' '\n' | grep -qxF -- "-DQUORVANE_CODESIGN_IDENTITY=$id" || fail "notarized: configure: $(calls_of cmake | head -1)"
want_codesign="--force|--timestamp|--sign|$id|$dmg
--verify|--strict|$dmg"
[ "$(calls_of codesign)" = "$want_codesign" ] || fail "notarized: codesign calls: $(calls_of codesign)"
want_xcrun="notarytool|submit|$dmg|--keychain-profile|quorvane notary|--wait
stapler|staple|$dmg
stapler|validate|$dmg"
[ "$(calls_of xcrun)" = "$want_xcrun" ] || fail "notarized: xcrun calls: $(calls_of xcrun)"
[ "$(calls_of spctl)" = "--assess|--type|open|--context|context:primary-signature|$dmg" ] ||
  fail "notarized: spctl: $(calls_of spctl)"

# An API key instead of a profile.
run_package QUORVANE_SIGN_ID="$id" QUORVANE_NOTARY_KEY="$work/AuthKey_X.p8" QUORVANE_NOTARY_KEY_ID=X9 \
  QUORVANE_NOTARY_ISSUER=1111-2222 || fail "api key: exit status $?"
[ "$(calls_of xcrun | head -1)" = "notarytool|submit|$dmg|--key|$work/AuthKey_X.p8|--key-id|X9|--issuer|1111-2222|--wait" ] ||
  fail "api key: $(calls_of xcrun | head -1)"

# A rejected submission stops before the staple.
run_package QUORVANE_SIGN_ID="$id" QUORVANE_NOTARY_PROFILE=p FAIL_TOOL="xcrun notarytool" && fail "rejected: exit status 0"
[ -z "$(calls_of xcrun | grep stapler)" ] || fail "rejected: stapled anyway"

# Notary credentials without an identity: refused before anything is built.
run_package QUORVANE_NOTARY_PROFILE=p && fail "no identity: exit status 0"
[ -z "$(calls_of cmake)" ] || fail "no identity: built anyway"

# The bundle's signature, inside out: Qt's libraries and frameworks, then the terminal operator
# and the bundle with the entitlements; then a strict check.
stage="$work/stage"
app="$stage/Quorvane Operator.app"
mkdir -p "$app/Contents/MacOS" "$app/Contents/Frameworks/QtCore.framework" "$app/Contents/PlugIns/platforms"
: >"$app/Contents/MacOS/quorvane-operator"
: >"$app/Contents/PlugIns/platforms/libqcocoa.dylib"
rm -f "$work/calls.log"
PATH="$work/bin:/usr/bin:/bin" "$real_cmake" -DCPACK_TEMPORARY_INSTALL_DIRECTORY="$stage" \
  -DCPACK_QUORVANE_CODESIGN_IDENTITY="$id" -DCPACK_QUORVANE_ENTITLEMENTS=/e/entitlements.plist \
  -P "$checkout/cmake/macos_sign.cmake" >"$work/out" 2>&1 || fail "macos_sign.cmake: $(cat "$work/out")"
sign="--force|--timestamp|--options|runtime"
want="$sign|--sign|$id|$app/Contents/PlugIns/platforms/libqcocoa.dylib
$sign|--sign|$id|$app/Contents/Frameworks/QtCore.framework
$sign|--entitlements|/e/entitlements.plist|--sign|$id|$app/Contents/MacOS/quorvane-operator
$sign|--entitlements|/e/entitlements.plist|--sign|$id|$app
--verify|--deep|--strict|--verbose=2|$app"
[ "$(calls_of codesign)" = "$want" ] || { fail "macos_sign.cmake: codesign calls:"; calls_of codesign; }

if [ "$failures" -ne 0 ]; then
  echo "package (macOS): $failures failure(s)"
  exit 1
fi
echo "package (macOS): 6 cases passed"
