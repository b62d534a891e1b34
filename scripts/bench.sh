#!/usr/bin/env bash
# Builds the benchmarks, runs them all on a private X server (Xvfb) inside a private D-Bus session
# with a throw-away keyring, and prints one table; the table and the machine it ran on are also
# written to bench/results/latest.md.
#
#   bash scripts/bench.sh            (BENCH_REPEAT=N: runs per throughput figure, default 3;
#                                     BENCH_STARTS=N: launches per start-up figure, default 9;
#                                     BENCH_PARTS="flood growth bound startup list find waits pages historydb": which parts run;
#                                     BENCH_PAGES_MB=N: megabytes per flooded server page, default 256;
#                                     BENCH_BOUND_MB=N: megabytes of the endless flood, default 1024;
#                                     BENCH_BOUND_REPEAT=N, BENCH_BOUND_PAUSE=S: floods of console lines
#                                     and mixed ones, S seconds apart, default 3 and 60;
#                                     BENCH_LONG_MB=N: megabytes of the line without end, default 64;
#                                     BENCH_QUICK=1: one run of each, smaller floods, about 15 minutes)
#
# The table, with the date and the commit it measured, also replaces the last run's in
# docs/BENCHMARKS.md (between its "bench:last-run" marks): the goals say met or missed from this run.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inner" ]; then
  bash scripts/deps.sh
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-bench --target bench_flood bench_growth bench_bound bench_startup bench_list bench_history bench_find bench_waits bench_pages bench_historydb bench_players ref_editor ref_startup console-sim

  # A display number nobody uses.
  for n in $(seq 90 199); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
  done
  Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
  export DISPLAY=":$display"
  bash scripts/with-keyring.sh bash scripts/bench.sh --inner
  exit $?
fi

# ---- inside the keyring session, on the X server ---------------------------------------------
root=$PWD
bin=$root/build-bench/bench
sim=$root/build-bench/tools/console-sim/console-sim
# Quick: every figure once, floods a quarter of their size, so that a run fits in about 15 minutes.
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  : "${BENCH_REPEAT:=1}" "${BENCH_STARTS:=5}" "${BENCH_BOUND_MB:=256}" "${BENCH_BOUND_REPEAT:=1}"
  : "${BENCH_BOUND_PAUSE:=15}" "${BENCH_PAGES_MB:=64}" "${BENCH_LONG_MB:=16}"
