// A scripted answer streams from a local stand-in for the Claude API, through
// the app's relay, into the page's channel. The app is pointed at the stand-in
// (and trusts its test authority) only because it runs under --automation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, makeHome, switchToSurface, waitForMounted, invokeFromPage, keychainMissing } from './harness.mjs';
import { startClaudeStandin, rawStream, trickle, quiet, slowUpload, lateStart, turn, text } from './standins/claude.mjs';

const KEY = 'sk-ant-e2e-Qw3rTy7uI9oP';
// The idle limit of this run, far below the app's own, so that a stalled
// stream is given up on within the test, and a slow upload or a late answer
// outlasts it.
const IDLE_MS = 3_000;

// The answer as the API would stream it, sent in pieces that cut through events.
const STREAM = [
  'event: message_start\ndata: {"type":"message_start","message":{"model":"claude-sonnet-5","content":[]}}\n\n',
  'event: content_block_start\ndata: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}\n\n',
  'event: ping\ndata: {"type": "ping"}\n\n',
  'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Mitosis has "}}\n\n',
  'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"four phases."}}\n\n',
  'event: content_block_stop\ndata: {"type":"content_block_stop","index":0}\n\n',
  'event: message_delta\ndata: {"type":"message_delta","delta":{"stop_reason":"end_turn"}}\n\n',
  'event: message_stop\ndata: {"type":"message_stop"}\n\n',
].join('');
const PIECES = [STREAM.slice(0, 70), STREAM.slice(70, 333), STREAM.slice(333, 334), STREAM.slice(334)];

let standin;
let home;
let app;

before(async () => {
  standin = await startClaudeStandin({ key: KEY });
  standin.respond = () => rawStream(PIECES, 20);
  home = makeHome();
  app = await startApp({ home, env: { ...standin.appEnv(), TESSEL_E2E_CLAUDE_IDLE_MS: String(IDLE_MS) } });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  if (app) await invokeFromPage(app.driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
  await app?.quit();
  home?.dispose();
  await standin?.close();
});

/**
 * Runs claude_stream from the page with a fresh channel; gives the call's
 * outcome and every channel message, also as the page's own JSON text (the
 * driver's transport need not keep key order).
 */
async function streamFromPage(driver, body, betas = []) {
  const { texts, ...outcome } = await driver.executeAsyncScript(
    `const [body, betas, done] = arguments;
     const messages = [];
     const channel = new window.__tessel.Channel((m) => messages.push(m));
     const texts = () => messages.map((m) => JSON.stringify(m));
     window.__tessel.invoke('claude_stream', { body, betas, onEvent: channel }).then(
       (value) => setTimeout(() => done({ ok: value ?? null, messages, texts: texts() }), 200),
       (reason) => done({ err: reason, messages, texts: texts() }));`,
    body,
    betas,
  );
  Object.defineProperty(outcome, 'texts', { value: texts, enumerable: false });
  return outcome;
}

test('a scripted answer streams from the API stand-in into the page, in order, ending with __end', async (t) => {
  const { driver } = app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: KEY });
  if ('err' in stored) return keychainMissing(t, stored.err);

  const body = { model: 'claude-sonnet-5', max_tokens: 256, messages: [{ role: 'user', content: 'What is mitosis?' }] };
  const outcome = await streamFromPage(driver, body, ['server-side-fallback-2026-07-01']);

  assert.equal(outcome.ok, null, JSON.stringify(outcome));
  assert.deepEqual(
    outcome.messages.map((m) => m.event),
    ['message_start', 'content_block_start', 'ping', 'content_block_delta', 'content_block_delta', 'content_block_stop', 'message_delta', 'message_stop', '__end'],
  );
  assert.equal(outcome.messages[4].data.delta.text, 'four phases.');
  // "event" first, then the API's data with its keys as the API ordered them.
  assert.equal(
    outcome.texts[3],
    '{"event":"content_block_delta","data":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Mitosis has "}}}',
  );
  assert.equal(
    outcome.texts[0],
    '{"event":"message_start","data":{"type":"message_start","message":{"model":"claude-sonnet-5","content":[]}}}',
  );
  assert.ok(!JSON.stringify(outcome.messages).includes(KEY), 'the key never reaches the page');

  assert.equal(standin.requests.length, 1);
  const [req] = standin.requests;
  assert.equal(req.method, 'POST');
  assert.equal(req.path, '/v1/messages');
  assert.equal(req.headers['x-api-key'], KEY);
  assert.equal(req.headers['anthropic-version'], '2023-06-01');
  assert.equal(req.headers['anthropic-beta'], 'server-side-fallback-2026-07-01');
  // The body in the page's own key order, "stream" added last.
  assert.equal(req.raw, JSON.stringify({ ...body, stream: true }));
});

