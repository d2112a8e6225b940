#!/usr/bin/env bash
# Orvo-NDT: set up, build, test, benchmark and fuzz on Debian 12.
#   ./orvo.sh build | test | bench | fuzz [seconds] | run
set -euo pipefail
cd "$(dirname "$0")"
TOP=$PWD
JOBS=$(nproc)

PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libqcustomplot-dev libfftw3-dev qt6-serialport-dev qt6-multimedia-dev
  libxlsxwriter-dev libgtest-dev libgmock-dev
  python3-scipy python3-numpy python3-openpyxl sox
  # LibreOffice headless opens the workbook report in the tests
  libreoffice-calc-nogui
  libbenchmark-dev clang libclang-rt-14-dev
  # the application font, whose metrics the windows' geometry was made for
  fonts-liberation2
  # the result sounds reach the sound card through these (left out as mere recommendations)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "orvo.sh: installing ${missing[*]}"
  local cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
  elif command -v sudo >/dev/null 2>&1; then
    sudo apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
  else
    echo "orvo.sh: please run as root: apt-get update && ${cmd[*]}" >&2
    exit 1
  fi
}

configure() { # dir type [extra cmake args...]
  local dir=$1 type=$2; shift 2
  cmake -S "$TOP" -B "$TOP/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
}

build_main() {
  configure build RelWithDebInfo
  cmake --build "$TOP/build" -j"$JOBS"
}

build_asan() {
  configure build-asan Debug -DORVO_SANITIZE=ON
  cmake --build "$TOP/build-asan" -j"$JOBS"
}

# Test discovery runs every test binary during the build, so offscreen from here on.
export QT_QPA_PLATFORM=offscreen

verb=${1:-build}
case "$verb" in
  build)
    install_missing
    build_main
    ;;
  test)
    install_missing
    build_main
    (cd "$TOP/build" && ctest --output-on-failure --no-tests=error --timeout 300 -j"$JOBS")
    build_asan
    # Every test again under the sanitizers, the window tests included (their cycles, timers
    # and closing during a run are where lifetime faults show); leaks count as failures.
    (cd "$TOP/build-asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
       ctest --output-on-failure --no-tests=error --timeout 300 -j"$JOBS")
    ;;
  bench)
    install_missing
    build_main
    found=0
    for b in "$TOP"/build/bin/bench_*; do
      [ -x "$b" ] || continue
      found=1
      echo "== $(basename "$b")"
      "$b"
    done
    [ $found -eq 1 ] || echo "orvo.sh: no benchmarks built"
    ;;
  fuzz)
    install_missing
    secs=${2:-60}
    # Optimised a little, as libFuzzer wants: unoptimised instrumented code
    # runs several times slower and the fuzzer tries that many fewer inputs.
    configure build-fuzz Debug -DORVO_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      "-DCMAKE_C_FLAGS_DEBUG=-g -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1"
    # Only the fuzz targets: the rest of this build is not meant to link against
    # the instrumented layer.
    targets=$(cut -d'|' -f1 "$TOP/build-fuzz/fuzz-targets.txt" | grep -v '^$' || true)
    [ -n "$targets" ] || { echo "orvo.sh: no fuzz targets" >&2; exit 1; }
    # shellcheck disable=SC2086
    cmake --build "$TOP/build-fuzz" -j"$JOBS" --target $targets
    rates=()
    while IFS='|' read -r target corpus options; do
      [ -n "$target" ] || continue
      echo "== $target"
      work=$(mktemp -d)
      cp -r "$corpus"/. "$work"/ 2>/dev/null || true
      opts=(-max_total_time="$secs" -print_final_stats=1)
      # shellcheck disable=SC2206
      [ -n "$options" ] && opts+=($options)
      "$TOP/build-fuzz/bin/$target" "${opts[@]}" "$work" 2>&1 | tee "$work.log"
      rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work.log" | tail -1)
      rates+=("$target: ${rate:-?} inputs per second")
      rm -rf "$work" "$work.log"
    done < "$TOP/build-fuzz/fuzz-targets.txt"
    echo "== inputs per second"
    printf '%s\n' "${rates[@]}"
    ;;
  run)
    install_missing
    build_main
    if [ ! -x "$TOP/build/bin/orvo-ndt" ]; then
      echo "orvo.sh: the station program is not built yet" >&2
      exit 1
    fi
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "orvo.sh: no display (DISPLAY is not set); run this on a desktop session" >&2
      exit 1
    fi
    unset QT_QPA_PLATFORM
    home=${ORVO_HOME:-$TOP/build/bin}
    # The default project and the two sounds go into a new program folder once; a later
    # run never replaces one (nor writes through a link standing in its place).
    for f in ndt.ndt pass.wav fail.wav; do
      if [ ! -e "$home/$f" ] && [ ! -L "$home/$f" ]; then
        cp "$TOP/build/bin/$f" "$home/$f" 2>/dev/null || true
      fi
    done
    exec "$TOP/build/bin/orvo-ndt"
    ;;
  *)
    echo "usage: $0 build | test | bench | fuzz [seconds] | run" >&2
    exit 2
    ;;
esac
