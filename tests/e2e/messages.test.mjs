// The Messages tab against the demo archive: a conversation is started, a message sent,
// an image pasted, a message replied to and withdrawn, and a friend's message pushed
// over the realtime channel shows in the open thread. Screenshots of a thread at
// 900x600 and 1200x800 go to the artifacts folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkAccessibility, checkScreen, launchClient, pageErrors, pressButton, settled, signInThroughTheCard, startFakeServer,
} from './harness.mjs';

let server;
let client;
before(async () => {
  server = await startFakeServer();
  // Only the pushes this file asks for: the demo's own would come at their own time.
  await server.control('POST', 'realtime/demo', { everyMs: 0 });
  client = await launchClient({ env: { QUELLMOOR_TEST_SERVER_URL: server.url } });
  await client.wd.setWindowRect({ width: 1200, height: 800 });
  await signInThroughTheCard(client.wd);
});
after(async () => {
  await client?.close();
  await server?.stop();
});

// Clicks the first element matching `css` whose text holds `text`.
const clickWhere = (wd, css, text) => wd.waitFor(() => wd.execute(
  `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]) && !e.disabled);
   if (el) el.click();
   return !!el;`, [css, text]), { what: `"${text}" in ${css}` });

const threadText = (wd) => wd.execute(`return document.querySelector('.thread-body')?.textContent ?? '';`);
const waitInThread = (wd, text) => wd.waitFor(async () => (await threadText(wd)).includes(text), { what: `"${text}" in the thread` });

// Opens the message menu of the last bubble holding `text`, as a right-click would.
const rightClick = (wd, text) => wd.waitFor(() => wd.execute(
  `const row = [...document.querySelectorAll('.message-row')].reverse().find((r) => r.textContent.includes(arguments[0]));
   if (!row) return false;
   const box = row.getBoundingClientRect();
   row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));
   return !!document.querySelector('.context-menu');`, [text]), { what: `the menu of "${text}"` });

async function send(wd, text) {
  const box = await wd.find('textarea[aria-label="Message"]');
  await wd.click(box);
  await wd.type(box, text);
  await wd.keys('\uE007'); // Enter
}

const posted = async (what) => (await server.requests()).filter((r) => r.method === 'POST' && what.test(r.path));

test('a conversation is started and a message sent', async () => {
  const { wd } = client;
  await clickWhere(wd, 'nav button', 'Messages');
  await wd.waitFor(async () => (await threadText(wd)).length > 0, { what: 'the first conversation' });
  await pressButton(wd, 'New');
  await clickWhere(wd, '.start-friend', 'Ossian');
  await pressButton(wd, 'Start', '.modal');
  await wd.waitFor(() => wd.execute(`return document.querySelector('.thread-head h2')?.textContent === 'Ossian';`),
    { what: 'the new conversation to open' });
  const [start] = await posted(/^\/api\/messages\/conversations$/);
  assert.deepEqual(JSON.parse(start.body), { kind: 'direct', memberIds: ['u-ossian'], title: null });
  await wd.waitFor(async () => (await threadText(wd)).includes('No messages yet. Say something.'), { what: 'the empty thread' });

  await send(wd, 'Hello from the other side of the archive');
  await waitInThread(wd, 'Hello from the other side of the archive');
  const [sent] = await posted(/^\/api\/messages\/conversations\/[^/]+\/messages$/);
  assert.deepEqual(JSON.parse(sent.body), { body: 'Hello from the other side of the archive', mediaIds: [], replyToId: null, gameId: null });
  assert.equal(await wd.execute(`return document.querySelector('textarea[aria-label="Message"]').value;`), '');
});

test('a pasted image is sent as an attachment', async () => {
  const { wd } = client;
  // A 1x1 PNG, pasted the way the clipboard hands a copied picture to the page.
  await wd.execute(`
    const bytes = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'dot.png', { type: 'image/png' }));
    const box = document.querySelector('textarea[aria-label="Message"]');
    box.focus();
    box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));`);
  await wd.waitFor(async () => (await wd.findAll('.composer-pasted')).length === 1, { what: 'the pasted image in the composer' });
  await pressButton(wd, 'Send');
  await wd.waitFor(async () => (await wd.findAll('.message-attachment img')).length === 1, { what: 'the picture in the thread' });
  const [upload] = await posted(/^\/api\/media$/);
  assert.equal(upload.headers['content-type'], 'image/png');
  const sent = await posted(/^\/api\/messages\/conversations\/[^/]+\/messages$/);
  const body = JSON.parse(sent.at(-1).body);
  assert.equal(body.body, '');
  assert.equal(body.mediaIds.length, 1);
});

