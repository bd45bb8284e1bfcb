# Shared by the Ardour checks (sourced, not run): where Ardour's tools are, and
# the bundle under test made absolute and checked. The caller defines die().

ardour_lib=${ARDOUR_LIB:-/usr/lib/ardour7}
scanner=$ardour_lib/ardour-vst3-scanner

require_scanner() {
  [ -x "$scanner" ] || die "Ardour's VST3 scanner not found at $scanner (install the ardour package)"
}

# Sets bundle (absolute) and stem; fails unless the bundle holds its Linux module.
resolve_bundle() {
  [ -d "$1" ] || die "no bundle at $1"
  bundle=$(cd "$1" && pwd)
  stem=$(basename "$bundle" .vst3)
  [ -f "$bundle/Contents/x86_64-linux/$stem.so" ] || die "bundle lacks Contents/x86_64-linux/$stem.so"
}
