// The window keeps this page: the host refuses a reload or another address of the page that a
// script asks for (the document would go with it), so the program's own Reload asks the host; and a
// script that writes another document over this one (document.open) leaves the page's code running
// with nothing on show, so the host is told that the page is gone.
export const RELOAD_HANDLER = 'osselpaintReload';
export const PAGE_GONE_HANDLER = 'osselpaintPageGone';

const hostHandler = (win, name) => win.webkit?.messageHandlers?.[name];

// Loads the page again: the person asked for it (their work is lost, as they were told).
export function reloadPage(win = window) {
  const host = hostHandler(win, RELOAD_HANDLER);
  if (host) host.postMessage('reload');
  else win.location.reload();
}

// Tells the host once when the document's root is no longer the one the page was built in.
export function watchOwnDocument(doc = document, win = window) {
  const root = doc.documentElement;
  const observer = new win.MutationObserver(() => {
    if (doc.documentElement === root) return;
    observer.disconnect();
    hostHandler(win, PAGE_GONE_HANDLER)?.postMessage('written over');
  });
  observer.observe(doc, { childList: true });
  return observer;
}
