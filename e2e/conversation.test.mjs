// The workspace window's conversation in the running app: a question asked
// through the provider's conversation goes to the Claude stand-in, the chat is
// saved into the notes folder, and after a restart it is listed and reopened.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, invokeFromPage, reloadPage, until, keychainMissing, workspaceMounted } from './harness.mjs';
import { startClaudeStandin, text, turn } from './standins/claude.mjs';

let standin;
let home;

before(async () => {
  standin = await startClaudeStandin();
  home = makeHome();
  mkdirSync(join(home.home, 'Documents', 'Tessel'), { recursive: true });
});

after(async () => {
  home?.dispose();
  await standin?.close();
});

/** Starts the app with the key stored; null when this session has no keychain. */
async function openWithKey() {
  let stored;
  const app = await startApp({
    home,
    env: standin.appEnv(),
    ready: async ({ driver }) => {
      await workspaceMounted(driver);
      stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: standin.key });
      // The live status is read when the page starts, so start it again with the key in place.
      if (!('err' in stored)) await reloadPage(driver);
    },
  });
  if ('err' in stored) {
    await app.quit();
    return { skip: stored.err };
  }
  return { app };
}

/** Runs `body` (an async function of the conversation) in the page and returns its plain result. */
function withConversation(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     window.__tesselFeatures.conversation()
       .then((c) => (${body})(c, ...args))
       .then((r) => done(r), (e) => done({ err: String((e && e.message) || e) }));`,
    ...args,
  );
}

const plain = `(c) => c.value.chat.map((m) => ({ role: m.role, text: m.text }))`;

test('a chat is asked, saved into the notes folder and reopened after a restart', async (t) => {
  const first = await openWithKey();
  if (first.skip) return keychainMissing(t, first.skip);
  let id;
  try {
    const { driver } = first.app;
    // The provider reads the live status once the page has settled.
    await until(() => withConversation(driver, `async (c) => c.live`).then((on) => on === true), 'the live status with the key');
    standin.enqueue(turn(text('Loss aversion: losses loom larger than gains.')));
    const asked = await withConversation(
      driver,
      `async (c, q) => {
         const ok = await c.ask(q);
         return { ok, id: c.value.conversationId, chat: (${plain})(c), history: c.value.history.map((h) => h.id) };
       }`,
      'What is loss aversion?',
    );
    assert.equal(asked.err, undefined, JSON.stringify(asked));
    assert.equal(asked.ok, true);
    assert.deepEqual(asked.chat, [
      { role: 'user', text: 'What is loss aversion?' },
      { role: 'ai', text: 'Loss aversion: losses loom larger than gains.' },
    ]);
    assert.deepEqual(asked.history, [asked.id]);
    id = asked.id;
    assert.equal(standin.requests.length, 1);
    assert.equal(standin.requests[0].headers['x-api-key'], standin.key);
  } finally {
    await first.app.quit();
  }

  const chats = join(home.home, 'Documents', 'Tessel', 'Chats');
  assert.ok(existsSync(chats), 'the Chats folder');
  const files = readdirSync(chats).filter((n) => n.endsWith('.md'));
  assert.equal(files.length, 1);
  const saved = readFileSync(join(chats, files[0]), 'utf8');
  assert.match(saved, /What is loss aversion\?/);
  assert.match(saved, /losses loom larger than gains/);

  const second = await openWithKey();
  if (second.skip) return keychainMissing(t, second.skip);
  try {
    const { driver } = second.app;
    const listed = await until(
      () => withConversation(driver, `async (c) => { await c.refreshHistory(); return c.value.history.map((h) => h.id); }`).then((h) => (Array.isArray(h) && h.length ? h : null)),
      'the saved chat in the list',
    );
    assert.deepEqual(listed, [id]);
    const reopened = await withConversation(driver, `async (c, id) => { await c.resume(id); return { id: c.value.conversationId, chat: (${plain})(c) }; }`, id);
    assert.equal(reopened.err, undefined, JSON.stringify(reopened));
    assert.equal(reopened.id, id);
    assert.deepEqual(reopened.chat, [
      { role: 'user', text: 'What is loss aversion?' },
      { role: 'ai', text: 'Loss aversion: losses loom larger than gains.' },
    ]);
  } finally {
    await invokeFromPage(second.app.driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
    await second.app.quit();
  }
});
