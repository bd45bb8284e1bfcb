#!/usr/bin/env bash
# tavrel-host end to end: demo, render, state, and the errors users meet.
# usage: host_cli_test.sh <tavrel-host> <gain bundle>
set -u
host=$1; bundle=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$host" --generate-demo "$work/demo.wav" --seconds 3 >/dev/null || fail "demo generation"
out=$("$host" "$bundle" "$work/demo.wav" "$work/out.wav" "Gain=-6" --save-state "$work/state.bin") || fail "render"
grep -q '^latency: 0 samples$' <<<"$out" || fail "no latency line: $out"
grep -q '^integrated loudness: -[0-9.]* LUFS$' <<<"$out" || fail "no loudness line: $out"
grep -q '^loudness range: [0-9.]* LU$' <<<"$out" || fail "no range line: $out"
grep -q '^true peak: -[0-9.]* dBTP$' <<<"$out" || fail "no true-peak line: $out"
[ -s "$work/out.wav" ] && [ -s "$work/state.bin" ] || fail "missing output or state"

# Reloaded state (gain -6) then unity gain: 6 dB louder than the first render.
lufs() { sed -n 's/^integrated loudness: \(.*\) LUFS$/\1/p' <<<"$1"; }
out2=$("$host" "$bundle" "$work/demo.wav" "$work/out2.flac" --load-state "$work/state.bin" --double) || fail "render with state"
out3=$("$host" "$bundle" "$work/demo.wav" "$work/out3.wav" -p "Gain=0" --block 77) || fail "render at unity"
awk -v a="$(lufs "$out2")" -v b="$(lufs "$out")" 'BEGIN { exit !((a - b) < 0.05 && (b - a) < 0.05) }' || fail "state not restored: $(lufs "$out2") vs $(lufs "$out")"
awk -v a="$(lufs "$out3")" -v b="$(lufs "$out")" 'BEGIN { d = a - b - 6; exit !(d < 0.05 && d > -0.05) }' || fail "gain not applied: $(lufs "$out3") vs $(lufs "$out")"

expect_error() { # message-fragment args...
  local want=$1; shift
  local err
  if err=$("$host" "$@" 2>&1 >/dev/null); then fail "exit 0 for: $*"; fi
  grep -qF -- "$want" <<<"$err" || fail "expected \"$want\", got: $err"
}

# A state through a pipe is read as from a file.
out4=$("$host" "$bundle" "$work/demo.wav" "$work/out4.wav" --load-state <(cat "$work/state.bin")) || fail "render with a piped state"
[ "$(lufs "$out4")" = "$(lufs "$out")" ] || fail "piped state not restored: $(lufs "$out4") vs $(lufs "$out")"

# State files that cannot be one: each an error naming the file. The size is
# checked on what is read, at most one byte past the 1 MiB a state may hold;
# a 1 MiB file still reaches the plug-in (this one reads its 8 bytes).
limit=$((1 << 20))
: >"$work/empty.state"
mkdir "$work/folder.state"
truncate -s 300M "$work/huge.state"
truncate -s $((limit + 1)) "$work/over.state"
truncate -s $limit "$work/limit.state"
expect_error "state file $work/empty.state is empty" "$bundle" "$work/demo.wav" "$work/o.wav" --load-state "$work/empty.state"
expect_error "cannot read state file $work/folder.state: it is a folder" "$bundle" "$work/demo.wav" "$work/o.wav" --load-state "$work/folder.state"
for f in huge over; do
  expect_error "state file $work/$f.state is larger than 1 MiB" "$bundle" "$work/demo.wav" "$work/o.wav" --load-state "$work/$f.state"
done
"$host" "$bundle" "$work/demo.wav" "$work/o.wav" --load-state "$work/limit.state" >/dev/null 2>&1 || fail "a 1 MiB state was refused"
expect_error "cannot read state file $work/none.state: " "$bundle" "$work/demo.wav" "$work/o.wav" --load-state "$work/none.state"
# 300 MB offered through a FIFO: the writer gets through what the host read
# plus what the pipe's buffer holds (16 pages), then finds the pipe closed.
mkfifo "$work/state.fifo"
(trap '' PIPE; LC_ALL=C exec timeout 60 dd if=/dev/zero of="$work/state.fifo" bs=4096 count=76800 2>"$work/dd.log") &
writer=$!
expect_error "state file $work/state.fifo is larger than 1 MiB" "$bundle" "$work/demo.wav" "$work/o.wav" --load-state "$work/state.fifo"
wait "$writer"
offered=$(sed -n 's/^\([0-9]*\) bytes.*/\1/p' "$work/dd.log")
[ -n "$offered" ] && [ "$offered" -le $((limit + 1 + 16 * $(getconf PAGESIZE))) ] ||
  fail "state read past its limit: $(cat "$work/dd.log")"
