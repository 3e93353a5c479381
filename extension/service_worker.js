// Relays the content script's requests to the Tavrel agent over native messaging: one port to the
// agent's host for the whole browser session (not a process per message), each request tagged with
// the page's origin as the browser reports it, so the agent decides what the page may see.
"use strict";

const HOST = "com.orbel.tavrel";
const ALLOWED_TYPES = new Set(["PING", "GET_TERMINALS", "ORIGIN_STATUS"]);
// A question to the person may wait for their answer in the agent's window.
const REPLY_TIMEOUT_MS = 200000;

let port = null;
let nextId = 1;
const pending = new Map(); // our request id -> { resolve, timer }

function settle(id, reply) {
  const waiting = pending.get(id);
  if (!waiting) return;
  pending.delete(id);
  clearTimeout(waiting.timer);
  waiting.resolve(reply);
}

function connect() {
  if (port !== null) return port;
  port = chrome.runtime.connectNative(HOST);
  port.onMessage.addListener((reply) => {
    if (reply && typeof reply === "object" && typeof reply.requestId === "string") {
      settle(reply.requestId, reply);
    } else {
      // A reply without an id (the host's configuration or fatal reply) answers everyone waiting.
      for (const id of [...pending.keys()]) settle(id, reply);
    }
  });
  port.onDisconnect.addListener(() => {
    const error = chrome.runtime.lastError;
    port = null;
    for (const id of [...pending.keys()]) {
      settle(id, { success: false, message: "Tavrel is not reachable: " + (error && error.message ? error.message : "the host ended") });
    }
  });
  return port;
}

function ask(type, origin) {
  const id = String(nextId++);
  return new Promise((resolve) => {
    const timer = setTimeout(() => settle(id, { success: false, message: "Tavrel did not answer in time." }),
                             REPLY_TIMEOUT_MS);
    pending.set(id, { resolve, timer });
    try {
      connect().postMessage({ type, requestId: id, origin });
    } catch (e) {
      settle(id, { success: false, message: "Tavrel is not reachable: " + (e && e.message ? e.message : String(e)) });
    }
  });
}

function originOf(sender) {
  if (typeof sender.origin === "string" && sender.origin !== "null") return sender.origin;
  try {
    return new URL(sender.url).origin;
  } catch (e) {
    return null;
  }
}

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  // Only our own content scripts, in a tab, may ask.
  if (sender.id !== chrome.runtime.id || !sender.tab) return false;
  const origin = originOf(sender);
  if (message === null || typeof message !== "object" || !ALLOWED_TYPES.has(message.type) ||
      typeof message.requestId !== "string" || origin === null) {
    sendResponse({ success: false, message: "Request refused by the Tavrel extension." });
    return false;
  }
  ask(message.type, origin).then((reply) => {
    // The page knows its request by its own id.
    const answer = Object.assign({}, reply);
    if ("requestId" in answer) answer.requestId = message.requestId;
    sendResponse(answer);
  });
  return true; // the answer comes later
});
