// A keyring that cannot be set up skips the tests that need it on a developer's
// machine, and fails them on CI and under `make test`.
import test from 'node:test';
import assert from 'node:assert/strict';
import { keyringRequired, keychainMissing } from './harness.mjs';

test('the keyring is required on CI and under make test only', () => {
  const cases = [
    [{}, false],
    [{ CI: 'true' }, true],
    [{ CI: '1' }, true],
    [{ CI: 'false' }, false],
    [{ CI: '0' }, false],
    [{ CI: '' }, false],
    [{ TESSEL_REQUIRE_KEYRING: '1' }, true],
    [{ TESSEL_REQUIRE_KEYRING: '0' }, false],
  ];
  for (const [env, required] of cases) assert.equal(keyringRequired(env), required, JSON.stringify(env));
});

test('a missing keyring fails a test where it is required and skips it elsewhere', () => {
  const saved = { CI: process.env.CI, TESSEL_REQUIRE_KEYRING: process.env.TESSEL_REQUIRE_KEYRING };
  const skipped = [];
  const t = { skip: (why) => skipped.push(why) };
  try {
    delete process.env.CI;
    delete process.env.TESSEL_REQUIRE_KEYRING;
    keychainMissing(t, 'Cannot create an item in a locked collection');
    assert.deepEqual(skipped, ['no keychain in this session: Cannot create an item in a locked collection']);

    process.env.TESSEL_REQUIRE_KEYRING = '1';
    assert.throws(() => keychainMissing(t, 'Cannot create an item in a locked collection'), /keyring could not be set up.*locked collection/);
    process.env.TESSEL_REQUIRE_KEYRING = '0';
    process.env.CI = 'true';
    assert.throws(() => keychainMissing(t), /keyring could not be set up/);
    assert.equal(skipped.length, 1);
  } finally {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  }
});
