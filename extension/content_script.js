// Offers the page a small message API over window.postMessage:
//
//   window.postMessage({ source: "tavrel-page", requestId: "1", type: "PING" }, "*");
//   window.addEventListener("message", (e) => {
//     if (e.source === window && e.data && e.data.source === "tavrel-extension") { ... e.data.reply ... }
//   });
//
// Only presence checks and the token list are relayed to the agent; signing stays with the agent's
// loopback HTTP bridge, where the person approves it. The agent lists the tokens only for pages the
// person allowed (or allows when asked in Tavrel's window), and only those pages see the marker.
"use strict";

(() => {
  const ALLOWED_TYPES = new Set(["PING", "GET_TERMINALS"]);
  const MAX_REQUEST_ID = 128;

  function answer(requestId, reply) {
    window.postMessage({ source: "tavrel-extension", requestId, reply }, window.location.origin);
  }

  function shapeError(data) {
    if (typeof data.type !== "string" || !ALLOWED_TYPES.has(data.type)) {
      return "Only PING and GET_TERMINALS can be sent to Tavrel from a page.";
    }
    if (typeof data.requestId !== "string" || data.requestId.length === 0 || data.requestId.length > MAX_REQUEST_ID) {
      return "requestId must be a text of 1 to " + MAX_REQUEST_ID + " characters.";
    }
    for (const key of Object.keys(data)) {
      if (key !== "source" && key !== "type" && key !== "requestId") return "Unexpected member: " + key;
    }
    return null;
  }

  window.addEventListener("message", (event) => {
    // Only the page itself, not other frames or windows, and only messages meant for us.
    if (event.source !== window) return;
    const data = event.data;
    if (data === null || typeof data !== "object" || data.source !== "tavrel-page") return;

    const requestId = typeof data.requestId === "string" ? data.requestId.slice(0, MAX_REQUEST_ID) : null;
    const error = shapeError(data);
    if (error !== null) {
      answer(requestId, { success: false, message: error });
      return;
    }
    chrome.runtime
      .sendMessage({ type: data.type, requestId: data.requestId })
      .then((reply) => answer(data.requestId, reply))
      .catch((e) => answer(data.requestId, { success: false, message: "Tavrel extension error: " + e.message }));
  });

  // Pages the person allowed may look for the marker or wait for "ready"; other pages are not told
  // that the extension is there until they ask.
  chrome.runtime
    .sendMessage({ type: "ORIGIN_STATUS", requestId: "status" })
    .then((reply) => {
      if (!reply || reply.success !== true || !reply.data || reply.data.allowed !== true) return;
      document.documentElement.dataset.tavrelExtension = chrome.runtime.getManifest().version;
      window.postMessage({ source: "tavrel-extension", ready: true }, window.location.origin);
    })
    .catch(() => {});
})();