fi
repeat=${BENCH_REPEAT:-3}
starts=${BENCH_STARTS:-9}
parts=" ${BENCH_PARTS:-flood growth bound startup list find waits pages historydb players} "
part() { [[ $parts == *" $1 "* ]]; }
mb=64
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$work/all.txt
: >"$all"
export LC_ALL=C.UTF-8
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# run NAME COMMAND...: keeps the program's "RESULT key value" lines as "NAME key value".
run() {
  local name=$1
  shift
  "$@" 2>"$work/stderr" | tee "$work/out" | awk -v n="$name" '$1=="RESULT"{print n, $2, $3}' >>"$all" || {
    echo "bench: $name failed" >&2
    grep '^NOTE' "$work/out" >&2 || true
    cat "$work/stderr" >&2
    exit 1
  }
  grep '^NOTE' "$work/out" >&2 || true
}
median() { sort -g | awk '{a[NR]=$1} END{if (NR==0) print "nan"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
get() { awk -v n="$1" -v k="$2" '$1==n && $2==k {print $3}' "$all" | median; }

if part flood; then
# The flood once more, read by a plain socket: the text the reference appends, and its exact size.
echo "bench: capturing the ${mb} MB flood" >&2
"$sim" --port 0 --flood-mb "$mb" --flood-immediately --no-negotiate --close-after-flood --once >"$work/sim.out" 2>/dev/null &
simpid=$!
for _ in $(seq 100); do grep -q listening "$work/sim.out" 2>/dev/null && break; sleep 0.05; done
port=$(head -1 "$work/sim.out" | sed 's/.*://')
run capture "$bin/ref_editor" --capture "$port" --out "$work/flood.bin"
wait "$simpid" || true
bytes=$(stat -c %s "$work/flood.bin")

# 1 and 2: throughput and responsiveness, runs interleaved so that a busy moment hits all alike.
for i in $(seq "$repeat"); do
  echo "bench: flood run $i of $repeat" >&2
  run floor "$bin/ref_editor" --flood "$work/flood.bin" --piece 32768
  run bulk "$bin/ref_editor" --flood "$work/flood.bin" --piece 524288
  run tool "$bin/bench_flood" --sim "$sim" --replay "$work/flood.bin" --expect-bytes "$bytes" --dir "$work"
  # What the heap settings buy: the same flood without them.
  run toolplain env BENCH_NO_HEAP_SETUP=1 "$bin/bench_flood" --sim "$sim" --replay "$work/flood.bin" --expect-bytes "$bytes" --dir "$work"
  run longline "$bin/bench_flood" --sim "$sim" --long-line-mb "${BENCH_LONG_MB:-64}" --dir "$work"
done

fi

# 3: cost as the memo grows, and memory per retained character.
if part growth; then
echo "bench: growth to 1,000,000 lines" >&2
run growth "$bin/bench_growth" --dir "$work"
run growthref "$bin/ref_editor" --growth "$(printf '%.0f' "$(get growth lines_large)")"
fi

# 5: memory under a flood that never ends, far past the memo's bound; once with console lines, once
# with lines 16 times as long, which meet the bound in characters first.
if part bound; then
bound_mb=${BENCH_BOUND_MB:-1024}
floods=${BENCH_BOUND_REPEAT:-3}
pause=${BENCH_BOUND_PAUSE:-60}
echo "bench: ${bound_mb} MB past the memo's bound: $floods floods ${pause} s apart, one of long lines, $floods mixed floods" >&2
# Floods now and then: memory while each goes on and a while after it, one memo full.
run bound "$bin/bench_bound" --dir "$work" --mb "$bound_mb" --repeat "$floods" --pause "$pause"
run boundlong "$bin/bench_bound" --dir "$work" --mb "$bound_mb" --join 16
# Mixed floods, one line in 20 a chat line, so that UserChat passes its bound too: both memos full.
run boundmixed "$bin/bench_bound" --dir "$work" --mb "$bound_mb" --chat-every 20 --repeat "$floods" --pause "$pause"
fi

# 4: start-up and idle memory, with a settings file and a stored password to look up; then the same
# with a keyring daemon that never answers, in a D-Bus session of its own.
if part startup; then
echo "bench: start-up, $starts launches each" >&2
cat >"$work/KorvaneCon.ini" <<'EOF'
[KorvaneConn]
Server=127.0.0.1
Port=30004

[AutoChat]
Count=3
Item0=Welcome to the server!
Item1=Restart every 3 hours.
Item2=Be nice.
EOF
"$bin/bench_startup" --store-password "bench-secret" --account bench --ini "$work/KorvaneCon.ini" 2>/dev/null
for i in $(seq "$starts"); do
  run start env KB_T0="$EPOCHREALTIME" "$bin/bench_startup" --ini "$work/KorvaneCon.ini" --account bench --expect-password bench-secret
  run startref env KB_T0="$EPOCHREALTIME" "$bin/ref_startup"
done
if [ "$(get start loaded_ok)" != "1" ]; then
  echo "bench: the tool did not load its settings and password at start-up" >&2
  exit 1
fi
echo "bench: start-up with a silent keyring, $starts launches each" >&2
for i in $(seq "$starts"); do
  run silent bash scripts/with-silent-keyring.sh bash -c \
    'KB_T0=$EPOCHREALTIME exec "$0" --ini "$1" --account bench' "$bin/bench_startup" "$work/KorvaneCon.ini"
  run silentref bash scripts/with-silent-keyring.sh bash -c 'KB_T0=$EPOCHREALTIME exec "$0"' "$bin/ref_startup"
done
if [ "$(get silent loaded_ok)" != "1" ]; then
  echo "bench: the tool did not load its settings with a silent keyring" >&2
  exit 1
fi
fi

# 5: the AutoChat list, loaded into the window and saved, and a huge Count.
if part list; then
echo "bench: AutoChat list" >&2
run list "$bin/bench_list" --dir "$work"
echo "bench: command history and decoder" >&2
run history "$bin/bench_history" --dir "$work"
fi

# 6: find in a memo of 100,000 lines.
if part find; then
echo "bench: find in 100,000 lines" >&2
run find "$bin/bench_find" --dir "$work"
fi

# 7: how long the tool waits before it gives up, at its defaults, and the memory hostile servers cost.
if part waits; then
echo "bench: timeouts at their defaults, hostile servers" >&2
run waits "$bin/bench_waits" --sim "$sim"
run silentstore bash scripts/with-silent-keyring.sh "$bin/bench_waits" --silent-store
fi

# 7b: the history's database: a flood kept, a search over a million chat lines, the file's size.
if part historydb; then
echo "bench: history database" >&2
run historydb "$bin/bench_historydb" --dir "$work"
fi

# 7c: the players' list: a reply read by the parser, the table, and the window asking by itself.
if part players; then
echo "bench: players' list" >&2
run players "$bin/bench_players" --sim "$sim" --dir "$work"
fi

# 8: several servers in one window: 1, 5 and 20 pages idle; then one page of five flooded, five of
# five, and five of twenty, each flooded page both memos past their bound.
if part pages; then
echo "bench: several server pages" >&2
pmb=${BENCH_PAGES_MB:-256}
for n in 1 5 20; do
  mkdir -p "$work/pages$n"
  run "pages$n" "$bin/bench_pages" --dir "$work/pages$n" --pages "$n" --flooding 0
done
for sizes in "5 1" "5 5" "20 5"; do
  read -r pages flooding <<<"$sizes"
  mkdir -p "$work/flood${pages}x$flooding"
  run "flood${pages}x$flooding" "$bin/bench_pages" --dir "$work/flood${pages}x$flooding" --pages "$pages" \
      --flooding "$flooding" --mb "$pmb"
done
fi

# ---- the table ----------------------------------------------------------------------------------
row() {  # goal, measured, reference, ratio, limit, sense(le|ge)
  local met
  met=$(awk -v r="$4" -v l="$5" -v s="$6" 'BEGIN{ok = (s=="ge") ? (r>=l) : (r<=l); print ok ? "yes" : "no"}')
  printf '| %s | %s | %s | %s | %s |\n' "$1" "$2" "$3" "$(printf '%.2f' "$4")" "$met"
}
f() { printf "%.${2:-1}f" "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{print a/b}'; }

qt=$(pkg-config --modversion Qt6Core 2>/dev/null || echo "?")
cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
memg=$(awk '/MemTotal/{printf "%.1f GiB", $2/1048576}' /proc/meminfo)
mkdir -p bench/results
{
  echo "| Goal | Measured | Reference | Ratio | Met |"
  echo "|---|---|---|---|---|"
  if part flood; then
    # Text that reached the window against text the editor took, both counting a CR LF once.
    tool_mb=$(get tool shown_mb_s); bulk_mb=$(get bulk text_mb_s); floor_mb=$(get floor text_mb_s)
    tool_ls=$(get tool shown_lines_s); bulk_ls=$(get bulk lines_s)
    general=$(get tool general_lines); general_out=$(get tool general_lines_in_output)
    chat=$(get tool chat_lines); chat_out=$(get tool chat_lines_in_userchat)
    p99=$(get tool late_p99_ms); lmax=$(get tool late_max_ms)
    # The flood taken in (sorted, in the transcript, its last lines shown) against what the bare
    # editor takes in bulk: lines the memo's bound would drop before a frame never go into it.
    taken_mb=$(get tool flood_mb_s)
    row "1. Throughput, ${mb} MB flood taken in to its last line shown, transcript on (≥ 2× bulk)" \
        "$(f "$taken_mb") MB/s; of it shown $(f "$tool_mb") MB/s, $(f "$tool_ls" 0) lines/s" \
        "bulk (512 KB appends) $(f "$bulk_mb") MB/s, $(f "$bulk_ls" 0) lines/s; per-receive floor (32 KB) $(f "$floor_mb") MB/s" \
        "$(ratio "$taken_mb" "$bulk_mb")" 2 ge
    general_over=$(get tool general_lines_passed_over)
    [ "$general_over" = nan ] && general_over=0
    row "1. General lines of the flood that reached \`Output\` unchanged and in order, or that its bound dropped before they were shown (all)" \
        "$(f "$general_out" 0) + $(f "$general_over" 0) dropped first" "$(f "$general" 0) in the flood" \
        "$(ratio "$(awk -v a="$general_out" -v b="$general_over" 'BEGIN{print a+b}')" "$general")" 1 ge
    row "2. Timer lateness during the flood, p99 (≤ 16 ms, one frame)" "$(f "$p99") ms" "limit 16 ms" "$(ratio "$p99" 16)" 1 le
    row "2. Timer lateness during the flood, max (≤ 250 ms)" "$(f "$lmax") ms" "limit 250 ms" "$(ratio "$lmax" 250)" 1 le
    row "2. The same flood without the heap settings (\`BENCH_NO_HEAP_SETUP=1\`): timer lateness p99, max (what they buy)" \
        "$(f "$(get toolplain late_p99_ms)") ms, $(f "$(get toolplain late_max_ms)") ms; memory after it $(f "$(ratio "$(get toolplain flood_rss_kb)" 1024)" 0) MiB" \
        "with them $(f "$p99") ms, $(f "$lmax") ms; $(f "$(ratio "$(get tool flood_rss_kb)" 1024)" 0) MiB" \
        "$(ratio "$(get toolplain late_p99_ms)" 50)" 1 le
    # A line without end, shown in pieces, against the flood's ordinary lines: per CPU second, which
    # other jobs on the machine do not slow, and in wall-clock time.
    lmb=$(get longline shown_mb_per_cpu_s); fmb=$(get tool shown_mb_per_cpu_s)
    row "1. A line without end, $(f "$(ratio "$(get longline flood_bytes)" 1048576)" 0) MB, in pieces: text that reached \`Output\` per CPU second vs the flood's (≥ 1.0)" \
        "$(f "$lmb") MB/s of CPU ($(f "$(get longline shown_mb_s)") MB/s)" "$(f "$fmb") MB/s of CPU ($(f "$tool_mb") MB/s)" \
        "$(ratio "$lmb" "$fmb")" 1 ge
    row "2. Timer lateness during the line without end, p99 (≤ 50 ms)" "$(f "$(get longline late_p99_ms)") ms" \
        "limit 50 ms" "$(ratio "$(get longline late_p99_ms)" 50)" 1 le
  fi
  if part growth; then
    small=$(get growth us_per_line_small); large=$(get growth us_per_line_large)
    bpc=$(get growth growth_bytes_per_char); rbpc=$(get growthref growth_bytes_per_char)
    row "3. Time per appended line, edit and paint, after 1,000,000 lines (memo at its bound) vs 10,000 (≤ 1.5)" \
        "$(f "$large" 0) µs" "$(f "$small" 0) µs" "$(ratio "$large" "$small")" 1.5 le
    row "3. Memory per retained character vs a plain editor (≤ 1.2)" \
        "$(f "$bpc" 2) B/char" "$(f "$rbpc" 2) B/char" "$(ratio "$bpc" "$rbpc")" 1.2 le
  fi
  if part startup; then
    st=$(get start shown_ms); rst=$(get startref shown_ms)
    sst=$(get silent shown_ms); srst=$(get silentref shown_ms)
    rss=$(get start idle_rss_kb); rrss=$(get startref idle_rss_kb)
    row "4. Exec to window shown, with settings and password lookup (≤ 1.3)" \
        "$(f "$st") ms" "$(f "$rst") ms (empty window)" "$(ratio "$st" "$rst")" 1.3 le
    row "4. The same with a keyring daemon that never answers (≤ 1.3)" \
        "$(f "$sst") ms" "$(f "$srst") ms (empty window, same session)" "$(ratio "$sst" "$srst")" 1.3 le
    row "4. Idle memory (RSS) after start-up (≤ 1.5)" \
        "$(f "$(ratio "$rss" 1024)") MiB" "$(f "$(ratio "$rrss" 1024)") MiB (empty window)" "$(ratio "$rss" "$rrss")" 1.5 le
  fi
  if part list; then
    l10=$(awk -v a="$(get list list_10k_load_ms)" -v b="$(get list list_10k_save_ms)" -v c="$(get list list_10k_end_ms)" 'BEGIN{print a+b+c}')
    l100=$(awk -v a="$(get list list_100k_load_ms)" -v b="$(get list list_100k_save_ms)" -v c="$(get list list_100k_end_ms)" 'BEGIN{print a+b+c}')
    h=$(awk -v a="$(get list huge_count_load_ms)" -v b="$(get list huge_count_save_ms)" -v c="$(get list huge_count_end_ms)" 'BEGIN{print a+b+c}')
    t3=$(awk -v a="$(get list three_items_load_ms)" -v b="$(get list three_items_save_ms)" -v c="$(get list three_items_end_ms)" 'BEGIN{print a+b+c}')
    row "5. AutoChat list of 100,000 items: load into the shown window vs a plain editor taking the same lines (≤ 1.2)" \
        "$(f "$(get list list_100k_load_ms)" 0) ms" "$(f "$(get list plain_editor_100k_fill_ms)" 0) ms" \
        "$(ratio "$(get list list_100k_load_ms)" "$(get list plain_editor_100k_fill_ms)")" 1.2 le
    row "5. AutoChat list of 100,000 items: save button, then the file written at the end (< 1 s)" \
        "$(f "$(get list list_100k_save_ms)" 0) + $(f "$(get list list_100k_end_ms)" 0) ms" "limit 1000 ms" \
        "$(ratio "$(awk -v a="$(get list list_100k_save_ms)" -v b="$(get list list_100k_end_ms)" 'BEGIN{print a+b}')" 1000)" 1 le
    row "5. Linear: load, save and end at 100,000 items vs ten times 10,000 (≤ 1.2)" \
        "$(f "$l100" 0) ms" "10 × $(f "$l10" 0) ms" "$(ratio "$l100" "$(awk -v a="$l10" 'BEGIN{print 10*a}')")" 1.2 le
    row "5. Count 2,000,000,000 with three items vs Count 3: load, save and end (≤ 1.2)" \
        "$(f "$h" 0) ms, memory on load $(f "$(get list huge_count_load_rss_kb)" 0) KiB" \
        "$(f "$t3" 0) ms, $(f "$(get list three_items_load_rss_kb)" 0) KiB" "$(ratio "$h" "$t3")" 1.2 le
    row "5. AutoChat tick of 100,000 items, a slice a turn: the longest the window was held (≤ 100 ms, a few frames)" \
        "$(f "$(get list list_100k_tick1_late_max_ms)") ms, second tick $(f "$(get list list_100k_tick2_late_max_ms)") ms" \
        "all sent and logged in $(f "$(get list list_100k_tick1_ms)" 0) and $(f "$(get list list_100k_tick2_ms)" 0) ms" \
        "$(ratio "$(get list list_100k_tick1_late_max_ms)" 100)" 1 le
  fi
  if part list; then
    row "5. Command history of 1,000: start with it vs the same file without it (≤ 1.2)" "$(f "$(get history history_1k_load_ms)" 0) ms" "$(f "$(get history no_history_load_ms)" 0) ms" "$(ratio "$(get history history_1k_load_ms)" "$(get history no_history_load_ms)")" 1.2 le
    row "5. One console-line command on a full history vs a command button, mean (≤ 5)" "$(f "$(get history line_command_mean_us)" 0) µs" "$(f "$(get history button_command_mean_us)" 0) µs" "$(ratio "$(get history line_command_mean_us)" "$(get history button_command_mean_us)")" 5 le
    row "5. Received text decoded as UTF-8 vs 7-bit ASCII (≥ 0.25)" "$(f "$(get history decode_utf8_mb_s)" 0) MB/s" "$(f "$(get history decode_ascii_mb_s)" 0) MB/s" "$(ratio "$(get history decode_utf8_mb_s)" "$(get history decode_ascii_mb_s)")" 0.25 ge
  fi
  if part players; then
    row "1. Players' list of 500 read by the window while it asks by itself: timer lateness p99 (≤ 16 ms, one frame)" \
        "$(f "$(get players window500_late_p99_ms)") ms, max $(f "$(get players window500_late_max_ms)") ms" \
        "parser alone $(f "$(get players parse500_median_ms)") ms, table $(f "$(get players table500_median_ms)") ms a reply" \
        "$(ratio "$(get players window500_late_p99_ms)" 16)" 1 le
  fi
  if part find; then
    row "6. Find in 100,000 lines: the longest answer to a key, nothing found (≤ 16.7 ms)" \
        "$(f "$(get find none_answer_max_ms)") ms" "pasted $(f "$(get find pasted_answer_max_ms)") ms, far $(f "$(get find far_answer_max_ms)") ms, next $(f "$(get find next_answer_max_ms)") ms" \
        "$(ratio "$(get find none_answer_max_ms)" 16.7)" 1 le
  fi
  if part bound; then
    for b in bound boundlong boundmixed; do
      what="console lines"; [ "$b" = boundlong ] && what="16× longer lines"
      [ "$b" = boundmixed ] && what="console lines, one in 20 a chat line"
      rest="at rest $(f "$(ratio "$(get $b rss_rest_kb)" 1024)") MiB"
      [ "$(get $b rss_rest_kb)" = nan ] && rest="${pause} s after $(f "$(ratio "$(get $b flood1_after_kb)" 1024)") MiB"
      row "5. Resident memory past the bound, $(f "$(get $b handed_mb)" 0) MB of $what: highest in the second half vs the first (≤ 1.1)" \
          "$(f "$(ratio "$(get $b rss_max_second_half_kb)" 1024)") MiB, at the end $(f "$(ratio "$(get $b rss_end_kb)" 1024)") MiB, $rest" \
          "$(f "$(ratio "$(get $b rss_max_first_half_kb)" 1024)") MiB (at the start $(f "$(ratio "$(get $b rss_start_kb)" 1024)") MiB)" \
          "$(ratio "$(get $b rss_max_second_half_kb)" "$(get $b rss_max_first_half_kb)")" 1.1 le
    done
    # Floods now and then: each flood's highest against the first's, and what is held a while after.
    for b in bound boundmixed; do
      what="one memo full"; [ "$b" = boundmixed ] && what="both memos full"
      peaks=""; afters=""
      for i in $(seq "$floods"); do
        peaks="$peaks${peaks:+ → }$(f "$(ratio "$(get $b "flood${i}_peak_kb")" 1024)" 0)"
        afters="$afters${afters:+, }$(f "$(ratio "$(get $b "flood${i}_after_kb")" 1024)" 0)"
      done
      spread=$(for i in $(seq "$floods"); do get $b "flood${i}_peak_kb"; done |
        awk -v p="$(get $b peak_first_kb)" '{r = $1 / p; if (r < 1) r = 1 / r; if (r > m) m = r} END{print m}')
      row "5. $floods floods of $(f "$(get $b handed_mb)" 0) MB, ${pause} s apart, $what: highest of each (≤ 250 MiB)" \
          "$peaks MiB" "idle $(f "$(ratio "$(get $b rss_start_kb)" 1024)") MiB; limit 250 MiB" \
          "$(ratio "$(get $b peak_highest_kb)" 256000)" 1 le
      row "5. The same: each flood's highest vs the first's, either way (≤ 1.1)" "$peaks MiB" \
          "first $(f "$(ratio "$(get $b peak_first_kb)" 1024)" 0) MiB" "$spread" 1.1 le
      row "5. The same, ${pause} s after each flood, $what (≤ 150 MiB)" \
          "$afters MiB" "limit 150 MiB" "$(ratio "$(get $b after_highest_kb)" 153600)" 1 le
    done
  fi
  if part waits; then
    row "7. A connect that gets no answer: click to box (10 s as documented, ≤ 1.1)" \
        "$(f "$(get waits connect_timeout_ms)" 0) ms" "10000 ms" "$(ratio "$(get waits connect_timeout_ms)" 10000)" 1.1 le
    row "7. A name lookup that never ends: click to box (10 s as documented, ≤ 1.1)" \
        "$(f "$(get waits lookup_timeout_ms)" 0) ms" "10000 ms" "$(ratio "$(get waits lookup_timeout_ms)" 10000)" 1.1 le
    row "7. A save the password storage never answers: click to box (4 s as documented, ≤ 1.1)" \
        "$(f "$(get silentstore silent_store_box_ms)" 0) ms" "4000 ms" "$(ratio "$(get silentstore silent_store_box_ms)" 4000)" 1.1 le
    for m in endless_sb iac_storm reset_mid_command close_mid_negotiation silent slow_reader; do
      g=$(get waits "hostile_${m}_rss_growth_kb")
      row "7. Hostile server ${m//_/-}: growth of resident memory while it talks (≤ 32 MiB)" \
          "$(f "$(ratio "$g" 1024)") MiB" "limit 32 MiB" "$(ratio "$g" 32768)" 1 le
    done
  fi
  if part pages; then
    i1=$(get pages1 idle_rss_kb); i20=$(get pages20 idle_rss_kb)
    per=$(awk -v a="$i20" -v b="$i1" 'BEGIN{print (a-b)/19}')
    row "8. An idle server page: memory beyond one window, per page of 20 (≤ 4 MiB)" \
        "$(f "$(ratio "$per" 1024)") MiB (5 pages $(f "$(ratio "$(get pages5 idle_rss_kb)" 1024)") MiB, 20 pages $(f "$(ratio "$i20" 1024)") MiB)" \
        "one page $(f "$(ratio "$i1" 1024)") MiB" "$(ratio "$per" 4096)" 1 le
    one=$(awk -v p="$(get flood5x1 rss_peak_kb)" -v i="$(get flood5x1 idle_rss_kb)" 'BEGIN{print p-i}')
    for fl in flood5x5 flood20x5; do
      sum=$(awk -v o="$one" -v i="$(get $fl idle_rss_kb)" 'BEGIN{print 5*o+i}')
      row "8. Five pages flooded at once ($(get $fl pages) pages): highest resident memory vs five times one flooded page's growth plus the idle window (≤ 1.0)" \
          "$(f "$(ratio "$(get $fl rss_peak_kb)" 1024)") MiB, at the end $(f "$(ratio "$(get $fl rss_end_kb)" 1024)") MiB, at rest $(f "$(ratio "$(get $fl rss_rest_kb)" 1024)") MiB" \
          "$(f "$(ratio "$sum" 1024)") MiB (one page flooded: $(f "$(ratio "$(get flood5x1 rss_peak_kb)" 1024)") MiB)" \
          "$(ratio "$(get $fl rss_peak_kb)" "$sum")" 1 le
      row "8. Five pages flooded at once ($(get $fl pages) pages): timer lateness p99 (≤ 16 ms, one frame)" \
          "$(f "$(get $fl late_p99_ms)") ms, max $(f "$(get $fl late_max_ms)") ms" \
          "one page flooded: p99 $(f "$(get flood5x1 late_p99_ms)") ms, max $(f "$(get flood5x1 late_max_ms)") ms" \
          "$(ratio "$(get $fl late_p99_ms)" 16)" 1 le
    done
  fi
  echo
  if part flood && part growth; then
    echo "Medians of $repeat flood runs. Also measured: edit alone (no paint) per line"
    echo "$(f "$(get growth edit_us_per_line_small)") µs at 10,000 and $(f "$(get growth edit_us_per_line_large)") µs at 1,000,000 lines."
  fi
  if part flood; then
    echo "The reference editors' own timer lateness"
    echo "p99 $(f "$(get floor late_p99_ms)") ms (32 KB appends) and $(f "$(get bulk late_p99_ms)") ms (512 KB appends);"
    echo "the tool's memory after the flood $(f "$(ratio "$(get tool flood_rss_kb)" 1024)" 0) MiB; chat lines in \`UserChat\`"
    echo "$(f "$chat_out" 0) of $(f "$chat" 0); status texts seen after a receive $(f "$(get tool status_seen)" 0) of"
    echo "$(f "$(get tool status_lines)" 0) status lines (the bar shows only the newest of a receive). Per second of CPU time"
    echo "(not slowed by other jobs on the machine) the tool took $(f "$(get tool shown_mb_per_cpu_s)") MB, the bulk reference"
    echo "$(f "$(get bulk text_mb_per_cpu_s)") MB ($(printf '%.2f' "$(ratio "$(get tool shown_mb_per_cpu_s)" "$(get bulk text_mb_per_cpu_s)")")×); \`Output\` took the flood in"
    echo "$(f "$(get tool output_edits)" 0) edits, \`UserChat\` in $(f "$(get tool userchat_edits)" 0); the longest receive took $(f "$(get tool chunk_max_ms)") ms."
    echo "\`Output\` dropped its older half $(f "$(get tool output_drops)" 0) times and held $(f "$(get tool output_lines_held)" 0) lines at the end,"
    echo "all of them the flood's last general lines ($(f "$(get tool general_lines_held_at_end)" 0)); noting each line as it went in took"
    echo "$(f "$(get tool check_ms)" 0) ms of the flood's time. The transcript was on in every run (\`transcript_on\` $(get tool transcript_on))."
  fi
  if part bound; then
    echo "Past the bound: $(f "$(get bound mb_s)") MB/s, timer lateness p99 $(f "$(get bound late_p99_ms)") ms, max"
    echo "$(f "$(get bound late_max_ms)") ms; \`Output\` ends with $(f "$(get bound lines_held)" 0) lines, $(f "$(get bound chars_held)" 0) characters"
    echo "(long lines: $(f "$(get boundlong lines_held)" 0) lines, $(f "$(get boundlong chars_held)" 0) characters). Mixed flood:"
    echo "\`Output\` $(f "$(get boundmixed lines_held)" 0) lines, \`UserChat\` $(f "$(get boundmixed userchat_lines_held)" 0) lines, $(f "$(get boundmixed userchat_chars_held)" 0) characters;"
    echo "timer lateness p99 $(f "$(get boundmixed late_p99_ms)") ms, max $(f "$(get boundmixed late_max_ms)") ms."
  fi
  if part startup; then
    echo "Start-up: medians of $starts launches each."
  fi
  if part list; then
    echo "AutoChat tick of 100,000 items: resident memory grew by $(f "$(ratio "$(get list list_100k_tick1_rss_kb)" 1024)") MiB"
    echo "(first tick) and $(f "$(ratio "$(get list list_100k_tick2_rss_kb)" 1024)") MiB (second); every line went out and was logged"
    echo "(\`list_100k_tick_ok\` $(get list list_100k_tick_ok))."
  fi
  if part flood; then
    echo "Line without end: $(f "$(get longline long_line_pieces)" 0) pieces, each the line's text at its fixed place;"
    echo "the longest receive took $(f "$(get longline chunk_max_ms)") ms, timer lateness max $(f "$(get longline late_max_ms)") ms; memory after it"
    echo "$(f "$(ratio "$(get longline flood_rss_kb)" 1024)" 0) MiB."
  fi
  echo
  echo "Machine: $(nproc) cores, $cpu, $memg memory; Qt $qt; $(date -u '+%Y-%m-%d %H:%M UTC');"
  echo "load average before the run: $load_before."
  echo "Command: \`BENCH_PARTS=\"$(echo $parts)\" bash scripts/bench.sh\`"
} >bench/results/latest.md
cp "$all" bench/results/latest-raw.txt

# The run goes into docs/BENCHMARKS.md too, with the commit it measured, in place of the last one.
commit=$(git rev-parse --short HEAD 2>/dev/null || echo "?")
git diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"
{
  echo "<!-- bench:last-run -->"
  echo "Run of \`scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit$([ "${BENCH_QUICK:-0}" = 1 ] && echo ", quick mode"):"
  echo
  cat bench/results/latest.md
  echo "<!-- /bench:last-run -->"
} >"$work/lastrun.md"
awk -v run="$work/lastrun.md" '
  function put() { while ((getline l < run) > 0) print l; close(run); done = 1 }
  /^<!-- bench:last-run -->$/ { skip = 1; put(); next }
  /^<!-- \/bench:last-run -->$/ { skip = 0; next }
  skip { next }
  { print }
  /^## Last run$/ && !seen { seen = 1; pending = 1; next }
  pending && !done && /^$/ { pending = 0; if (!marked) { put(); print "" } }
  END { if (!done) { print ""; put() } }
' marked="$(grep -c '^<!-- bench:last-run -->$' docs/BENCHMARKS.md || true)" docs/BENCHMARKS.md >"$work/BENCHMARKS.md"
cp "$work/BENCHMARKS.md" docs/BENCHMARKS.md
echo
cat bench/results/latest.md