test('a message is replied to, then the reply withdrawn', async () => {
  const { wd } = client;
  await rightClick(wd, 'Hello from the other side');
  await checkAccessibility(wd, 'the message menu');
  await pressButton(wd, 'Reply', '.context-menu');
  await wd.waitFor(() => wd.execute(`return document.querySelector('.composer-reply')?.textContent.startsWith('Replying to Demo Player: Hello from');`),
    { what: 'the reply banner' });
  await send(wd, 'Answering myself');
  await wd.waitFor(() => wd.execute(
    `const row = [...document.querySelectorAll('.message-row')].at(-1);
     return row?.querySelector('.message-quote')?.textContent.includes('Hello from the other side') && row.textContent.includes('Answering myself');`),
  { what: 'the reply with its quote' });
  assert.equal((await wd.findAll('.composer-reply')).length, 0);

  await rightClick(wd, 'Answering myself');
  await pressButton(wd, 'Delete', '.context-menu');
  await pressButton(wd, 'Withdraw', '.modal');
  await waitInThread(wd, 'This message was withdrawn.');
  assert.ok(!(await threadText(wd)).includes('Answering myself'));
  assert.ok((await server.requests()).some((r) => r.method === 'DELETE' && /^\/api\/messages\/msg-/.test(r.path)));
});

test('a message\'s menu and its reactions are reached by the keyboard', async () => {
  const { wd } = client;
  await wd.waitFor(() => wd.execute(
    `const row = [...document.querySelectorAll('.message-row.mine')].find((r) => r.textContent.includes('Hello from the other side'));
     row?.querySelector('button[aria-label="Message actions"]')?.focus();
     return document.activeElement?.getAttribute('aria-label') === 'Message actions';`), { what: 'the message\'s own menu button' });
  const focused = () => wd.execute('return document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent.trim()');
  await wd.keys('\uE007'); // Enter
  await wd.waitFor(async () => (await focused()) === 'Reply', { what: 'the menu open on its first entry' });
  await wd.keys('\uE013'); // Up: the reactions above the entries
  assert.equal(await focused(), 'React with 👍');
  await wd.keys('\uE014'); // Right
  assert.equal(await focused(), 'React with ❤️');
  await wd.keys('\uE007');
  await wd.waitFor(async () => (await posted(/^\/api\/messages\/[^/]+\/reactions$/)).some((r) => JSON.parse(r.body).emoji === '❤️'),
    { what: 'the reaction to reach the archive' });
  assert.equal((await wd.findAll('.context-menu')).length, 0);
  assert.equal(await focused(), 'Message actions');
});

test('a pushed message shows in the open thread', async () => {
  const { wd } = client;
  await clickWhere(wd, '.conversation-row', 'Ruth Kessel');
  await waitInThread(wd, 'Two hours, tops.');
  const { message } = await server.control('POST', 'messages/incoming', { conversationId: 'cv-1', body: 'Pushed while you were reading' });
  assert.equal(message.senderId, 'u-ruth');
  await waitInThread(wd, 'Pushed while you were reading');
  const log = await server.control('GET', 'realtime/log');
  assert.ok(log.frames.some((f) => f.type === 'text' && f.data.includes('Pushed while you were reading')));
});

test('a thread at 900x600 and at 1200x800', async () => {
  const { wd } = client;
  // The picture Ruth sent, two days back, in view.
  // Only rows near the view are drawn: scroll up until the picture's row is there.
  await wd.waitFor(() => wd.execute(
    `const row = [...document.querySelectorAll('.message-row')].find((r) => r.textContent.includes('Look where I ended up'));
     if (row) { row.scrollIntoView({ block: 'center' }); return true; }
     document.querySelector('.thread-body').scrollTop -= 300;
     return false;`), { what: 'the picture in view' });
  // The reader's place holds while the texts wrap anew, and the thread and its composer
  // fit the window at either size.
  await checkScreen(wd, 'messages-thread', {
    ready: async () => {
      await wd.waitFor(() => wd.execute(
        `const body = document.querySelector('.thread-body').getBoundingClientRect();
         const row = [...document.querySelectorAll('.message-row')].find((r) => r.textContent.includes('Look where I ended up'));
         const box = row?.getBoundingClientRect();
         return !!box && box.bottom > body.top && box.top < body.bottom;`), { what: 'the picture still in view' });
      await settled(wd);
      const composer = await wd.execute(`const r = document.querySelector('.message-composer').getBoundingClientRect();
        return [r.bottom, r.right, innerHeight, document.querySelector('main').getBoundingClientRect().right];`);
      assert.ok(composer[0] <= composer[2] && composer[1] <= composer[3], `the composer ends at ${composer}`);
    },
  });
});

test('the page wrote no error', () => {
  assert.deepEqual(pageErrors(client.output, [/Failed to load resource/]), []);
});
