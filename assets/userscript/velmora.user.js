// ==UserScript==
// @name         Velmora: send downloads to Velmora
// @namespace    velmora
// @version      2.0
// @description  Alt+click a link, or click a link to a file of your download categories, to download it with Velmora.
// @match        *://*/*
// @grant        GM_xmlhttpRequest
// @connect      127.0.0.1
// ==/UserScript==

(function () {
  'use strict';
  // Filled in by Velmora when the script is copied from its settings (Local API).
  const ENDPOINT = 'http://127.0.0.1:{{PORT}}/takeover';
  const KEY = '{{TAKEOVER_KEY}}';
  const EXTENSIONS = {{EXTENSIONS}};

  function extensionOf(href) {
    try {
      const path = new URL(href).pathname;
      const dot = path.lastIndexOf('.');
      return dot > path.lastIndexOf('/') ? path.slice(dot + 1).toLowerCase() : '';
    } catch (e) {
      return '';
    }
  }

  function send(link) {
    GM_xmlhttpRequest({
      method: 'POST',
      url: ENDPOINT,
      headers: { 'Content-Type': 'application/json', 'X-Velmora-Key': KEY },
      data: JSON.stringify({
        url: link.href,
        filename: link.getAttribute('download') || '',
        referrer: location.href,
      }),
    });
  }

  document.addEventListener('click', (event) => {
    if (event.button !== 0) return;
    const link = event.target.closest && event.target.closest('a[href]');
    if (!link || !/^(https?|ftp):/i.test(link.href)) return;
    if (!event.altKey && !EXTENSIONS.includes(extensionOf(link.href))) return;
    event.preventDefault();
    event.stopPropagation();
    send(link);
  }, true);
})();
