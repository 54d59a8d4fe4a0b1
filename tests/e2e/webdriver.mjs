import { requestJson } from './http.mjs';

// A minimal W3C WebDriver client over HTTP: just what our end-to-end tests use.
export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  // A command that never answers (a driver waiting for a window event that will
  // not come) fails with its name after a minute instead of hanging the run.
  async request(method, path, body) {
    const res = await requestJson(this.base + path, { method, body, timeoutMs: 60000 }).catch((e) => {
      throw new Error(`${method} ${path}${body === undefined ? '' : ' ' + JSON.stringify(body).slice(0, 200)}: ${e.message}`);
    });
    const json = res.json;
    if (!res.ok) throw new Error(`${method} ${path}: ${json?.value?.error}: ${json?.value?.message}`);
    return json.value;
  }

  async start(capabilities = {}) {
    const value = await this.request('POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    this.session = value.sessionId;
    return value;
  }

  cmd(method, path, body) {
    return this.request(method, `/session/${this.session}${path}`, body);
  }

  url() { return this.cmd('GET', '/url'); }
  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(v)[0];
  }
  async findAll(css) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => Object.values(e)[0]);
  }
  type(id, text) { return this.cmd('POST', `/element/${id}/value`, { text }); }
  attribute(id, name) { return this.cmd('GET', `/element/${id}/attribute/${name}`); }
  setWindowRect(rect) { return this.cmd('POST', '/window/rect', rect); }
  click(id) { return this.cmd('POST', `/element/${id}/click`, {}); }
  text(id) { return this.cmd('GET', `/element/${id}/text`); }
  execute(script, args = []) { return this.cmd('POST', '/execute/sync', { script, args }); }
  executeAsync(script, args = []) { return this.cmd('POST', '/execute/async', { script, args }); }
  screenshot() { return this.cmd('GET', '/screenshot'); }
  // Presses keys as a keyboard would, wherever the focus is: WebDriver key values such
  // as '\uE00C' (Escape) or '\uE004' (Tab), '\uE008' held for Shift.
  async keys(...values) {
    const actions = [];
    for (const v of values) {
      const chord = Array.isArray(v) ? v : [v];
      for (const k of chord) actions.push({ type: 'keyDown', value: k });
      for (const k of [...chord].reverse()) actions.push({ type: 'keyUp', value: k });
    }
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.cmd('DELETE', '/actions');
  }
  async end() {
    if (this.session) await this.cmd('DELETE', '').catch(() => {});
    this.session = null;
  }

  // Calls a command through the page's bridge and answers {ok, value} or {ok:false, error}.
  invoke(name, args) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__QUELLMOOR__.invoke(arguments[0], arguments[1])
         .then((value) => done({ ok: true, value }), (e) => done({ ok: false, error: e.message }));`,
      [name, args ?? {}],
    );
  }

  waitFor(check, options) {
    return waitFor(check, options);
  }
}

// Asks `check` every `interval` ms until it answers something, which it returns, for at
// most `timeout` ms: for states that give no sign of their own (a port that listens, a
// lock let go, what the page shows).
export async function waitFor(check, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const until = Date.now() + timeout;
  let last;
  while (Date.now() < until) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`timed out waiting for ${what}: ${last}`);
}
