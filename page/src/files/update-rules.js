// The update feed's rules: release comparison and feed validation (no DOM, no network).
/* global __OSSEL_UPDATE_SITE__ */
export const UPDATE_SITE = typeof __OSSEL_UPDATE_SITE__ === 'string' ? __OSSEL_UPDATE_SITE__ : 'updates.osselpaint.invalid';
export const UPDATE_APP = 'OsselPaint';
// A build made without an update site keeps the reserved placeholder, which no connection reaches.
export const hasUpdateSite = (site = UPDATE_SITE) =>
  typeof site === 'string' && site !== '' && !/(^|\.)invalid\.?$/i.test(site);
export const feedAddress = (site = UPDATE_SITE) => `https://${site}/api/updates/`;
export const installerAddress = (site, app, version, arch) => `https://${site}/${app}/${app}_${version}_${arch}.deb`;

const VERSION = /^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$/;
const PLATFORM = /^linux-(x64|x86|arm64)$/;
const SHA256 = /^[0-9a-f]{64}$/;

const isCount = (n, min = 0) => Number.isSafeInteger(n) && n >= min;
const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

function versionParts(release) {
  const m = typeof release.version === 'string' ? VERSION.exec(release.version) : null;
  if (!m || !isCount(release.revision)) throw new Error('Invalid release version');
  return m.slice(1).map(BigInt);
}

export function compareReleases(a, b) {
  const pa = versionParts(a);
  const pb = versionParts(b);
  for (let i = 0; i < 3; i++) if (pa[i] !== pb[i]) return pa[i] > pb[i] ? 1 : -1;
  return Math.sign(a.revision - b.revision);
}

export function parseUpdateFeed(feed, app, platform, site = UPDATE_SITE) {
  if (!isObject(feed) || feed.schema_version !== 1 || !isObject(feed.releases)) throw new Error('Invalid update feed');
  const forApp = Object.hasOwn(feed.releases, app) ? feed.releases[app] : undefined;
  if (!isObject(forApp) || !Object.hasOwn(forApp, platform)) return null;
  const m = typeof platform === 'string' ? PLATFORM.exec(platform) : null;
  const entry = forApp[platform];
  if (!m || !isObject(entry)) throw new Error('Invalid release');
  versionParts(entry);
  if (entry.url !== installerAddress(site, app, entry.version, m[1]) || !isCount(entry.bytes, 64) ||
      typeof entry.sha256 !== 'string' || !SHA256.test(entry.sha256)) {
    throw new Error('Invalid installer details');
  }
  return entry;
}
