/*
 * Holds the JavaScript that links the page to the shell, and builds the text in which a call is
 * answered. A call leaves `invoke` as a `quellmoor:call` event, and the relay posts it to the
 * native handler under its document's mark. The answer comes back through `__quellmoorAnswer`,
 * which raises `quellmoor:reply`, and the promise waiting under the same id is settled. The link,
 * dialog and drag scripts look up `window.__QUELLMOOR__` only when they are used, so kPageApi has
 * to have run by then.
 */
#include "platform/shell/scripts.h"

namespace qm::shell::scripts {

// The page and the bridge world share only the DOM, so calls and answers travel as
// DOM events carrying JSON text. Frames never see either script, and the page
// world holds no handle to the native bridge.
const char* const kPageApi = R"JS(
(() => {
  if (window.__QUELLMOOR__) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let readySent = false;
  document.addEventListener('quellmoor:reply', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value === undefined ? null : m.value);
    else p.reject(new Error(m.error));
  });
  document.addEventListener('quellmoor:event', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const set = listeners.get(m.event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler(m.payload); } catch (err) { console.error(err); }
    }
  });
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let detail;
      try {
        detail = JSON.stringify({ id: nextId, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (err) { reject(err); return; }
      pending.set(nextId++, { resolve, reject });
      document.dispatchEvent(new CustomEvent('quellmoor:call', { detail }));
    });
  }
  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  }
  function ready() {
    if (readySent) return;
    readySent = true;
    document.dispatchEvent(new CustomEvent('quellmoor:ready'));
  }
  Object.defineProperty(window, '__QUELLMOOR__', {
    value: Object.freeze({ invoke, listen, ready }),
    writable: false,
    configurable: false,
  });
})();
)JS";

// `closest` climbs from the clicked element, so a click on an image or a span inside a link counts
// as one on the link. A plain click on a link without `_blank` returns early and navigates as
// usual. Any scheme outside the four listed, such as `file:`, returns before `preventDefault`, so
// the web view still handles that click itself. For the four, `preventDefault` keeps the view from
// acting on it as well.
const char* const kLinkOpener = R"JS(
(() => {
  // Bubble phase on window: runs after the page's own handlers, so a click the
  // page already handled (defaultPrevented) is left alone.
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const start = e.target instanceof Element ? e.target : (e.target && e.target.parentElement);
    const link = start ? start.closest('a[href]') : null;
    if (!link) return;
    const newWindow = link.target === '_blank' || e.ctrlKey || e.shiftKey;
    if (!newWindow) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    window.__QUELLMOOR__.invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();
)JS";

// `confirm` gives back a promise, which is truthy in itself, so page code has to await it before
// testing the choice. Only a missing message becomes empty text: `alert(null)` shows "null". A
// failed alert is dropped, while a failed confirm rejects to its caller.
const char* const kDialogs = R"JS(
(() => {
  // alert does not wait for the user; confirm answers a promise of the choice.
  window.alert = (message) => {
    window.__QUELLMOOR__.invoke('shell|alert', { message: message === undefined ? '' : String(message) }).catch(() => {});
  };
  window.confirm = (message) =>
    window.__QUELLMOOR__.invoke('shell|confirm', { message: message === undefined ? '' : String(message) });
})();
)JS";

// `detail` is the click count of the press: the first press of a double click starts a drag, the
// second toggles maximize.
const char* const kDragRegions = R"JS(
(() => {
  // Only the element that carries the attribute is a region, not its children,
  // so buttons inside a title bar stay clickable.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const el = e.target;
    if (!(el instanceof Element) || !el.hasAttribute('data-quellmoor-drag-region')) return;
    const q = window.__QUELLMOOR__;
    if (e.detail === 2) q.invoke('plugin:window|internal_toggle_maximize').catch(() => {});
    else q.invoke('plugin:window|start_dragging').catch(() => {});
  });
})();
)JS";

// Parsing `detail` first makes sure that one whole JSON value is spliced in: `{"id":7,...}`
// becomes `{"doc":"...","call":{"id":7,...}}`. When the post itself fails, the relay answers with
// `ok: false` under the same id, or the page's promise would stay pending. The ready message uses
// id 0, which no page call has because `nextId` starts at 1.
const char* const kBridgeRelay = R"JS(
(() => {
  // The shell takes each message in at once and answers the call later through
  // __quellmoorAnswer, with this document's own mark: an answer meant for a document
  // that has since been replaced (a reload) reaches nobody.
  const doc = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('-');
  const answer = (text) => document.dispatchEvent(new CustomEvent('quellmoor:reply', { detail: text }));
  Object.defineProperty(window, '__quellmoorAnswer', {
    value: (mark, text) => { if (mark === doc) answer(text); },
    writable: false,
    configurable: false,
  });
  // `call` is JSON text already, so it is spliced in rather than written again.
  const post = (call) => window.webkit.messageHandlers.ipc.postMessage('{"doc":"' + doc + '","call":' + call + '}');
  document.addEventListener('quellmoor:call', (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    let id;
    try { id = JSON.parse(detail).id; } catch (_) { return; }
    if (typeof id !== 'number') return;
    post(detail).catch(
      (err) => answer(JSON.stringify({ id, ok: false, error: String(err && err.message !== undefined ? err.message : err) })));
  });
  document.addEventListener('quellmoor:ready', () => {
    post('{"id":0,"cmd":"shell|ready","args":{}}').catch(() => {});
  });
})();
)JS";

// The type check covers a document in which the relay has not run: the answer is then dropped
// without an error.
const char* const kAnswerCall =
    "const answer = window.__quellmoorAnswer; if (typeof answer === 'function') answer(doc, detail); return null;";

// Id 7 with the value true gives `{"id":7,"ok":true,"value":true}`; a failure with the text "no"
// gives `{"id":7,"ok":false,"error":"no"}`. The page finds the waiting promise by this id.
std::string answer_text(std::int64_t id, const Answer& answer)
{
    // By default `dump` throws on text that is not valid UTF-8. Replacing the bad bytes lets the
    // answer go out, so the call is still settled.
    constexpr auto lossy = nlohmann::json::error_handler_t::replace;
    std::string text = "{\"id\":" + std::to_string(id);
    if (answer.ok) return text + ",\"ok\":true,\"value\":" + answer.value.dump(-1, ' ', false, lossy) + "}";
    // A string is taken as it is, since dumping it here would put a second pair of quotes around
    // it below. Any other value is shown as its JSON text.
    std::string error = answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump(-1, ' ', false, lossy);
    return text + ",\"ok\":false,\"error\":" + nlohmann::json(error).dump(-1, ' ', false, lossy) + "}";
}

}  // namespace qm::shell::scripts
