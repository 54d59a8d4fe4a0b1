// Scripted answers and faults, set per endpoint and per call through the control API.
//
// A fault: { method?, path, match?: "exact" | "prefix", query?, call?, times?, action }
//   path    the path below the server root, e.g. "/api/home" (no query)
//   match   "exact" (default) or "prefix"
//   query   when given, the raw query text (without "?") must equal it
//   call    act only on the n-th matching request (1-based); others pass through
//   times   act on this many matching requests (after `call`, if given), then retire;
//           absent means every matching request (or just the one `call` names)
// The action is described in README.md.

export class Faults {
  constructor() {
    this.reset();
  }

  reset() {
    this.list = [];
    this.nextId = 1;
  }

  add(wanted) {
    if (!wanted || typeof wanted.path !== 'string' || !wanted.path.startsWith('/')) {
      throw new Error('a fault needs a "path" that starts with "/"');
    }
    const fault = {
      id: this.nextId++,
      method: wanted.method ? String(wanted.method).toUpperCase() : null,
      path: wanted.path,
      match: wanted.match === 'prefix' ? 'prefix' : 'exact',
      query: typeof wanted.query === 'string' ? wanted.query : null,
      call: Number.isInteger(wanted.call) ? wanted.call : null,
      times: Number.isInteger(wanted.times) ? wanted.times : null,
      action: wanted.action || {},
      seen: 0,
      fired: 0,
    };
    this.list.push(fault);
    return fault.id;
  }

  remove(id) {
    this.list = this.list.filter((f) => f.id !== id);
  }

  describe() {
    return this.list.map(({ action, ...rest }) => ({ ...rest, action: summarize(action) }));
  }

  // The action for this request, or null. Counts the call for every fault it matches.
  take(method, path, query) {
    for (const f of this.list) {
      if (f.method && f.method !== method) continue;
      if (f.match === 'exact' ? f.path !== path : !path.startsWith(f.path)) continue;
      if (f.query !== null && f.query !== query) continue;
      f.seen += 1;
      if (f.call !== null && f.seen < f.call) continue;
      if (f.call !== null && f.times === null && f.seen > f.call) continue;
      if (f.times !== null && f.fired >= f.times) continue;
      f.fired += 1;
      return { id: f.id, ...f.action };
    }
    return null;
  }
}

function summarize(action) {
  const out = { ...action };
  if (typeof out.body === 'string' && out.body.length > 200) out.body = `${out.body.slice(0, 200)}… (${out.body.length} chars)`;
  if (typeof out.bodyBase64 === 'string' && out.bodyBase64.length > 200) out.bodyBase64 = `${out.bodyBase64.slice(0, 200)}…`;
  return out;
}
