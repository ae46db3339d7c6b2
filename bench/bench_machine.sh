# Sourced by the benchmark scripts: start_machine HOST_BIN ARGS... starts vornhost in a fresh root
# (VORN_ROOT, under $work) with those arguments, waits for "ready" and stops it when the script
# ends. cpu prints vornhost's CPU time so far in clock ticks ($ticks a second).
work=$(mktemp -d)
export VORN_ROOT="$work/root"
mkdir -p "$VORN_ROOT"
host=""
cleanup() {
  [ -n "$host" ] && kill "$host" 2>/dev/null && wait "$host" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)
start_machine() {
  local fifo="$work/host.out"
  mkfifo "$fifo"
  "$@" --root "$VORN_ROOT" >"$fifo" 2>/dev/null &
  host=$!
  exec 4<"$fifo"
  while IFS= read -r line <&4; do [ "$line" = ready ] && break; done
}
cpu() { awk '{print $14 + $15}' "/proc/$host/stat"; }
