// Injected before the page's scripts: a stand-in for the shell's bridge. It records every call,
// answers the window service and "open_external" with null, and serves the price list over the
// shell's HTTP commands: the scenario's `pricing` when it has one, else the list below. The run puts
// the scenario in front of this text.
(() => {
  const pricing = (window.__VELMORA_SCENARIO__ && window.__VELMORA_SCENARIO__.pricing) || {
    symbol: "¥",
    plans: {
      yearly: { monthlyAmountMinor: 1250, periodAmountMinor: 15000 },
      monthly: { monthlyAmountMinor: 2500, periodAmountMinor: 2500 },
      quarterly: { monthlyAmountMinor: 1990, periodAmountMinor: 5970 },
    },
  };
  const calls = [];
  const bodies = new Map();
  let nextId = 1;
  const utf8Base64 = (text) => {
    const bytes = new TextEncoder().encode(text);
    let binary = "";
    for (const byte of bytes) binary += String.fromCharCode(byte);
    return btoa(binary);
  };
  const answers = {
    "plugin:http|fetch": (args) => {
      const rid = nextId++;
      const found = /\/v1\/pricing$/.test(args.url);
      bodies.set(rid, { url: args.url, status: found ? 200 : 404, body: found ? JSON.stringify(pricing) : "" });
      return { rid };
    },
    "plugin:http|fetch_send": (args) => {
      const request = bodies.get(args.rid);
      return {
        status: request.status,
        statusText: "",
        headers: [["content-type", "application/json"]],
        url: request.url,
        rid: args.rid,
      };
    },
    "plugin:http|fetch_read_body": (args) => {
      const request = bodies.get(args.rid);
      bodies.delete(args.rid);
      return { chunk: utf8Base64(request ? request.body : ""), done: true };
    },
  };
  window.__VELMORA__ = {
    metadata: { currentWindow: { label: "main" } },
    calls,
    invoke(command, args) {
      calls.push({ command, args });
      const answer = answers[command];
      return Promise.resolve(answer ? answer(args) : null);
    },
    listen() {
      return Promise.resolve(() => undefined);
    },
  };
})();
