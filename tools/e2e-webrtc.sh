#!/usr/bin/env bash
# WebRTC playback end to end: headless chromium plays the page over WebRTC (shipped host
# properties, a password) at 90% of the picture rate with Opus sound and no error, by itself
# and when asked to; a wrong password plays nothing; malformed offers are answered 400 at once;
# 200 offer/DELETE cycles leave descriptors, threads and memory as they were; the
# glass-to-glass delay over WebRTC and over MSE is printed; 16 viewers at once keep the rate,
# one of them deaf for a while.
#   tools/e2e-webrtc.sh [BUILD_DIR]      (as root: it makes a network namespace of its own)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
name=e2e-webrtc
source "$top/tools/e2e-netns.sh" e2e "$build"
source "$top/tools/e2e-lib.sh"
password=$(ORVEX_USERS="$work/users" "$top/tools/orvex-passwd" --random orvex)
{ cat "$top/platform/host/orvex.prop"; echo "kv.orvex.auth=$work/users"; } >"$work/web.prop"
grep -q '^kv.orvex.webrtc=' "$work/web.prop" || fail "the shipped properties do not turn WebRTC on"
# The certificate is made in a home of the check's own, not the caller's.
start env HOME="$work" ORVEX_PROP_FILE="$work/web.prop" "$build/orvex"
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break; sleep 0.1; done
query="width=1280&height=720&framerate=30"
page="http://orvex:$password@127.0.0.1:8080/?$query"

line=$(python3 "$top/tools/web_check.py" play "$page&transport=webrtc" 10 --fps 30 2>&1) ||
  fail "chromium over WebRTC: $line"
[[ $line == *transport=webrtc* ]] || fail "not played by WebRTC: $line"
ok "chromium plays the page over WebRTC, password given: $line"

line=$(python3 "$top/tools/web_check.py" play "$page" 6 --fps 30 2>&1) ||
  fail "chromium, the page choosing: $line"
[[ $line == *transport=webrtc* ]] || fail "the page did not choose WebRTC: $line"
ok "the page chooses WebRTC by itself: $line"

if line=$(python3 "$top/tools/web_check.py" play \
    "http://orvex:wrong@127.0.0.1:8080/?$query&transport=webrtc" 4 --fps 30 2>&1); then
  fail "a wrong password played: $line"
fi
ok "a wrong password: nothing plays"

# Offers that cannot be answered: each 400 within a second, the service unharmed.
whep() {  # METHOD PATH [BODY_FILE]: prints the status and the time taken
  curl -s -o "$work/body" -D "$work/headers" -w '%{http_code} %{time_total}\n' --digest \
    -u "orvex:$password" -X "$1" ${3:+-H 'Content-Type: application/sdp' --data-binary "@$3"} \
    "http://127.0.0.1:8080$2"
}
printf 'v=0\r\n' >"$work/bad1"
printf 'not sdp at all' >"$work/bad2"
printf 'v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n' >"$work/bad3"
head -c 3000 /dev/urandom >"$work/bad4"
for bad in bad1 bad2 bad3 bad4; do
  read -r status seconds < <(whep POST /whep "$work/$bad")
  [[ $status == 400 ]] || fail "offer $bad: HTTP $status, want 400 ($(head -c 200 "$work/body"))"
  awk -v s="$seconds" 'BEGIN { exit !(s < 1.0) }' || fail "offer $bad answered after $seconds s"
done
ok "four malformed offers: 400 within a second each ($(head -c 120 "$work/body" | tr -d '\n'))"

# Offer and DELETE, 200 times, with a real browser's offer: what the service holds returns.
offer="$top/tests/webrtc/chromium-156-offer.sdp"
usage() {
  echo "$(ls /proc/"$pid"/fd | wc -l) $(awk '/^Threads/ { print $2 }' /proc/"$pid"/status)" \
    "$(awk '/^VmRSS/ { print $2 }' /proc/"$pid"/status)"
}
read -r status _ < <(whep POST /whep "$offer")
[[ $status == 201 ]] || fail "a chromium offer: HTTP $status ($(head -c 200 "$work/body"))"
grep -qi '^location: /whep/' "$work/headers" || fail "no Location in the answer"
session=$(sed -n 's/^[Ll]ocation: \([^\r]*\).*/\1/p' "$work/headers")
read -r status _ < <(whep DELETE "$session")
[[ $status == 200 ]] || fail "DELETE $session: HTTP $status"
# A reader of the fMP4 stream holds capture meanwhile, so that what is measured is the
# sessions' own, not capture starting and stopping 200 times.
curl -s --digest -u "orvex:$password" -o /dev/null "http://127.0.0.1:8080/stream.mp4?$query" &
reader=$!
cycle() {
  read -r status _ < <(whep POST /whep "$offer")
  [[ $status == 201 ]] || fail "offer in the cycles: HTTP $status ($(head -c 200 "$work/body"))"
  session=$(sed -n 's/^[Ll]ocation: \([^\r]*\).*/\1/p' "$work/headers")
  read -r status _ < <(whep DELETE "$session")
  [[ $status == 200 ]] || fail "DELETE in the cycles: HTTP $status"
}
for _ in $(seq 10); do cycle; done  # the allocator's arenas settle
sleep 1
read -r fds0 threads0 rss0 < <(usage)
for _ in $(seq 200); do
  cycle