expect_error "input file not found: $work/none.wav" "$bundle" "$work/none.wav" "$work/o.wav"
expect_error 'unknown parameter "Volume"; valid names: "Gain", "Bypass"' "$bundle" "$work/demo.wav" "$work/o.wav" "Volume=1"
expect_error 'value 40 is out of range for "Gain" (-24 to 12 dB)' "$bundle" "$work/demo.wav" "$work/o.wav" "Gain=40"
expect_error 'valid values: "off", "on"' "$bundle" "$work/demo.wav" "$work/o.wav" "Bypass=maybe"
echo junk >"$work/bad.so"
expect_error "cannot load $work/bad.so: " "$work/bad.so" "$work/demo.wav" "$work/o.wav"
expect_error "plug-in not found" "$work/missing.vst3" "$work/demo.wav" "$work/o.wav"
expect_error "unsupported output format" "$bundle" "$work/demo.wav" "$work/o.mp3"
expect_error "unknown option --bogus" --bogus

# The output may not be the input, however it is spelled; the input survives.
cp "$work/demo.wav" "$work/in.wav"; ln -s in.wav "$work/link.wav"
expect_error "is the input file" "$bundle" "$work/in.wav" "$work/link.wav"
expect_error "is the input file" "$bundle" "$work/in.wav" "$work/../$(basename "$work")/in.wav"
cmp -s "$work/demo.wav" "$work/in.wav" || fail "input changed"

# A cut file fails with both lengths and leaves no output, not even a partial
# one, and an older file under that name stays as it was.
head -c 1000 "$work/demo.wav" >"$work/cut.wav"
head -c 20000 "$work/out2.flac" >"$work/cut.flac"
echo old >"$work/keep.wav"
expect_error "cut.wav is shorter than its header announces: 144000 frames (3.000 s) announced, 114 frames (0.002 s) present" "$bundle" "$work/cut.wav" "$work/keep.wav"
expect_error "cut.flac is shorter than its header announces: 144000 frames (3.000 s) announced" "$bundle" "$work/cut.flac" "$work/keep.wav"
[ "$(cat "$work/keep.wav")" = old ] || fail "a failed render replaced the existing output"
expect_error "cut.wav is shorter" "$bundle" "$work/cut.wav" "$work/new.wav"
[ ! -e "$work/new.wav" ] || fail "a failed render left an output"
ls -A "$work" | grep -q '\.tmp-' && fail "temporary files left behind: $(ls -A "$work")"
# Accepted, what is there is rendered, with a warning on stderr.
err=$("$host" "$bundle" "$work/cut.wav" "$work/new.wav" --accept-truncated 2>&1 >/dev/null) || fail "accepted truncated input failed: $err"
grep -q "warning: .*cut.wav is shorter than its header announces" <<<"$err" || fail "no warning: $err"
[ -s "$work/new.wav" ] || fail "no output for an accepted truncated input"

# A pipe renders as the file does, to the bit.
cat "$work/demo.wav" | "$host" "$bundle" /dev/stdin "$work/piped.wav" "Gain=-6" >/dev/null || fail "render from a pipe"
cmp -s "$work/out.wav" "$work/piped.wav" || fail "a pipe rendered differently from the file"

# Standard output or error closed by the caller: the next file opened would
# take its number, and the report or the bar would be written into the audio.
# The render is the one made with both open, to the byte, and succeeds.
for ext in wav flac; do
  "$host" "$bundle" "$work/demo.wav" "$work/open.$ext" >/dev/null 2>&1 || fail "render to .$ext"
  for progress in "" --progress; do
    for closed in 1 2; do
      rm -f "$work/closed.$ext"
      if [ "$closed" = 1 ]; then
        "$host" $progress "$bundle" "$work/demo.wav" "$work/closed.$ext" >&- 2>/dev/null
      else
        "$host" $progress "$bundle" "$work/demo.wav" "$work/closed.$ext" 2>&- >/dev/null
      fi
      status=$?
      what="descriptor $closed closed, .$ext${progress:+, $progress}"
      [ "$status" -eq 0 ] || fail "$what: exit status $status"
      cmp -s "$work/closed.$ext" "$work/open.$ext" || fail "$what: the render differs from the normal one"
    done
  done
done

# The bytes of a value, little-endian: le VALUE BYTES.
le() {
  local i
  for ((i = 0; i < $2; i++)); do printf "\\$(printf %03o $((($1 >> (8 * i)) & 255)))"; done
}
# A 44-byte WAV header: wav_header TAG CHANNELS RATE BITS DATA-BYTES.
wav_header() {
  local align=$(($2 * $4 / 8))
  printf RIFF; le $((($5 + 36) & 0xFFFFFFFF)) 4; printf 'WAVEfmt '; le 16 4
  le "$1" 2; le "$2" 2; le "$3" 4; le $(($3 * align)) 4; le "$align" 2; le "$4" 2
  printf data; le "$5" 4
}

# A pipe or a device that holds no audio header is refused from its first
# bytes: under a 100 MB address-space cap, with a watchdog.
refused_at_once() { # label command...
  local label=$1; shift
  local err status
  err=$("$@" 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 1 ] && grep -qF "cannot open /dev/" <<<"$err" && grep -qF "no header of an audio format" <<<"$err" ||
    fail "$label: exit status $status, $err"
}
capped() { (ulimit -v 102400; exec timeout 10 "$host" "$bundle" "$@" "$work/o.wav"); }
refused_at_once "/dev/zero" capped /dev/zero
refused_at_once "/dev/urandom" capped /dev/urandom
endless_text() { yes | capped /dev/stdin; }
refused_at_once "endless text through a pipe" endless_text

