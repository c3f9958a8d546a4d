// Help → Check for Updates…: fetches the feed (through the host), compares the newest release for this platform
// with the running one and offers its download. A generation counter keeps a superseded or
// closed check from writing into the dialog.
import { invoke } from '../bridge/invoke.js';
import { UPDATE_APP, UPDATE_SITE, compareReleases, feedAddress, hasUpdateSite, parseUpdateFeed } from './update-rules.js';

export const CHECK_TIMEOUT_MS = 15000;

export const TEXTS = {
  checking: 'Checking Plovik for updates…',
  upToDate: 'You’re up to date.',
  upToDateDetails: 'You already have the latest published release or a newer build.',
  nonePublished: 'No Linux update is published for this edition yet.',
  failed: 'Could not check for updates.',
  failedDetails: 'Check your internet connection and try again.',
  noSite: 'This build has no update site.',
  noSiteDetails: 'It was built without an address for published releases, so it cannot check for updates.',
  opened: 'The download has opened in your browser. Save your work and close the app before running the installer.',
  openFailed: 'Could not open your browser. Try Download Update again.',
};

export function offerText(product, release) {
  return {
    status: `${product} ${release.version} (${release.revision}) is available.`,
    details: `Download size: ${(release.bytes / 1000000).toFixed(1)} MB. The installer downloads in your browser. ` +
      `Save your work and close the app before installing. SHA-256: ${release.sha256}`,
  };
}

// The host makes the GET (no cache, no credentials, redirects refused, size and time limits):
// a feed served as a plain static file carries no cross-origin header, so the page could not
// read it itself. The host knows the feed address; the answer looks enough like a response.
export async function hostFeedRequest(url, signal, invokeHost = invoke) {
  const { status, body } = await invokeHost('fetch_update_feed');
  signal?.throwIfAborted?.();
  return { ok: status >= 200 && status < 300, status, text: async () => body };
}

const elementsOf = (doc) => Object.fromEntries(
  ['dialog', 'current', 'status', 'details', 'close', 'retry', 'download']
    .map((k) => [k, doc.getElementById(k === 'dialog' ? 'updates-dialog' : `updates-${k}`)]),
);

// info: {app, product, version, revision}. Returns the check function.
export function createUpdateChecker(info, {
  invokeHost = invoke,
  request = (url, signal) => hostFeedRequest(url, signal, invokeHost),
  site = UPDATE_SITE,
  elements = elementsOf(document),
  timers = globalThis,
} = {}) {
  const { dialog, current, status, details, close, retry, download } = elements;
  let offered = null;
  let controller = null;
  let generation = 0;

  current.textContent = `Installed: ${info.product} ${info.version} (${info.revision})`;
  close.addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', () => {
    generation += 1;
    if (controller) controller.abort();
    controller = null;
    dialog.setAttribute('aria-busy', 'false');
  });

  async function check() {
    if (controller) controller.abort();
    const mine = new AbortController();
    controller = mine;
    const g = ++generation;
    offered = null;
    download.hidden = true;
    download.disabled = false;
    retry.hidden = true;
    details.textContent = '';
    status.textContent = TEXTS.checking;
    dialog.setAttribute('aria-busy', 'true');
    if (!dialog.open) dialog.showModal();
    if (!hasUpdateSite(site)) {
      status.textContent = TEXTS.noSite;
      details.textContent = TEXTS.noSiteDetails;
      dialog.setAttribute('aria-busy', 'false');
      controller = null;
      return;
    }
    const timer = timers.setTimeout(() => mine.abort(), CHECK_TIMEOUT_MS);
    // Abort also ends a request function that ignores its signal.
    const aborted = new Promise((_, reject) => mine.signal.addEventListener('abort', () => reject(new Error('aborted'))));
    aborted.catch(() => {});
    try {
      const platform = await Promise.race([invokeHost('update_platform'), aborted]);
      if (generation !== g) return;
      const response = await Promise.race([request(feedAddress(site), mine.signal), aborted]);
      if (!response.ok) throw new Error(`Update server returned ${response.status}`);
      const feed = JSON.parse(await Promise.race([response.text(), aborted]));
      const release = parseUpdateFeed(feed, info.app, platform, site);
      if (generation !== g) return;
      if (!release) {
        status.textContent = TEXTS.nonePublished;
      } else if (compareReleases(release, info) > 0) {
        offered = release;
        const text = offerText(info.product, release);
        status.textContent = text.status;
        details.textContent = text.details;
        download.hidden = false;
      } else {
        status.textContent = TEXTS.upToDate;
        details.textContent = TEXTS.upToDateDetails;
      }
    } catch {
      if (generation !== g) return;
      status.textContent = TEXTS.failed;
      details.textContent = TEXTS.failedDetails;
      retry.hidden = false;
    } finally {
      timers.clearTimeout(timer);
      if (controller === mine) controller = null;
      if (generation === g) dialog.setAttribute('aria-busy', 'false');
    }
  }

  retry.addEventListener('click', () => check());
  download.addEventListener('click', async () => {
    if (!offered || download.disabled) return;
    const g = generation;
    download.disabled = true;
    try {
      await invokeHost('open_update_download', { version: offered.version });
      if (generation === g) details.textContent = TEXTS.opened;
    } catch {
      if (generation === g) details.textContent = TEXTS.openFailed;
    } finally {
      if (generation === g) download.disabled = false;
    }
  });
  return check;
}

export const UPDATE_INFO = { app: UPDATE_APP, product: 'Ossel Paint' };
