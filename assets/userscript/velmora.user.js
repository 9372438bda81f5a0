// ==UserScript==
// @name         Velmora: send links to Velmora
// @namespace    velmora
// @version      1.0
// @description  Alt+click a link to download it with Velmora through its local API.
// @match        *://*/*
// @grant        GM_xmlhttpRequest
// @connect      127.0.0.1
// ==/UserScript==

(function () {
  'use strict';
  // Copy the address and token from Velmora's settings (Local API).
  const ENDPOINT = 'http://127.0.0.1:17800/api/v1/tasks';
  const TOKEN = '';

  document.addEventListener('click', (event) => {
    if (!event.altKey) return;
    const link = event.target.closest && event.target.closest('a[href]');
    if (!link) return;
    event.preventDefault();
    GM_xmlhttpRequest({
      method: 'POST',
      url: ENDPOINT,
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + TOKEN },
      data: JSON.stringify({ url: link.href, referer: location.href }),
    });
  }, true);
})();
