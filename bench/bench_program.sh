# Sourced by the benchmark scripts that measure a program beside its peer (vornhost or a simulated
# unit): `bench_workdir` makes a fresh folder for the machine root, the settings and the home
# folder, and on exit ends the program ($app) and the peer ($peer) and removes the folder.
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
