// Page resolver: a Velmora plugin. Each hook is a global function; the engine calls it with the
// task and uses what it answers. `velmora.fetch` needs the "network" permission.

// The first link the page marks with data-download, else the first link to a file.
function fileLinkOf(page) {
    const marked = /<a\b[^>]*\bdata-download\b[^>]*\bhref="([^"]+)"/i.exec(page) ||
                   /<a\b[^>]*\bhref="([^"]+)"[^>]*\bdata-download\b/i.exec(page);
    if (marked)
        return marked[1];
    const any = /<a\b[^>]*\bhref="([^"#?]+\.[A-Za-z0-9]{1,5})"/i.exec(page);
    return any ? any[1] : "";
}

// `link` made absolute against `base` (the page's address).
function resolve(base, link) {
    if (/^[a-z][a-z0-9+.-]*:/i.test(link))
        return link;
    const origin = /^([a-z]+:\/\/[^/]+)/i.exec(base)[1];
    if (link.charAt(0) === "/")
        return origin + link;
    return base.replace(/[^/]*$/, "") + link;
}

function beforeStart(task) {
    const suffix = velmora.plugin.settings.pageSuffix || ".html";
    if (task.url.slice(-suffix.length) !== suffix)
        return null;
    const page = velmora.fetch(task.url);
    if (page.status !== 200)
        throw new Error("The page answered " + page.status);
    const link = fileLinkOf(page.body);
    if (!link)
        throw new Error("The page offers no file");
    velmora.log("resolved", task.url, "to", link);
    return { url: resolve(page.url || task.url, link), headers: { Referer: task.url } };
}

function onFailedResponse(task, response) {
    const mirror = velmora.plugin.settings.mirror;
    const name = /\/([^/?#]+)(?:[?#].*)?$/.exec(response.url);
    if (!mirror || !name)
        return null;
    velmora.log("trying the mirror after:", response.error);
    return { url: mirror.replace(/\/?$/, "/") + name[1] };
}

function afterComplete(task) {
    const folder = velmora.plugin.settings.folder;
    return folder ? { folder: folder } : null;
}
