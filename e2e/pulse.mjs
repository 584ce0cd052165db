// A PulseAudio server of the test's own with one null sink: what plays into
// the sink is what the app's microphone (the sink's monitor) hears.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from './harness.mjs';

const SINK = 'tessel_speaker';
/** A PulseAudio server of our own, with one null sink, reached through its socket only. */
export async function startPulse() {
  const dir = mkdtempSync(join(tmpdir(), 'tessel-pulse-'));
  const runtime = join(dir, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const socket = join(runtime, 'native');
  const server = `unix:${socket}`;
  const child = spawn(
    'pulseaudio',
    [
      '-n',
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--use-pid-file=no',
      '--disable-shm=yes',
      '--log-target=stderr',
      '-L',
      `module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
      '-L',
      `module-null-sink sink_name=${SINK} rate=16000 channels=1 format=s16le`,
    ],
    { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: runtime }, stdio: ['ignore', 'ignore', 'ignore'] },
  );
  await until(() => {
    try {
      execFileSync('pactl', ['-s', server, 'set-default-source', `${SINK}.monitor`], { stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  }, 'the PulseAudio server to answer', 15_000);
  return {
    server,
    play(wav) {
      execFileSync('paplay', ['-s', server, '-d', SINK, wav], { timeout: 30_000 });
    },
    stop() {
      try {
        process.kill(child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      rmSync(dir, { recursive: true, force: true });
    },
    dir,
  };
}
