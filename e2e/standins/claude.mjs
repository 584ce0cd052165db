// The Claude stand-in: a local HTTPS server on 127.0.0.1, signed by a test
// authority, answering "POST /v1/messages" with scripted server-sent event
// streams the way the Messages API streams them (text, thinking, citations,
// tool use with its input in JSON pieces, pause turns, refusals, error events)
// or with an error status and body, and "GET /v1/models" (the key check) with
// a page of model records or a scripted failure. Every request is recorded.
//
// The front end's tests reach it through `relayStream`, which does what the
// native relay does; a driven app reaches it through its own relay (see
// `appEnv`).
import { createServer, request as httpsRequest } from 'node:https';
import { makeAuthority } from './authority.mjs';

export const API_KEY = 'sk-ant-standin-Qw3rTy7uI9oP';
/** The models the key check lists unless a test sets its own. */
export const MODELS = ['claude-sonnet-5', 'claude-opus-5', 'claude-haiku-5'];
export const UNREACHABLE = "Couldn't reach the Claude API";
/** How long the relay waits for the next complete event, once a reply has begun, before it gives up on it. */
export const IDLE_MS = 75_000;

// ------------------------------------------------------------ scripted turns

let toolIds = 0;

/** A text block; `citations` are API citation objects sent before its text. */
export function text(value, { citations = [] } = {}) {
  return { type: 'text', text: value, citations };
}

export function thinking(value) {
  return { type: 'thinking', thinking: value, signature: 'sig-standin' };
}

/** A tool call; its input travels as JSON cut into pieces. */
export function toolUse(name, input = {}, id) {
  toolIds += 1;
  return { type: 'tool_use', id: id ?? `toolu_standin_${toolIds}`, name, input };
}

/** A document citation as the API sends it for a plain-text document. */
export function charCitation(documentIndex, citedText, title = null) {
  return { type: 'char_location', cited_text: citedText, document_index: documentIndex, document_title: title, start_char_index: 0, end_char_index: citedText.length };
}

export function pageCitation(documentIndex, citedText, page) {
  return { type: 'page_location', cited_text: citedText, document_index: documentIndex, document_title: null, start_page_number: page, end_page_number: page + 1 };
}

function pieces(value, size) {
  const out = [];
  for (let i = 0; i < value.length; i += size) out.push(value.slice(i, i + size));
  return out.length ? out : [''];
}

/**
 * The events of one model turn: blocks of text, thinking or tool use, then
 * the stop reason ("end_turn", "tool_use", "pause_turn", "refusal", ...).
 * The stop reason defaults to "tool_use" when a tool is called; `delayMs`
 * spaces the pieces of the stream out in time.
 */
