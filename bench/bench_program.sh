# Sourced by the benchmark scripts that measure a program beside its peer (vornhost or a simulated
# unit): `bench_workdir` makes a fresh folder for the machine root, the settings and the home
# folder, and on exit ends the program ($app) and the peer ($peer) and removes the folder;
# `measure_program` runs the program and reads its idle CPU and the peer's.
bench_workdir() {
  work=$(mktemp -d)
  export VORN_ROOT="$work/root" XDG_CONFIG_HOME="$work/config" HOME="$work/home"
  mkdir -p "$VORN_ROOT" "$XDG_CONFIG_HOME/Vorn" "$HOME"
  peer=""
  app=""
  trap bench_cleanup EXIT
}

bench_cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$peer" ] && kill "$peer" 2>/dev/null && wait "$peer" 2>/dev/null || true
  rm -rf "$work"
}

# CPU ticks (user and system) of a process so far.
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Wake-ups: the context switches of all of a process's threads so far (voluntary and not).
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s + 0}'; }

# Runs the program (its command line as the arguments) in the background, lets it settle for 8 s
# (the framework's splash fades out over its first 4 s), measures it and the peer over $seconds,
# and ends it. Leaves the CPU ticks of each (app_ticks, peer_ticks) and the program's context
# switches (app_switches) over that time.
measure_program() {
  "$@" &
  app=$!
  sleep 8
  local c0 p0 w0 c1 p1 w1
  c0=$(cpu "$app")
  p0=$(cpu "$peer")
  w0=$(switches "$app")
  sleep "$seconds"
  c1=$(cpu "$app")
  p1=$(cpu "$peer")
  w1=$(switches "$app")
  kill -TERM "$app"
  wait "$app" 2>/dev/null || true
  app=""
  app_ticks=$((c1 - c0))
  peer_ticks=$((p1 - p0))
  app_switches=$((w1 - w0))
}
