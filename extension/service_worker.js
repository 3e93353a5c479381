// Relays the content script's requests to the Tavrel agent over native messaging. Each request
// starts the agent's host for one message (sendNativeMessage); the host answers and exits when the
// browser closes its input.
"use strict";

const HOST = "com.orbel.tavrel";
const ALLOWED_TYPES = new Set(["PING", "GET_TERMINALS"]);

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  // Only our own content scripts, in a tab, may ask.
  if (sender.id !== chrome.runtime.id || !sender.tab) return false;
  if (message === null || typeof message !== "object" || !ALLOWED_TYPES.has(message.type) ||
      typeof message.requestId !== "string") {
    sendResponse({ success: false, message: "Request refused by the Tavrel extension." });
    return false;
  }
  chrome.runtime
    .sendNativeMessage(HOST, { type: message.type, requestId: message.requestId })
    .then((reply) => sendResponse(reply))
    .catch((e) =>
      sendResponse({
        success: false,
        message: "Tavrel is not reachable: " + (e && e.message ? e.message : String(e)),
      }));
  return true;  // the answer comes later
});
