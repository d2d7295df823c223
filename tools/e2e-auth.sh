#!/usr/bin/env bash
# Who may watch, end to end with stock clients: orvex with a credentials file and an address
# list (127.0.0.0/30). ffmpeg and GStreamer with the right password play both tracks; with a
# wrong one or none they get 401 and the service logs one line per client; a scripted guesser
# from 127.0.0.2 is locked out after ten wrong RTSP answers, and then even the right password
# from there is refused, told so (RTSP 403 and HTTP 429, each with Retry-After, no new
# challenge), while 127.0.0.1 still plays; a client from 127.0.0.5 is reset at accept. Then
# what a viewer of the page meets: a size the capture refuses is named at once with the sizes
# it takes, tools/orvex-passwd changes the password while a viewer plays (the new one works
# within 2 s, the old one is refused, the viewer goes on), and an answer given before a
# restart is still good after it (or answered stale=TRUE).
#   tools/e2e-auth.sh [BUILD_DIR]      (needs root for port 554)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
name=e2e-auth
source "$top/tools/e2e-lib.sh"
query="skyvo.0?width=640&height=480&cameraid=hd0&win=main&sub=0&dumpvideo=0&dumpaudio=0&specialcase=none&framerate=30"
# Log lines about one client address since the log had `$1` bytes.
refusals() { tail -c +"$(($1 + 1))" "$work/orvex.log" | grep -c "$2 refused: $3" || true; }
log_size() { stat -c %s "$work/orvex.log"; }

password=$(ORVEX_USERS="$work/users" "$top/tools/orvex-passwd" --random orvex)
{ cat "$top/platform/host/orvex.prop"
  echo "kv.orvex.auth=$work/users"
  echo "kv.orvex.allow=127.0.0.0/30"; } >"$work/auth.prop"
start env ORVEX_PROP_FILE="$work/auth.prop" "$build/orvex"
grep -q "who may watch: 1 user of $work/users (Digest passwords)" "$work/orvex.log" || fail "authentication not on: $(grep "serving" "$work/orvex.log")"

log=$(timeout -k 5 25 ffmpeg -hide_banner -nostats -rtsp_transport udp \
  -i "rtsp://orvex:$password@127.0.0.1/$query" -t 4 -f null - 2>&1) || fail "ffmpeg with the password: $(tail -3 <<<"$log")"
frames=$(grep -o 'frame= *[0-9]*' <<<"$log" | tail -1 | grep -o '[0-9]*$')
audio_kb=$(grep -o 'audio:[0-9]*kB' <<<"$log" | tail -1 | grep -o '[0-9]*')
[[ ${frames:-0} -ge 100 && ${audio_kb:-0} -gt 300 ]] || fail "ffmpeg with the password: ${frames:-0} frames, ${audio_kb:-0} kB audio"
ok "ffmpeg, password in the URL: $frames frames and ${audio_kb} kB of PCM in 4 s"
sleep 1

gst=$(timeout -s INT -k 5 10 gst-launch-1.0 -e -v rtspsrc \
  location="rtsp://orvex:$password@127.0.0.1/$query" protocols=udp name=s \
  s. ! decodebin ! fakesink name=vsink silent=false s. ! decodebin ! fakesink name=asink \
  silent=false 2>&1) || true
vbufs=$(grep -c "vsink: last-message = chain" <<<"$gst" || true)
abufs=$(grep -c "asink: last-message = chain" <<<"$gst" || true)
[[ $vbufs -ge 30 && $abufs -ge 30 ]] || fail "GStreamer with the password: $vbufs video, $abufs audio buffers: $(grep -E '^ERROR' <<<"$gst" | head -2)"
ok "GStreamer rtspsrc, password in the URL: $vbufs video and $abufs audio buffers"
sleep 1

