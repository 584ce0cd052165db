// Dictation in the real application with the real recogniser: speech made by
// espeak-ng plays into a private PulseAudio server's null sink, whose monitor
// is the microphone the app hears. Also: no model installed, and no microphone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, waitForMounted, invokeFromPage, until, lines } from './harness.mjs';
import { startPulse } from './pulse.mjs';

let pulse;

before(async () => {
  pulse = await startPulse();
});
after(() => pulse?.stop());

/** Starts dictation from the page with a channel whose messages collect in window.__speech. */
async function speechStart(driver, locale = null) {
  return driver.executeAsyncScript(
    `const [locale, done] = arguments;
     window.__speech = [];
     const channel = new window.__tessel.Channel((m) => window.__speech.push(m));
     window.__tessel.invoke('speech_start', { locale, onEvent: channel }).then(
       (value) => done({ ok: value, keys: Object.keys(value).join() }),
       (reason) => done({ err: reason }));`,
    locale,
  );
}
const messages = (driver) => driver.executeScript('return window.__speech ?? []');

test('speech played into the microphone comes back as segments with its words, then "ended" after the stop', async () => {
  const home = makeHome();
  const spoken = join(home.home, 'spoken.wav');
  const wav = join(home.home, 'hello.wav');
  // A clear synthetic voice at a moderate pace, at the rate the recogniser
  // reads, so the sink passes it on unchanged.
  execFileSync('espeak-ng', ['-v', 'en-us+m1', '-s', '135', '-g', '8', '-w', spoken, 'hello world']);
  execFileSync('sox', [spoken, '-r', '16000', '-c', '1', '-b', '16', wav]);
  const app = await startApp({ home, env: { PULSE_SERVER: pulse.server } });
  try {
    const { driver } = app;
    await waitForMounted(driver);
    const availability = await invokeFromPage(driver, 'speech_availability', {});
    assert.deepEqual(availability, { ok: 'available' });

    const started = await speechStart(driver, 'en-AU');
    assert.ok(started.ok, `speech_start: ${started.err}`);
    assert.equal(started.ok.locale, 'en-US', 'no en-AU model here, so en-US opened');
    assert.equal(started.keys, 'session,locale', 'keys in their order, as the page reads them');

    // Said twice: two seconds of quiet after the words rotate the task, which
    // delivers its final text, and the second saying meets a recogniser
    // already used to this voice and this line.
    pulse.play(wav);
    await until(async () => (await messages(driver)).some((m) => m.kind === 'segment' && m.final), 'the first saying to end', 20_000);
    pulse.play(wav);
    const final = await until(async () => {
      const all = await messages(driver);
      return all.find((m) => m.kind === 'segment' && m.final && /\bworld\b/.test(m.text));
    }, 'a final segment with the spoken words', 20_000).catch(async (error) => {
      throw new Error(`${error.message}; the channel had ${JSON.stringify(await messages(driver))}`);
    });
    // The general US English model reliably hears "world" from this voice; "hello" often comes back as "oh".
    assert.match(final.text, /\bworld\b/);
    assert.match(final.id, new RegExp(`^${started.ok.session}-\\d+-\\d+$`));
    assert.ok(final.endedAt >= final.startedAt);

    const all = await messages(driver);
    for (const m of all.filter((x) => x.kind === 'segment' && !x.final)) assert.ok(!('endedAt' in m), 'partials carry no endedAt');
    assert.ok(!all.some((m) => m.kind === 'ended'), 'still listening before the stop');

    const stopAt = Date.now();
    const stopped = await invokeFromPage(driver, 'speech_stop', { session: started.ok.session });
    assert.deepEqual(stopped, { ok: null });
    await until(async () => (await messages(driver)).some((m) => m.kind === 'ended'), '"ended"', 5_000);
    assert.ok(Date.now() - stopAt < 3_000, '"ended" arrives shortly after the stop');
    const last = (await messages(driver)).at(-1);
    assert.deepEqual(last, { kind: 'ended' });
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('without a recogniser model dictation is "on_device_unavailable"; without a microphone it is "audio_engine"', async () => {
  const home = makeHome();
  const empty = join(home.home, 'no-models');
  mkdirSync(empty);
  let app = await startApp({ home, env: { PULSE_SERVER: pulse.server, TESSEL_SPEECH_MODELS: empty } });
  try {
    await waitForMounted(app.driver);
    assert.deepEqual(await invokeFromPage(app.driver, 'speech_availability', {}), { ok: 'on_device_unavailable' });
    assert.deepEqual(await speechStart(app.driver), { err: 'on_device_unavailable' });
  } finally {
    await app.quit();
  }
  app = await startApp({ home, env: { PULSE_SERVER: `unix:${join(pulse.dir, 'nobody-here')}` } });
  try {
    await waitForMounted(app.driver);
    assert.deepEqual(await invokeFromPage(app.driver, 'speech_availability', {}), { ok: 'available' });
    assert.deepEqual(await speechStart(app.driver), { err: 'audio_engine' });
  } finally {
    await app.quit();
    home.dispose();
  }
});

/** Process ids of the running programs started with this home folder. */
function processesOf(home) {
  const mine = [];
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
      if (environ.includes(`HOME=${home}`) && /\(tessel\)/.test(stat) && !/\) Z /.test(stat)) mine.push(pid);
    } catch {
      // gone, or not ours to read
    }
  }
  return mine;
}

test('quitting while dictation listens lets the process end', async () => {
  const home = makeHome();
  const exitFile = join(home.home, 'exits');
  const app = await startApp({ home, env: { PULSE_SERVER: pulse.server, TESSEL_E2E_EXIT_FILE: exitFile } });
  try {
    await waitForMounted(app.driver);
    const started = await speechStart(app.driver);
    assert.ok(started.ok, `speech_start: ${started.err}`);
    assert.ok(processesOf(home.home).length > 0);
    await invokeFromPage(app.driver, 'plugin:e2e|tray_menu', { id: 'pim-quit' }).catch(() => {});
    await until(() => lines(exitFile).length, 'the loop to end');
    await until(() => processesOf(home.home).length === 0, 'the process to end', 10_000);
  } finally {
    await app.quit();
    home.dispose();
  }
});
