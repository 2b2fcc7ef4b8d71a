// The page side of the bridge, run by the web view at the creation of every document. The Node tests
// of the page script read the text between the raw-string markers below, so this is its only copy.
#include "NBridgeText.h"

namespace {

const char kPageScript[] = R"PAGESCRIPT((function () {
  var nextId = 1;
  var pending = new Map();
  function send(text) {
    var c = window.chrome;
    if (c && c.webview) { c.webview.postMessage(text); return; }
    var w = window.webkit;
    if (w && w.messageHandlers && w.messageHandlers.nimbus) w.messageHandlers.nimbus.postMessage(text);
  }
  var nimbus = {
    __h: {},
    invoke: function (name, args) {
      var id = nextId++;
      return new Promise(function (resolve, reject) {
        pending.set(id, { resolve: resolve, reject: reject });
        send(JSON.stringify({ t: "req", id: id, m: name, a: args || {} }));
      });
    },
    on: function (name, fn) {
      var h = nimbus.__h;
      if (!Object.prototype.hasOwnProperty.call(h, name)) h[name] = [];
      h[name].push(fn);
      return nimbus;
    }
  };
  window.nimbus = nimbus;
  window.__nimbusRecv = function (m) {
    if (!m) return;
    if (m.t === "res" || m.t === "err") {
      var p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.t === "res") { p.resolve(m.r); return; }
      var e = new Error(m.e || m.c);
      e.code = m.c;
      p.reject(e);
    } else if (m.t === "evt") {
      var h = nimbus.__h;
      var list = Object.prototype.hasOwnProperty.call(h, m.n) ? h[m.n] : null;
      if (!Array.isArray(list)) return;
      list = list.slice();
      for (var i = 0; i < list.length; i++) {
        try { list[i](m.d); } catch (ignored) {}
      }
    }
  };
})();
)PAGESCRIPT";

}  // namespace

const char* BridgePageScript() { return kPageScript; }
