# Each failed test but a suite of failed tests: its line, where it is, its
# error (whole but for a cap) and what it expected; then each one's first
# error line again, last, where a shortened log still shows it.
function flush() {
  if (name != "" && !suite) {
    print name
    for (i = 1; i <= count && i <= cap; ++i) print lines[i]
    if (count > cap) print pad "  … " count - cap " lines more"
    t = first; sub(/^ */, "", t); short[++shorts] = name " — " t
  }
  name = ""; count = 0; suite = 0; first = ""; keep = 0
}
function indent(s) { match(s, /^ */); return RLENGTH }
/^ *not ok .*# TODO/ { flush(); next }
/^ *not ok / { flush(); name = $0; pad = $0; sub(/[^ ].*/, "  ", pad); next }
name == "" { next }
/^ *\.\.\.$/ { flush(); next }
/^ *---$/ { next }
{
  if (indent($0) == length(pad) && match($0, /^ *[A-Za-z_]+:/)) {
    key = substr($0, length(pad) + 1, RLENGTH - length(pad) - 1)
    keep = key ~ /^(location|error|expected|actual|operator)$/
    if ($0 ~ /^ *error: '[0-9]+ subtests? failed'$/) suite = 1
  }
  if (!keep) next
  lines[++count] = $0
  if (first == "" && key == "error" && $0 !~ /^ *error: [|>]-?$/) first = $0
}
END {
  flush()
  if (shorts) { print "--- in short ---"; for (i = 1; i <= shorts; ++i) print short[i] }
}
