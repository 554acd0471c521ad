#!/usr/bin/env bash
# The Mac bundle's property lists, read with Python's plistlib (what plutil would say on a Mac):
# both parse; Info.plist asks for Apple events in Portuguese, saying why (quitting Brave), keeps
# App Nap off and names the bundle's executable and icon; the entitlements grant Apple events and
# nothing else.
#   bundle_plists_test.sh <source dir>
set -uo pipefail
src="$1"
command -v python3 >/dev/null 2>&1 || { echo "SKIP: needs python3"; exit 77; }
python3 - "$src/src/gui/Info.plist.in" "$src/resources/macos/entitlements.plist" <<'PY'
import plistlib, sys
info_path, ent_path = sys.argv[1:3]
failures = []
with open(info_path, "rb") as f:
    info = plistlib.load(f)
with open(ent_path, "rb") as f:
    ent = plistlib.load(f)
why = info.get("NSAppleEventsUsageDescription", "")
if "Brave" not in why or "fecha" not in why:
    failures.append("NSAppleEventsUsageDescription does not say, in Portuguese, that the app quits Brave: %r" % why)
for key, want in [("LSAppNapIsDisabled", True), ("NSHighResolutionCapable", True),
                  ("CFBundleExecutable", "${MACOSX_BUNDLE_EXECUTABLE_NAME}"),
                  ("CFBundleIconFile", "${MACOSX_BUNDLE_ICON_FILE}"), ("CFBundleDevelopmentRegion", "pt_BR")]:
    if info.get(key) != want:
        failures.append("Info.plist %s = %r, not %r" % (key, info.get(key), want))
if ent != {"com.apple.security.automation.apple-events": True}:
    failures.append("entitlements: %r" % ent)
for f in failures:
    print("FAIL:", f)
if failures:
    sys.exit(1)
print("bundle plists: Info.plist and entitlements as the bundle needs them")
PY
