// The host loads the page again, with this query, when the web process that showed it died: the
// person learns why their document is gone.
export const RECOVERED_QUERY = 'recovered';
export const RECOVERED_NOTICE = 'The page stopped unexpectedly and was reloaded; unsaved changes were lost';

// Toasts the notice once and takes the query off the address, so that a later reload says nothing.
export function showRecoveryNotice(app, win = window) {
  const url = new URL(win.location.href);
  if (!url.searchParams.has(RECOVERED_QUERY)) return false;
  app.toast(RECOVERED_NOTICE);
  url.searchParams.delete(RECOVERED_QUERY);
  win.history.replaceState(win.history.state, '', `${url.pathname}${url.search}${url.hash}`);
  return true;
}
