// The till's service worker: keeps the till's page and its scripts, so that the till opens and
// sells when the shop cannot be reached. The shop serves it at /till/sw.js with CONFIG set above
// this line: the page's address, the assets to keep, and a version that changes with them.
// Sales and the catalogue live in the page's IndexedDB (till-offline.js), never here.
"use strict";

const CACHE = "caja-" + CONFIG.version;

// The page is behind the login: it is kept only as a logged-in cashier received it, never a
// redirection to the login page nor an error page.
function keepable(response) {
  return response.ok && !response.redirected && response.type === "basic";
}

self.addEventListener("install", (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    await cache.addAll(CONFIG.assets);
    try {
      const page = await fetch(CONFIG.page, { credentials: "same-origin" });
      if (keepable(page)) await cache.put(CONFIG.page, page);
    } catch (error) {
      // Kept the next time the till's page is opened.
    }
    await self.skipWaiting();
  })());
});

self.addEventListener("activate", (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith("caja-") && name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

async function thePage(request) {
  const cache = await caches.open(CACHE);
  try {
    const response = await fetch(request);
    if (keepable(response)) await cache.put(CONFIG.page, response.clone());
    return response;
  } catch (error) {
    const kept = await cache.match(CONFIG.page);
    if (kept) return kept;
    return new Response("<!DOCTYPE html><meta charset=utf-8><title>Caja</title>" +
                        "<p>Sin conexión con la tienda, y esta caja aún no guardó su página: " +
                        "ábrala una vez con conexión.</p>",
                        { status: 503, headers: { "Content-Type": "text/html; charset=utf-8" } });
  }
}

async function anAsset(request) {
  const kept = await caches.match(request, { cacheName: CACHE });
  return kept || fetch(request);
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  // The page, network first: each visit with a connection keeps the newest copy.
  if (url.pathname === CONFIG.page) event.respondWith(thePage(request));
  else if (CONFIG.assets.includes(url.pathname)) event.respondWith(anAsset(request));
  // Everything else (searches, the catalogue, sales, receipts) goes to the shop as usual.
});