done
sleep 1
read -r fds1 threads1 rss1 < <(usage)
kill "$reader" 2>/dev/null || true
[[ $fds1 -le $fds0 && $threads1 -le $threads0 && $rss1 -le $((rss0 + 2048)) ]] ||
  fail "after 200 cycles: descriptors $fds0 -> $fds1, threads $threads0 -> $threads1, RSS $rss0 -> $rss1 kB"
ok "200 offer/DELETE cycles: descriptors $fds0 -> $fds1, threads $threads0 -> $threads1, RSS $rss0 -> $rss1 kB"
read -r status _ < <(whep DELETE "$session")
[[ $status == 404 ]] || fail "a second DELETE: HTTP $status, want 404"

# Printed, not judged here: figures of speed (bench/README.md has three runs of 30 s).
for transport in webrtc mse; do
  line=$(python3 "$top/tools/web_check.py" latency "$page&transport=$transport" 10 2>&1) ||
    fail "latency over $transport: $line"
  echo "$name: glass-to-glass in chromium over $transport, 10 s: $line"
done

kill -TERM "$pid"
timeout 10 tail -s 0.1 --pid="$pid" -f /dev/null || fail "orvex still running 10 s after SIGTERM"
pid=

# Sixteen viewers at once (bench/webrtc_viewers.cpp; no password: the shipped properties
# alone), viewer 0 deaf for 4 s from second 3 as if its Wi-Fi went: every other viewer keeps
# 27 fps, and the deaf one is back at 25 fps or more over its last 3 s.
began=$SECONDS
start env HOME="$work" ORVEX_PROP_FILE="$top/platform/host/orvex.prop" "$build/orvex"
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break; sleep 0.1; done
timeout -k 5 25 ffmpeg -hide_banner -nostdin -rtsp_transport udp -t 20 -i \
  "rtsp://127.0.0.1/skyvo.0?$query&cameraid=hd0&win=main&sub=0&dumpvideo=0&dumpaudio=0&specialcase=none" \
  -f null - >"$work/rtsp.log" 2>&1 &
rtsp=$!
sleep 2
"$build/bench/webrtc_viewers" 127.0.0.1 8080 16 10 --stall 0:3:4 >"$work/viewers.log" 2>&1 ||
  fail "16 WebRTC viewers: $(tail -3 "$work/viewers.log")"
kill "$rtsp" 2>/dev/null || true
summary=$(grep '^viewers=' "$work/viewers.log")
stalled=$(grep '^viewer=0 ' "$work/viewers.log")
min_fps=$(sed -n 's/.* min_fps=\([0-9.]*\).*/\1/p' <<<"$summary")
last3=$(sed -n 's/.* last3_fps=\([0-9.]*\).*/\1/p' <<<"$stalled")
awk -v m="$min_fps" -v l="$last3" 'BEGIN { exit !(m >= 27 && l >= 25) }' ||
  fail "16 WebRTC viewers, one stalled: $summary; the stalled one: $stalled"
ok "16 WebRTC viewers, viewer 0 deaf 4 s: $summary; viewer 0 ${stalled#viewer=0 };" \
  "$((SECONDS - began)) s; load$(uptime | sed 's/.*load//')"
kill -TERM "$pid"
timeout 10 tail -s 0.1 --pid="$pid" -f /dev/null || fail "orvex still running 10 s after SIGTERM"
pid=

# A network that lets TCP through but no UDP (ICE never completes): the page, left to choose,
# plays by MSE within seconds. The viewer sits in a namespace of its own, across a link that
# drops every datagram.
server=orvex-e2e-s$$
viewer=orvex-e2e-v$$
ip netns add "$server"
ip netns add "$viewer"
trap '[[ -n $pid ]] && kill -9 $pid 2>/dev/null; [[ -n ${link:-} ]] && kill $link 2>/dev/null;
      ip netns del "$server" 2>/dev/null; ip netns del "$viewer" 2>/dev/null; true' EXIT
python3 "$top/tools/lossy_link.py" "$server" 10.78.0.1 "$viewer" 10.78.0.2 --loss 0 --delay 0 \
  --jitter 0 --drop-udp >"$work/link.log" 2>&1 &
link=$!
ip netns exec "$server" env HOME="$work" ORVEX_PROP_FILE="$work/web.prop" "$build/orvex" \
  >"$work/stdout" 2>"$work/stderr" &
pid=$!
for _ in $(seq 100); do
  ip netns exec "$server" bash -c '(exec 3<>/dev/tcp/127.0.0.1/8080)' 2>/dev/null && break
  sleep 0.1
done
line=$(ip netns exec "$viewer" python3 "$top/tools/web_check.py" play \
  "http://orvex:$password@10.78.0.1:8080/?$query" 6 --fps 20 2>&1) ||  # the link costs rate
  fail "no UDP: the page did not play by MSE: $line"
[[ $line == *transport=mse* ]] || fail "no UDP, yet not MSE: $line"
ok "no UDP on the way: the page falls back to MSE by itself: $line"
kill -TERM "$pid"
timeout 10 tail -s 0.1 --pid="$pid" -f /dev/null || fail "orvex still running 10 s after SIGTERM"
pid=
echo "$name: $pass checks passed"
