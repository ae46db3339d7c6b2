# Sourced by the benchmark scripts that open windows, before anything else:
#   . bench/bench_display.sh; bench_display "$0" "$@"
# With a display (DISPLAY set) it does nothing: the figures are that display's. Without one it runs
# the script again under Xvfb made to look like a desktop's monitor, and does not return.
#
# Why: the GUI framework paints on each window's vertical-blank timer, which it runs at the
# display's refresh rate (from the RandR mode of the CRTC the window is on: dot clock / (htotal x
# vtotal)), and at 100 Hz where it finds none. Xvfb's only mode has no timings, so a program
# measured there wakes 100 times a second where a user's 60 Hz monitor wakes it 60 times. The
# framework only reads RandR when the root window carries _NET_WORKAREA, which every EWMH window
# manager sets and a bare Xvfb lacks. So the screen gets the standard 1280x1024 60 Hz mode (108 MHz,
# 1688 x 1066 total: 60.02 Hz) and a work area, as a desktop session has. -noreset keeps both: an X
# server otherwise resets itself, RandR set-up included, when its last client (xrandr) disconnects.
bench_display() {
  if [ -n "${DISPLAY:-}" ] && [ "${VORN_BENCH_DISPLAY:-}" != xvfb ]; then
    return 0
  fi
  if [ -z "${DISPLAY:-}" ]; then
    local tool
    for tool in xvfb-run xrandr xprop; do
      if ! command -v "$tool" >/dev/null; then
        echo "bench: $tool is missing (scripts/setup installs it)" >&2
        exit 1
      fi
    done
    VORN_BENCH_DISPLAY=xvfb exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
  fi
  # Inside our own Xvfb: one output, named by the server.
  local output
  output=$(xrandr | awk '$2 == "connected" { print $1; exit }')
  xrandr --newmode 1280x1024_60 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
  xrandr --addmode "$output" 1280x1024_60
  xrandr --output "$output" --mode 1280x1024_60
  xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA 0,0,1280,1024
  if ! xrandr | grep -q '^ *1280x1024_60 *60\.[0-9]*\*'; then
    echo "bench: Xvfb did not take the 60 Hz mode" >&2
    xrandr >&2
    exit 1
  fi
  unset VORN_BENCH_DISPLAY
}
