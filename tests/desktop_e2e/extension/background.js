// Sends the download request the test wrote into request.json to the native-messaging host as
// soon as the browser starts the extension, and reports the host's answer to report_url.
chrome.runtime.onInstalled.addListener(async () => {
  const request = await (await fetch(chrome.runtime.getURL('request.json'))).json();
  const report = (text) => fetch(request.report_url + encodeURIComponent(text)).catch(() => {});
  try {
    const answer = await chrome.runtime.sendNativeMessage(request.host, request.message);
    report(JSON.stringify(answer));
  } catch (e) {
    report('error: ' + e.message);
  }
});
