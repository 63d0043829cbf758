# Sourced by scripts/test and scripts/run-demo: a PulseAudio server of their
# own, never the user's, with two null sinks whose monitors serve as capture
# sources, and "Fixture Mic", a microphone that hears what sinkA plays.
# start_pulse_fixture DIR: the server keeps its socket, state and log in DIR,
# its PID is appended to the caller's "pids" array, PULSE_SERVER points at it.
# Returns 1 (and leaves PULSE_SERVER alone) when pulseaudio is missing.
start_pulse_fixture() {
  local dir="$1"
  command -v pulseaudio >/dev/null || return 1
  mkdir -p "$dir/runtime/pulse"
  chmod 700 "$dir/runtime"
  XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no \
    -L "module-null-sink sink_name=sinkA sink_properties=device.description=Fixture_Speaker_A" \
    -L "module-null-sink sink_name=sinkB sink_properties=device.description=Fixture_Speaker_B" \
    -L "module-remap-source master=sinkA.monitor source_name=fixtureMic source_properties=\"device.description='Fixture Mic'\"" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/runtime/pulse/native" \
    >"$dir/pulse.log" 2>&1 &
  pids+=("$!")
  export PULSE_SERVER="unix:$dir/runtime/pulse/native"
  for _ in $(seq 1 100); do
    [ -S "$dir/runtime/pulse/native" ] && break
    sleep 0.1
  done
}