export function turn(blocks, { stop, model = 'claude-sonnet-5', chunk = 7, delayMs = 0 } = {}) {
  const list = Array.isArray(blocks) ? blocks : [blocks];
  const stopReason = stop ?? (list.some((b) => b.type === 'tool_use') ? 'tool_use' : 'end_turn');
  const events = [['message_start', { type: 'message_start', message: { id: 'msg_standin', type: 'message', role: 'assistant', model, content: [], stop_reason: null, usage: { input_tokens: 10, output_tokens: 1 } } }]];
  list.forEach((block, index) => {
    const d = (delta) => events.push(['content_block_delta', { type: 'content_block_delta', index, delta }]);
    if (block.type === 'text') {
      events.push(['content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '', ...(block.citations.length ? { citations: [] } : {}) } }]);
      for (const citation of block.citations) d({ type: 'citations_delta', citation });
      for (const piece of pieces(block.text, chunk)) if (piece) d({ type: 'text_delta', text: piece });
    } else if (block.type === 'thinking') {
      events.push(['content_block_start', { type: 'content_block_start', index, content_block: { type: 'thinking', thinking: '' } }]);
      for (const piece of pieces(block.thinking, chunk)) if (piece) d({ type: 'thinking_delta', thinking: piece });
      d({ type: 'signature_delta', signature: block.signature });
    } else if (block.type === 'tool_use') {
      events.push(['content_block_start', { type: 'content_block_start', index, content_block: { type: 'tool_use', id: block.id, name: block.name, input: {} } }]);
      const json = JSON.stringify(block.input);
      for (const piece of pieces(json === '{}' ? '' : json, chunk)) d({ type: 'input_json_delta', partial_json: piece });
    } else {
      events.push(['content_block_start', { type: 'content_block_start', index, content_block: block }]);
    }
    events.push(['content_block_stop', { type: 'content_block_stop', index }]);
    if (index === 0) events.push(['ping', { type: 'ping' }]);
  });
  events.push(['message_delta', { type: 'message_delta', delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: 20 } }]);
  events.push(['message_stop', { type: 'message_stop' }]);
  return delayMs ? { events, delayMs } : { events };
}

/** An answer refused with an HTTP status and the API's JSON error body. */
export function failure(status, type, message) {
  return { status, body: { type: 'error', error: { type, message } } };
}

/** A stream that starts and then carries an "error" event. */
export function streamError(type, message) {
  const data = { type: 'error', error: { type, ...(message === undefined ? {} : { message }) } };
  return { events: [['message_start', { type: 'message_start', message: { model: 'claude-sonnet-5', content: [] } }], ['error', data]] };
}

/** A stream sent as these pieces of text, exactly as given. */
export function rawStream(parts, delayMs = 0) {
  return { raw: parts, delayMs };
}

/**
 * A stream that starts and then only trickles: one comment byte every
 * `everyMs`, never completing another event, until the client leaves.
 */
export function trickle(everyMs = 5_000) {
  return { events: [['message_start', { type: 'message_start', message: { model: 'claude-sonnet-5', content: [] } }]], trickleMs: everyMs };
}

/** A stream that starts and then goes quiet, held open until the client leaves. */
export function quiet() {
  return { events: [['message_start', { type: 'message_start', message: { model: 'claude-sonnet-5', content: [] } }]], holdOpen: true };
}

/**
 * The answer, sent only after reading the request body at about
 * `bytesPerSecond`: a question carrying large files on a slow line.
 */
export function slowUpload(answer, bytesPerSecond) {
  return { ...answer, readBytesPerSecond: bytesPerSecond };
}

/** The answer, started (status line and all) only `ms` after the request was read. */
export function lateStart(answer, ms) {
  return { ...answer, firstByteMs: ms };
}

/** A stream that breaks off after its first events. */
export function hangUp() {
  return { events: [['message_start', { type: 'message_start', message: { model: 'claude-sonnet-5', content: [] } }]], hangUp: true };
}

function sse(events) {
  return events.map(([name, data]) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`).join('');
}

// ------------------------------------------------------------ the server

/**
 * Starts the stand-in. Answers come from the queue filled with `enqueue`
 * (one per request, in order), else from `respond(request)` when set, else a
 * plain "OK." turn.
 */
export async function startClaudeStandin(options = {}) {
  const authority = options.authority ?? makeAuthority('Tessel Claude Stand-in Authority');
  const identity = authority.issue(['api.anthropic.com', 'localhost']);
  const standin = {
    key: options.key ?? API_KEY,
    requests: [],
    queue: [],
    respond: null,
    models: [...MODELS],
    modelQueue: [],
    caFile: authority.caFile,
    ca: authority.ca,
    port: 0,
    origin: '',
    enqueue(...answers) {
      standin.queue.push(...answers);
    },
    /** Answers for the next key checks, in order (a `failure(...)`); afterwards the model list again. */
    enqueueModels(...answers) {
      standin.modelQueue.push(...answers);
    },
    reset() {
      standin.requests.length = 0;
      standin.queue.length = 0;
      standin.respond = null;
      standin.models = [...MODELS];
      standin.modelQueue.length = 0;
    },
    close: async () => {},
  };

  // The key check: the key is checked first, as the API does, then a scripted
  // answer, else one page of the stand-in's models.
  const modelsAnswer = (req, res) => {
    const send = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.headers['x-api-key'] !== standin.key) {
      send(401, { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } });
      return;
    }
    const scripted = standin.modelQueue.shift();
    if (scripted) {
      send(scripted.status, scripted.body);
      return;
    }
    const data = standin.models.map((id) => ({ type: 'model', id, display_name: id, created_at: '2026-01-01T00:00:00Z' }));
    send(200, { data, has_more: false, first_id: data[0]?.id ?? null, last_id: data.at(-1)?.id ?? null });
  };

  const server = createServer({ key: identity.key, cert: identity.cert }, (req, res) => {
    const arrived = Date.now();
    const chunks = [];
    // The next answer may ask for its request to be read slowly.
    const pace = standin.queue[0]?.readBytesPerSecond;
    req.on('data', (c) => {
      chunks.push(c);
      if (!pace) return;
      req.pause();
      setTimeout(() => req.resume(), Math.ceil((c.length / pace) * 1000));
    });
    req.on('end', async () => {
      const uploadMs = Date.now() - arrived;
      const raw = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try {
        body = JSON.parse(raw);
      } catch {
        body = null;
      }
      const record = { method: req.method, path: req.url, headers: req.headers, raw, body, uploadMs };
      standin.requests.push(record);
      const route = new URL(req.url ?? '/', 'https://stand-in').pathname;
      if (req.method === 'GET' && route === '/v1/models') {
        modelsAnswer(req, res);
        return;
      }
      if (req.method !== 'POST' || req.url !== '/v1/messages') {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ type: 'error', error: { type: 'not_found_error', message: 'Not found' } }));
        return;
      }
      if (req.headers['x-api-key'] !== standin.key) {
        res.writeHead(401, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } }));
        return;
      }
      const answer = standin.queue.length ? standin.queue.shift() : standin.respond ? await standin.respond(record) : turn(text('OK.'));
      if (answer.firstByteMs) {
        await new Promise((r) => setTimeout(r, answer.firstByteMs));
        if (res.destroyed) return;
      }
      if (answer.status !== undefined) {
        const isText = typeof answer.body === 'string';
        res.writeHead(answer.status, { 'content-type': isText ? 'text/html' : 'application/json' });
        res.end(isText ? answer.body : JSON.stringify(answer.body));
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      // Pieces that cut through events, as a network delivers them; a raw
      // answer gives its own pieces of stream text.
      const parts = answer.raw ?? pieces(sse(answer.events), 251);
      for (const piece of parts) {
        if (res.destroyed) return;
        res.write(piece);
        await new Promise((r) => (answer.delayMs ? setTimeout(r, answer.delayMs) : setImmediate(r)));
      }
      if (answer.trickleMs) {
        const timer = setInterval(() => {
          if (res.destroyed || res.writableEnded) clearInterval(timer);
          else res.write(':');
        }, answer.trickleMs);
        res.on('close', () => clearInterval(timer));
        return;
      }
      if (answer.holdOpen) return;
      if (answer.hangUp) res.destroy();
      else res.end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  standin.port = server.address().port;
  standin.origin = `https://127.0.0.1:${standin.port}`;
  standin.close = async () => {
    server.closeAllConnections?.();
    await new Promise((resolve) => server.close(resolve));
    if (!options.authority) authority.dispose();
  };
  /** The environment under which a driven app sends its Claude requests here. */
  standin.appEnv = () => ({ TESSEL_E2E_CLAUDE_API: standin.origin, TESSEL_E2E_CLAUDE_CA: standin.caFile });
  standin.relay = (args, onEvent) => relayStream(standin, args, onEvent);
  return standin;
}

// ------------------------------------------------------------ the relay's part, from Node

function parseBlock(block) {
  let name = null;
  const data = [];
  for (const line of block.split('\n').map((l) => l.replace(/\r$/, ''))) {
    if (line === '' || line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
    if (field === 'data') data.push(value);
    else if (field === 'event') name = value;
  }
  if (name === null && data.length === 0) return null;
  const out = { event: name ?? 'message' };
  if (data.length) {
    const joined = data.join('\n');
    try {
      out.data = JSON.parse(joined);
    } catch {
      out.data = joined;
    }
  }
  return out;
}

/**
 * Does what the native "claude_stream" does, against the stand-in: no key
 * gives one error event with status 400; a body that is not an object or an
 * unknown beta rejects; otherwise the stream's events are sent in order and
 * end with "__end", or one "__error" event reports the failure, as it does
 * when a reply that has begun completes no event within `idleMs`.
 */
export function relayStream(standin, { body, betas = [], key = standin.key, idleMs = IDLE_MS }, onEvent) {
  if (!key) {
    onEvent({ event: '__error', data: { message: 'Add your Anthropic API key in Settings', status: 400 } });
    return Promise.resolve(null);
  }
  if (typeof body !== 'object' || body === null || Array.isArray(body)) return Promise.reject('Claude request body must be a JSON object');
  for (const beta of betas) if (beta !== 'server-side-fallback-2026-07-01') return Promise.reject(`Unsupported anthropic beta: ${beta}`);
  const payload = JSON.stringify({ ...body, stream: true });
  const headers = { 'x-api-key': key, 'anthropic-version': '2023-06-01', 'content-type': 'application/json', accept: 'text/event-stream' };
  if (betas.length) headers['anthropic-beta'] = betas.join(',');
  return new Promise((resolve) => {
    let done = false;
    let idle = null;
    const fail = () => {
      clearTimeout(idle);
      if (done) return;
      done = true;
      onEvent({ event: '__error', data: { message: UNREACHABLE, status: 0 } });
      resolve(null);
    };
    const stillWaiting = () => {
      clearTimeout(idle);
      idle = setTimeout(() => {
        fail();
        req.destroy();
      }, idleMs);
    };
    const req = httpsRequest({ host: '127.0.0.1', port: standin.port, method: 'POST', path: '/v1/messages', headers, ca: standin.ca, servername: 'localhost', timeout: 600_000 }, (res) => {
      const status = res.statusCode ?? 0;
      if (status < 200 || status > 299) {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const textBody = [...Buffer.concat(chunks).toString('utf8')].slice(0, 65_536).join('');
          let message = `Claude API error (${status})`;
          try {
            const parsed = JSON.parse(textBody);
            if (typeof parsed?.error?.message === 'string') message = parsed.error.message;
          } catch {
            // the fallback sentence stays
          }
          clearTimeout(idle);
          if (done) return;
          done = true;
          onEvent({ event: '__error', data: { message, status } });
          resolve(null);
        });
        res.on('error', fail);
        return;
      }
      let buffer = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        // The idle limit watches a reply from its first byte on.
        if (buffer === '' && idle === null) stillWaiting();
        buffer += chunk;
        for (let at = buffer.search(/\n\n|\r\n\r\n/); at >= 0; at = buffer.search(/\n\n|\r\n\r\n/)) {
          const sep = buffer.startsWith('\r\n\r\n', at) ? 4 : 2;
          const event = parseBlock(buffer.slice(0, at));
          buffer = buffer.slice(at + sep);
          if (event && !done) {
            stillWaiting();
            onEvent(event);
          }
        }
      });
      res.on('end', () => {
        clearTimeout(idle);
        if (done) return;
        done = true;
        const last = parseBlock(buffer.replace(/[\r\n]+$/, ''));
        if (last) onEvent(last);
        onEvent({ event: '__end' });
        resolve(null);
      });
      res.on('aborted', fail);
      res.on('error', fail);
      res.on('close', () => {
        if (!res.complete) fail();
      });
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', fail);
    req.end(payload);
  });
}
