// The host loads the page again, with one of these queries, when the web process that showed it
// died, was ended because it did not respond, or was reloaded at an agent's request: the person
// learns why their document is gone.
export const RECOVERED_QUERY = 'recovered';
export const RECOVERED_NOTICE = 'The page stopped unexpectedly and was reloaded; unsaved changes were lost';
export const RELOADED_QUERY = 'reloaded';
export const RELOADED_NOTICE = 'The page was reloaded to end a script that kept it from responding; unsaved changes were lost';
export const REQUESTED_QUERY = 'reloaded-on-request';
export const REQUESTED_NOTICE = 'An agent reloaded the page; unsaved changes were lost';

const NOTICES = [[RECOVERED_QUERY, RECOVERED_NOTICE], [RELOADED_QUERY, RELOADED_NOTICE], [REQUESTED_QUERY, REQUESTED_NOTICE]];

// Shows the notice once (show keeps it until the person dismisses it) and takes the query off
// the address, so that a later reload says nothing.
export function showRecoveryNotice(show, win = window) {
  const url = new URL(win.location.href);
  const found = NOTICES.find(([query]) => url.searchParams.has(query));
  if (!found) return false;
  show(found[1]);
  url.searchParams.delete(found[0]);
  win.history.replaceState(win.history.state, '', `${url.pathname}${url.search}${url.hash}`);
  return true;
}