test('without a key the page gets one error event and the call resolves', async (t) => {
  const { driver } = app;
  const deleted = await invokeFromPage(driver, 'secret_delete', { key: 'anthropic_api_key' });
  if ('err' in deleted) return keychainMissing(t, deleted.err);
  const before = standin.requests.length;
  const outcome = await streamFromPage(driver, { messages: [] });
  assert.deepEqual(outcome, {
    ok: null,
    messages: [{ event: '__error', data: { message: 'Add your Anthropic API key in Settings', status: 400 } }],
  });
  assert.equal(standin.requests.length, before);
});

test('a stream that only trickles comment bytes ends with the relay\'s error sentence', async (t) => {
  const { driver } = app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: KEY });
  if ('err' in stored) return keychainMissing(t, stored.err);
  // A byte every second: the connection is never quiet, yet no event completes.
  standin.enqueue(trickle(1_000));
  const outcome = await streamFromPage(driver, { model: 'claude-sonnet-5', max_tokens: 64, messages: [{ role: 'user', content: 'Hello?' }] });
  assert.equal(outcome.ok, null, JSON.stringify(outcome));
  assert.deepEqual(outcome.messages.map((m) => m.event), ['message_start', '__error']);
  assert.deepEqual(outcome.messages[1].data, { message: "Couldn't reach the Claude API", status: 0 });
});

test('a slow upload and a late first byte outlast the idle limit; a reply that goes quiet after it began ends with the sentence', async (t) => {
  const { driver } = app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: KEY });
  if ('err' in stored) return keychainMissing(t, stored.err);
  const question = (content) => ({ model: 'claude-sonnet-5', max_tokens: 64, messages: [{ role: 'user', content }] });
  // The whole answer came, in order, and ended as a finished stream ends.
  const said = (outcome) => {
    const events = outcome.messages.map((m) => m.event);
    assert.equal(outcome.ok, null, JSON.stringify(outcome));
    assert.deepEqual([events[0], ...events.slice(-2)], ['message_start', 'message_stop', '__end'], events.join());
    return outcome.messages.filter((m) => m.data?.delta?.type === 'text_delta').map((m) => m.data.delta.text).join('');
  };

  // A question carrying a large file, read by the server at 200 kB/s: the
  // upload alone takes longer than the idle limit.
  const large = 'x'.repeat(1_000_000);
  standin.enqueue(slowUpload(turn(text('Read it.')), 200_000));
  const slow = await streamFromPage(driver, question(large));
  const upload = standin.requests.at(-1);
  assert.equal(upload.body.messages[0].content.length, large.length);
  assert.ok(upload.uploadMs > IDLE_MS, `the upload took ${upload.uploadMs} ms`);
  assert.equal(said(slow), 'Read it.');

  // An answer whose first byte comes after the idle limit has passed.
  standin.enqueue(lateStart(turn(text('Thought about it.')), IDLE_MS + 1_500));
  const late = await streamFromPage(driver, question('Take your time.'));
  assert.equal(said(late), 'Thought about it.');

  // A reply that began and then says nothing more is given up on.
  standin.enqueue(quiet());
  const stalled = await streamFromPage(driver, question('Hello?'));
  assert.equal(stalled.ok, null, JSON.stringify(stalled));
  assert.deepEqual(stalled.messages, [
    { event: 'message_start', data: { type: 'message_start', message: { model: 'claude-sonnet-5', content: [] } } },
    { event: '__error', data: { message: "Couldn't reach the Claude API", status: 0 } },
  ]);
});
