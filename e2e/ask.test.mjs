// The assistant answers in the running app: a question goes through the tool
// loop and the app's relay to the Claude stand-in, a scripted tool call reads
// a note from the student's notes folder, and the answer comes back with its
// citation placed in the text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, switchToSurface, waitForMounted, invokeFromPage, keychainMissing } from './harness.mjs';
import { startClaudeStandin, text, toolUse, turn, charCitation, failure } from './standins/claude.mjs';

const NOTE = 'ABCD1234/Lectures/Week 03/notes.md';
const NOTE_TEXT = '# Week 3 lecture\n\nLoss aversion: losses loom about twice as large as gains.\n';

let standin;
let home;
let app;

before(async () => {
  standin = await startClaudeStandin();
  home = makeHome();
  const folder = join(home.home, 'Documents', 'Tessel', 'ABCD1234', 'Lectures', 'Week 03');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'notes.md'), NOTE_TEXT);
  app = await startApp({ home, env: standin.appEnv() });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  if (app) await invokeFromPage(app.driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
  await app?.quit();
  home?.dispose();
  await standin?.close();
});

test('a question is answered through the tool loop: a note read by a tool call, then an answer with its citation', async (t) => {
  const { driver } = app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: standin.key });
  if ('err' in stored) return keychainMissing(t, stored.err);

  standin.enqueue(
    turn([text('Let me read your Week 3 notes.'), toolUse('read_note', { path: NOTE }, 'toolu_read')]),
    turn(text('Losses loom about twice as large as gains.', { citations: [charCitation(0, 'losses loom about twice as large as gains')] })),
  );
  const outcome = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const events = [];
     window.__tesselFeatures.assistant()
       .then((m) => m.ask({
         messages: [{ role: 'user', content: 'What did the lecture say about loss aversion?',
           attachments: [{ name: 'Week 3 slides', kind: 'text', mediaType: 'text/plain',
             text: 'Slide 4: losses loom about twice as large as gains.', source: { unit: 'ABCD1234', week: 3, page: 4 } }] }],
       }, (e) => events.push(e)))
       .then((result) => done({ result, events }), (e) => done({ err: String(e && e.message || e), status: e && e.status }));`,
  );
  assert.equal(outcome.err, undefined, JSON.stringify(outcome));
  const { result, events } = outcome;
  assert.equal(result.text, 'Let me read your Week 3 notes.\n\nLosses loom about twice as large as gains.');
  assert.deepEqual(result.trace, [['read_note', JSON.stringify({ path: NOTE }).slice(0, 80), 'Week 3 lecture']]);
  assert.equal(result.route, 'own_key');
  assert.equal(result.citations.length, 1);
  assert.deepEqual(
    { n: result.citations[0].n, title: result.citations[0].title, page: result.citations[0].page, at: result.citations[0].at },
    { n: 1, title: 'Week 3 slides', page: 4, at: result.text.length },
  );
  assert.deepEqual(events.filter((e) => e.type === 'tool_done').map((e) => e.name), ['read_note']);

  // Two model turns went through the relay; the second carried the note as the tool's result.
  assert.equal(standin.requests.length, 2);
  const [first, second] = standin.requests;
  assert.equal(first.headers['x-api-key'], standin.key);
  assert.equal(first.body.stream, true);
  assert.ok(first.body.tools.some((tool) => tool.name === 'read_note'));
  const toolResult = second.body.messages.at(-1).content[0];
  assert.equal(toolResult.type, 'tool_result');
  assert.equal(toolResult.tool_use_id, 'toolu_read');
  assert.equal(JSON.parse(toolResult.content).content, NOTE_TEXT);
});

test('an overloaded API reaches the caller as the assistant error of its status', async (t) => {
  const { driver } = app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: standin.key });
  if ('err' in stored) return keychainMissing(t, stored.err);
  standin.enqueue(failure(529, 'overloaded_error', 'Overloaded'));
  const outcome = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__tesselFeatures.assistant()
       .then((m) => m.ask({ messages: [{ role: 'user', content: 'Hello?' }] }))
       .then((result) => done({ result }), (e) => done({ name: e.name, status: e.status, message: e.message }));`,
  );
  assert.deepEqual(outcome, { name: 'AssistantError', status: 502, message: 'Claude API error (529): Overloaded' });
});
