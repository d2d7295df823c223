#!/usr/bin/env bash
# The web viewer end to end in a real browser: headless chromium opens the page from orvex
# (shipped host properties, a password as tools/run.sh makes one) and must decode the picture at
# 90% of its rate with sound and no media error; a wrong password plays nothing; an RTSP client
# that comes and goes (which stops capture for all) leaves a web viewer without its picture for
# a moment only; the glass-to-glass delay in the browser is printed.
#   tools/e2e-browser.sh [BUILD_DIR]      (as root: it makes a network namespace of its own)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
name=e2e-browser
source "$top/tools/e2e-netns.sh" e2e "$build"
source "$top/tools/e2e-lib.sh"
password=$(ORVEX_USERS="$work/users" "$top/tools/orvex-passwd" --random orvex)
{ cat "$top/platform/host/orvex.prop"; echo "kv.orvex.auth=$work/users"; } >"$work/web.prop"
start env ORVEX_PROP_FILE="$work/web.prop" "$build/orvex"
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break; sleep 0.1; done
query="width=1280&height=720&framerate=30"
# The page by MSE, which it would leave for WebRTC (tools/e2e-webrtc.sh) when it can.
page="http://orvex:$password@127.0.0.1:8080/?$query&transport=mse"

line=$(python3 "$top/tools/web_check.py" play "$page" 10 --fps 30 --screenshot "$work/page.png" 2>&1) ||
  fail "chromium: $line"
ok "chromium plays the page, password given: $line"

if line=$(python3 "$top/tools/web_check.py" play "http://orvex:wrong@127.0.0.1:8080/?$query&transport=mse" 4 \
    --fps 30 2>&1); then
  fail "a wrong password played: $line"
fi
grep -q "web client 127.0.0.1:[0-9]* refused: wrong password" "$work/orvex.log" ||
  fail "no log line for the wrong password"
ok "a wrong password: nothing plays, one log line ($(grep -c "refused: wrong password" "$work/orvex.log"))"

# A web viewer reads the stream while an RTSP client plays 3 s and leaves: the longest wait
# between two pictures at the viewer.
rtsp="rtsp://orvex:$password@127.0.0.1/skyvo.0?$query&cameraid=hd0&win=main&sub=0&dumpvideo=0&dumpaudio=0&specialcase=none"
python3 "$top/tools/web_check.py" gaps "http://orvex:$password@127.0.0.1:8080/stream.mp4?$query" 12 \
  >"$work/gaps" 2>&1 &
reader=$!
sleep 3
timeout -k 5 15 ffmpeg -hide_banner -nostdin -rtsp_transport udp -i "$rtsp" -t 3 -f null - \
  >"$work/rtsp.log" 2>&1 || fail "the RTSP client beside the web viewer: $(tail -2 "$work/rtsp.log")"
wait "$reader" || fail "web reader: $(cat "$work/gaps")"
gap=$(sed -n 's/.*longest_gap_ms=\([0-9]*\).*/\1/p' "$work/gaps")
[[ -n $gap && $gap -le 2500 ]] || fail "the web viewer waited too long for its picture: $(cat "$work/gaps")"
ok "an RTSP client came and went (capture stopped for all): $(cat "$work/gaps")"

# Printed, not judged: a figure of speed (bench/README.md has three runs of 30 s).
line=$(python3 "$top/tools/web_check.py" latency "$page" 20 2>&1) || fail "latency: $line"
echo "$name: glass-to-glass in chromium over 20 s: $line"

kill -TERM "$pid"
timeout 10 tail -s 0.1 --pid="$pid" -f /dev/null || fail "orvex still running 10 s after SIGTERM"
pid=
