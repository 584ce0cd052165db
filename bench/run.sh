#!/usr/bin/env bash
# Runs every benchmark; each prints its own figures.
set -euo pipefail
build="${1:-build}"
cd "$(dirname "$0")/.."
echo "== start-up"
node bench/startup.mjs "$build/src/app/tessel" "$build/bench/bench_reference"
echo "== long use: memory over rounds of every page, and idle cost"
./scripts/with-session.sh node bench/long_use.mjs "$build/src/app/tessel" "$build/bench/bench_reference"
echo "== tray: idle cost of following the StatusNotifier watcher"
./scripts/with-session.sh node bench/tray_idle.mjs "$build/src/app/tessel" "$build/bench/bench_reference"
echo "== idle on Today with a large notes folder: CPU and folder listings"
./scripts/with-session.sh node bench/idle_counts.mjs "$build/src/app/tessel" "$build/bench/bench_reference"
echo "== notes index and search"
node bench/notes_index.mjs
echo "== file extraction"
node bench/extraction.mjs
echo "== a file copied slowly into an assignment workspace: reads, CPU and time to its text"
./scripts/with-session.sh node bench/workspace_copy.mjs "$build/src/app/tessel"
echo "== Canvas snapshot and module trees"
node bench/canvas_snapshot.mjs
echo "== call text made well formed, and stored lists read as far as they read"
node bench/call_text.mjs
if [[ -x "$build/bench/bench_notify_seed" ]]; then
  echo "== notification seeding"
  "$build/bench/bench_notify_seed"
fi
if [[ -x "$build/bench/bench_claude_relay" ]]; then
  echo "== assistant relay"
  "$build/bench/bench_claude_relay"
fi
if [[ -x "$build/bench/bench_preview_cleaning" ]]; then
  echo "== preview cleaning"
  "$build/bench/bench_preview_cleaning"
fi
if [[ -x "$build/bench/bench_previews" ]]; then
  echo "== previews and conversion (office suite)"
  "$build/bench/bench_previews" "$build/src/office/tessel-preview"
fi
echo "== calendar parser"
node bench/calendar_parse.mjs
echo "== large timetables and feeds in the running app: page tasks and main-loop gaps"
TESSEL_APP="$build/src/app/tessel" ./scripts/with-session.sh node bench/timetable_pages.mjs
if [[ -x "$build/bench/bench_notch_panel" ]]; then
  echo "== notch panel frames and idle cost"
  ./scripts/with-session.sh "$build/bench/bench_notch_panel"
fi
echo "== streamed answers drawn in the chat (Ask Pim panel and Pim page)"
TESSEL_APP="$build/src/app/tessel" ./scripts/with-session.sh node bench/streamed_answers.mjs
echo "== persona figure frames and idle cost"
./scripts/with-session.sh node bench/persona_figure.mjs "$build/src/app/tessel"
