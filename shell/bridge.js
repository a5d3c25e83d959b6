// The page side of the bridge, injected at document start into the top frame of the app's own
// origin. The token is fresh for every run and lives only in this closure: a message or an
// event delivery without it is refused, so no other frame can speak for the page.
(() => {
  "use strict";
  const token = "@TOKEN@";
  if (window.top !== window || location.protocol !== "vantory:" || location.host !== "app") return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantory;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  let nextId = 1;

  function invoke(name, args) {
    let text;
    try {
      text = JSON.stringify({ token, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject("The command arguments could not be sent: " + (e && e.message ? e.message : String(e)));
    }
    return post(text).then(
      (answer) => {
        const parsed = JSON.parse(answer);
        if (Object.prototype.hasOwnProperty.call(parsed, "ok")) return parsed.ok;
        throw parsed.err;
      },
      (e) => { throw e && e.message ? e.message : String(e); });
  }

  function unlisten(event, id) {
    const group = listeners.get(event);
    if (!group) return;
    group.delete(id);
    if (group.size === 0) listeners.delete(event);
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => unlisten(name, id));
  }

  function deliver(t, event, payloadText) {
    if (t !== token) return;
    const group = listeners.get(event);
    if (!group) return;
    let payload;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    for (const [id, handler] of Array.from(group)) {
      try { handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, "__vantoryDeliver", { value: deliver });
  Object.defineProperty(window, "__VANTORY__", { value: Object.freeze({ invoke, listen, unlisten }) });
})();
