// The bridge's page script under Node: it is read from the C++ source that embeds it and run in a fresh
// context with a fake page host that records what the page posts.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const source = fs.readFileSync(
    path.join(__dirname, '../../../nimbus/NimbusUI/UIWeb/NBridgePageScript.cpp'), 'utf8');
const match = /R"PAGESCRIPT\(([\s\S]*?)\)PAGESCRIPT"/.exec(source);
assert.ok(match, 'page script markers not found');
const pageScript = match[1];

// A fresh document: window with the host's postMessage, the page script run as the web view runs it.
function newPage(host = 'chrome') {
  const posted = [];
  const window = {};
  if (host === 'chrome') window.chrome = {webview: {postMessage: (s) => posted.push(s)}};
  if (host === 'webkit') window.webkit = {messageHandlers: {nimbus: {postMessage: (s) => posted.push(s)}}};
  const context = vm.createContext({window, Promise, Map, Error, JSON, Array, Object});
  vm.runInContext(pageScript, context);
  // The native side delivers through this exact wrapper.
  const deliver = (message) =>
      vm.runInContext(`window.__nimbusRecv(JSON.parse(${JSON.stringify(JSON.stringify(message))}))`, context);
  return {window, posted, deliver, requests: () => posted.map((s) => JSON.parse(s))};
}

const settled = (p) => p.then((v) => ({ok: true, v}), (e) => ({ok: false, e}));

test('invoke posts numbered requests and resolves with the result', async () => {
  const page = newPage();
  const a = page.window.nimbus.invoke('zp.cleanScan', {deep: true});
  const b = page.window.nimbus.invoke('app.version');
  assert.deepStrictEqual(page.requests(), [
    {t: 'req', id: 1, m: 'zp.cleanScan', a: {deep: true}},
    {t: 'req', id: 2, m: 'app.version', a: {}},
  ]);
  page.deliver({t: 'res', id: 2, r: {v: '1.2'}});
  page.deliver({t: 'res', id: 1, r: [1, 'x']});
  assert.deepStrictEqual(await b, {v: '1.2'});
  assert.deepStrictEqual(await a, [1, 'x']);
});

test('falsy arguments are sent as an empty object', () => {
  const page = newPage();
  for (const args of [undefined, null, 0, '', false]) page.window.nimbus.invoke('m', args);
  assert.deepStrictEqual(page.requests().map((r) => r.a), [{}, {}, {}, {}, {}]);
});

test('errors reject with code and message, the code standing in for a missing message', async () => {
  const page = newPage();
  const a = settled(page.window.nimbus.invoke('x.none'));
  const b = settled(page.window.nimbus.invoke('x.drop'));
  page.deliver({t: 'err', id: 1, c: 'ENOMETHOD', e: 'no such method'});
  page.deliver({t: 'err', id: 2, c: 'EDROPPED', e: ''});
  const [ra, rb] = [await a, await b];
  assert.strictEqual(ra.ok, false);
  assert.strictEqual(ra.e.message, 'no such method');
  assert.strictEqual(ra.e.code, 'ENOMETHOD');
  assert.strictEqual(rb.e.message, 'EDROPPED');
  assert.strictEqual(rb.e.code, 'EDROPPED');
});

test('only the first answer of a request counts; unknown ids and kinds are ignored', async () => {
  const page = newPage();
  const p = page.window.nimbus.invoke('m');
  page.deliver({t: 'res', id: 99, r: 'stray'});
  page.deliver({t: 'nope', id: 1});
  page.deliver({t: 'res', id: 1, r: 'first'});
  page.deliver({t: 'err', id: 1, c: 'EFAIL', e: 'late'});
  assert.strictEqual(await p, 'first');
});

test('events reach listeners in order; a throwing listener does not stop the rest', () => {
  const page = newPage();
  const seen = [];
  const n = page.window.nimbus;
  assert.strictEqual(n.on('scan.progress', (d) => seen.push(['a', d.percent])), n);
  n.on('scan.progress', () => { throw new Error('listener bug'); })
      .on('scan.progress', (d) => {
        seen.push(['c', d.percent]);
        n.on('scan.progress', () => seen.push(['late']));  // added during delivery: next event only
      });
  n.on('other', () => seen.push(['other']));
  page.deliver({t: 'evt', n: 'scan.progress', d: {percent: 5}});
  assert.deepStrictEqual(seen, [['a', 5], ['c', 5]]);
  page.deliver({t: 'evt', n: 'nobody', d: null});
  page.deliver({t: 'evt', n: '__proto__', d: null});
  page.deliver({t: 'evt', n: 'toString', d: null});
  assert.strictEqual(seen.length, 2);
});

test('the script-message host of other engines is used when there is no web view host', () => {
  const page = newPage('webkit');
  page.window.nimbus.invoke('m', {k: 1});
  assert.deepStrictEqual(page.requests(), [{t: 'req', id: 1, m: 'm', a: {k: 1}}]);
  const none = newPage('none');
  none.window.nimbus.invoke('m');  // goes nowhere, throws nothing
  assert.strictEqual(none.posted.length, 0);
});