# An endless stream behind a WAV header stops where a piped input's 1 GiB
# ends, with an error naming the input, not by running out of memory.
rm -f "$work/o.wav"
err=$( (wav_header 1 2 48000 16 0xFFFFFFFF; cat /dev/zero) |
  (ulimit -v $((1536 * 1024)); exec timeout 60 "$host" "$bundle" /dev/stdin "$work/o.wav") 2>&1 >/dev/null)
status=$?
[ "$status" -eq 1 ] && grep -qF "cannot read /dev/stdin: a piped input may hold at most 1 GiB" <<<"$err" ||
  fail "endless WAV through a pipe: exit status $status, $err"
[ ! -e "$work/o.wav" ] || fail "endless WAV through a pipe left an output"

# 230 MB through a pipe renders as the same file on disk, to the bit.
{ wav_header 1 2 48000 32 230000000; head -c 230000000 /dev/urandom; } >"$work/big.wav"
"$host" "$bundle" "$work/big.wav" "$work/big-disk.wav" >/dev/null || fail "render of a 230 MB file"
cat "$work/big.wav" | "$host" "$bundle" /dev/stdin "$work/big-pipe.wav" >/dev/null || fail "render of 230 MB through a pipe"
cmp -s "$work/big-disk.wav" "$work/big-pipe.wav" || fail "230 MB through a pipe rendered differently from the file"
rm -f "$work"/big*.wav

# A render cut short by a signal whose default action ends the process dies
# of that signal and leaves no temporary file behind; the earlier output stays
# as it was. One frame per call keeps the render going for seconds. Job
# control, so that the background render does not start with SIGINT and
# SIGQUIT ignored; no core files from the signals that would dump one.
"$host" --generate-demo "$work/long.wav" --seconds 10 >/dev/null || fail "long demo generation"
ulimit -c 0
no_temporaries() { # label
  ! ls -A "$work" | grep -q '\.tmp-' || fail "$1: temporary files left behind: $(ls -A "$work")"
}

# The progress bar piped into a reader that leaves: SIGPIPE ends the render
# as it ends any stage of a pipeline; ignored, the failed write ends it.
echo old >"$work/kept.wav"
"$host" --progress "$bundle" "$work/long.wav" "$work/kept.wav" --block 1 2>&1 >/dev/null | head -c 10 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq $((128 + $(kill -l PIPE))) ] || fail "progress into a closed pipe: exit status $status"
no_temporaries "progress into a closed pipe"
(trap '' PIPE; "$host" --progress "$bundle" "$work/long.wav" "$work/kept.wav" --block 1 2>&1 >/dev/null | head -c 10 >/dev/null; exit "${PIPESTATUS[0]}")
status=$?
[ "$status" -eq 1 ] || fail "progress into a closed pipe, SIGPIPE ignored: exit status $status"
no_temporaries "progress into a closed pipe, SIGPIPE ignored"
[ "$(cat "$work/kept.wav")" = old ] || fail "a render ended by a closed pipe replaced the existing output"

# A file-size limit: SIGXFSZ ends the render; ignored, the write fails (EFBIG).
(ulimit -f 100; exec "$host" "$bundle" "$work/long.wav" "$work/kept.wav" >/dev/null 2>&1)
status=$?
[ "$status" -eq $((128 + $(kill -l XFSZ))) ] || fail "file-size limit: exit status $status"
no_temporaries "file-size limit"
err=$(ulimit -f 100; trap '' XFSZ; "$host" "$bundle" "$work/long.wav" "$work/kept.wav" 2>&1 >/dev/null)
status=$?
[ "$status" -eq 1 ] && grep -qF "cannot write $work/kept.wav: System error : File too large" <<<"$err" ||
  fail "file-size limit, SIGXFSZ ignored: exit status $status, $err"
no_temporaries "file-size limit, SIGXFSZ ignored"
[ "$(cat "$work/kept.wav")" = old ] || fail "a render past the file-size limit replaced the existing output"

set -m
for sig in INT TERM HUP QUIT USR1 USR2 ALRM PIPE XFSZ XCPU VTALRM PROF SYS SEGV RTMIN+1; do
  echo old >"$work/kept.wav"
  "$host" "$bundle" "$work/long.wav" "$work/kept.wav" --block 1 >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1000); do
    compgen -G "$work/.kept.wav.tmp-*" >/dev/null && break
    sleep 0.01
  done
  compgen -G "$work/.kept.wav.tmp-*" >/dev/null || fail "SIG$sig: no temporary file while rendering"
  kill -s "$sig" "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq $((128 + $(kill -l "$sig"))) ] || fail "SIG$sig: exit status $status"
  [ "$(cat "$work/kept.wav")" = old ] || fail "SIG$sig: the existing output was replaced"
  no_temporaries "SIG$sig"
done
set +m
echo OK