for shape in "wrong password:orvex:nope@" "no credentials:"; do
  reason=${shape%%:*}
  userinfo=${shape#*:}
  at=$(log_size)
  log=$(timeout -k 5 25 ffmpeg -hide_banner -nostats -rtsp_transport udp \
    -i "rtsp://${userinfo}127.0.0.1/$query" -t 2 -f null - 2>&1) && fail "ffmpeg played with $reason"
  grep -q "401 Unauthorized" <<<"$log" || fail "ffmpeg with $reason: $(tail -2 <<<"$log")"
  gst=$(timeout -s INT -k 5 10 gst-launch-1.0 rtspsrc location="rtsp://${userinfo}127.0.0.1/$query" \
    protocols=udp ! fakesink 2>&1) && fail "GStreamer played with $reason"
  grep -q "Unauthorized" <<<"$gst" || fail "GStreamer with $reason: $(grep ERROR <<<"$gst" | head -2)"
  sleep 0.5
  n=$(refusals "$at" 127.0.0.1 "$reason")
  [[ $n -eq 2 ]] || fail "$n log lines \"refused: $reason\" for two clients"
  ok "$reason: ffmpeg and GStreamer get 401 Unauthorized; one log line each"
done

line=$(python3 "$top/tools/rtsp_check.py" guess "rtsp://orvex:$password@127.0.0.1/$query" 127.0.0.2)
grep -q "^wrong_answers=10 .*right_password_after=refused" <<<"$line" || fail "guesser: $line"
grep -q "127.0.0.2: 10 failed answers within a minute" "$work/orvex.log" || fail "no lockout line"
log=$(timeout -k 5 25 ffmpeg -hide_banner -nostats -rtsp_transport udp \
  -i "rtsp://orvex:$password@127.0.0.1/$query" -t 2 -f null - 2>&1) || fail "127.0.0.1 refused during another's lockout"
ok "guesser from 127.0.0.2: $line; 127.0.0.1 still plays"

line=$(python3 "$top/tools/auth_check.py" locked 127.0.0.2 8080) || fail "locked address: $line"
ok "127.0.0.2 locked out by its RTSP guesses, told so over RTSP and HTTP: $line"

out=$(python3 - <<'PY'
import socket
# The reset can land at any step: before a non-blocking connect reads its result, at the
# send, or at the read.
try:
    s = socket.create_connection(("127.0.0.1", 554), timeout=5, source_address=("127.0.0.5", 0))
    s.sendall(b"OPTIONS rtsp://127.0.0.1/skyvo.0 RTSP/1.0\r\nCSeq: 1\r\n\r\n")
    print("answered" if s.recv(100) else "closed")
except (ConnectionResetError, BrokenPipeError):
    print("reset")
PY
)
[[ $out == reset || $out == closed ]] || fail "127.0.0.5 outside the list was $out"
grep -q "127.0.0.5 is not in kv.orvex.allow" "$work/orvex.log" || fail "no log line for 127.0.0.5"
ok "127.0.0.5, outside kv.orvex.allow: connection $out at accept, one log line"

line=$(python3 "$top/tools/auth_check.py" size "orvex:$password" 8080) || fail "refused size: $line"
ok "a size the capture refuses: $line"

timeout -k 5 30 ffmpeg -hide_banner -nostats -i "http://orvex:$password@127.0.0.1:8080/stream.mp4" \
  -t 8 -f null - >"$work/viewer.log" 2>&1 &
viewer=$!
sleep 2
new="n3w-$RANDOM-pass"
printf '%s\n%s\n' "$new" "$new" | ORVEX_USERS="$work/users" "$top/tools/orvex-passwd" orvex 2>/dev/null
changed=$(date +%s.%N)
for _ in $(seq 20); do
  [[ $(python3 "$top/tools/auth_check.py" login "orvex:$new" 8080) == status=200 ]] && break
  sleep 0.1
done
took=$(awk -v a="$changed" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
[[ $(python3 "$top/tools/auth_check.py" login "orvex:$new" 8080) == status=200 ]] || fail "the new password is refused ${took} s after the change"
old=$(python3 "$top/tools/auth_check.py" login "orvex:$password" 8080)
[[ $old == status=401 ]] || fail "the old password after the change: $old"
wait "$viewer" || fail "the viewer playing across the change: $(tail -3 "$work/viewer.log")"
frames=$(grep -o 'frame= *[0-9]*' "$work/viewer.log" | tail -1 | grep -o '[0-9]*$')
[[ ${frames:-0} -ge 200 ]] || fail "the viewer playing across the change got ${frames:-0} frames in 8 s"
ok "orvex-passwd while a viewer plays: new password served within ${took} s, old one refused, the viewer decoded $frames frames in 8 s"

python3 "$top/tools/auth_check.py" keep "orvex:$new" 8080 "$work/kept.json" >/dev/null || fail "no answer to keep"
kill -TERM "$pid"
timeout 15 tail --pid="$pid" -f /dev/null || fail "orvex still running 15 s after SIGTERM"
start env ORVEX_PROP_FILE="$work/auth.prop" "$build/orvex"
line=$(python3 "$top/tools/auth_check.py" reuse 8080 "$work/kept.json") || fail "an answer from before the restart: $line"
ok "an answer given before a restart, after it: $line"

kill -TERM "$pid"
timeout 15 tail --pid="$pid" -f /dev/null || fail "orvex still running 15 s after SIGTERM"
pid=
echo "e2e-auth: $pass passed, 0 failed"
rm -rf "$work"
