import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareReleases, hasUpdateSite, parseUpdateFeed } from '../../../src/files/update-rules.js';
import { relativeTime } from '../../../src/files/recent.js';

const SITE = 'updates.example.test';
const SHA = 'ab'.repeat(32);
const release = (over = {}) => ({
  version: '1.0.3',
  revision: 36,
  url: `https://${SITE}/OsselPaint/OsselPaint_1.0.3_x64.deb`,
  bytes: 12345678,
  sha256: SHA,
  ...over,
});
const feed = (entry, platform = 'linux-x64', app = 'OsselPaint') => ({ schema_version: 1, releases: { [app]: { [platform]: entry } } });

test('compareReleases: numeric parts, then the revision; malformed versions refused', () => {
  const r = (version, revision = 0) => ({ version, revision });
  const cases = [
    [r('1.0.10'), r('1.0.9'), 1],
    [r('1.0.9'), r('1.0.10'), -1],
    [r('1.0.2', 36), r('1.0.2', 35), 1],
    [r('1.0.2', 35), r('1.0.2', 35), 0],
    [r('2.0.0'), r('1.99.99', 99), 1],
    [r('0.0.0'), r('0.0.1'), -1],
    [r('123456789012345678901234567890.0.0'), r('123456789012345678901234567889.9.9'), 1],
  ];
  for (const [a, b, want] of cases) assert.equal(compareReleases(a, b), want, `${a.version} vs ${b.version}`);
  for (const bad of [r('01.0.2'), r('1.0'), r('1.0.2.3'), r('1.0.x'), r('1.0.2', -1), r('1.0.2', 1.5), r('1.0.2', 2 ** 53),
    { version: 102, revision: 1 }, r(' 1.0.2'), r('1.0.2', '35')]) {
    assert.throws(() => compareReleases(bad, r('1.0.2', 35)), { message: 'Invalid release version' }, JSON.stringify(bad));
    assert.throws(() => compareReleases(r('1.0.2', 35), bad), { message: 'Invalid release version' }, JSON.stringify(bad));
  }
});

test('parseUpdateFeed: the entry, null when nothing is published, or the validation error', () => {
  assert.deepEqual(parseUpdateFeed(feed(release()), 'OsselPaint', 'linux-x64', SITE), release());
  const arm = release({ url: `https://${SITE}/OsselPaint/OsselPaint_1.0.3_arm64.deb` });
  assert.deepEqual(parseUpdateFeed(feed(arm, 'linux-arm64'), 'OsselPaint', 'linux-arm64', SITE), arm);
  const extra = { ...feed(release()), note: 'ignored', releases: { Other: 1, OsselPaint: { 'linux-x64': { ...release(), x: 1 } } } };
  assert.equal(parseUpdateFeed(extra, 'OsselPaint', 'linux-x64', SITE).version, '1.0.3');

  const none = [
    { schema_version: 1, releases: {} },
    { schema_version: 1, releases: { OsselPaint: 'x' } },
    { schema_version: 1, releases: { OsselPaint: null } },
    feed(release(), 'linux-arm64'),
    feed(release(), 'linux-x64', 'Other'),
  ];
  for (const f of none) assert.equal(parseUpdateFeed(f, 'OsselPaint', 'linux-x64', SITE), null, JSON.stringify(f));

  const errors = [
    [{ schema_version: 2, releases: {} }, 'Invalid update feed'],
    [{ schema_version: '1', releases: {} }, 'Invalid update feed'],
    [{ schema_version: 1, releases: null }, 'Invalid update feed'],
    [{ schema_version: 1 }, 'Invalid update feed'],
    [null, 'Invalid update feed'],
    [feed(null), 'Invalid release'],
    [feed('1.0.3'), 'Invalid release'],
    [feed(release({ version: '01.0.3' })), 'Invalid release version'],
    [feed(release({ revision: -1 })), 'Invalid release version'],
    [feed(release({ url: `https://elsewhere.test/OsselPaint/OsselPaint_1.0.3_x64.deb` })), 'Invalid installer details'],
    [feed(release({ url: `https://${SITE}/OsselPaint/OsselPaint_1.0.3_arm64.deb` })), 'Invalid installer details'],
    [feed(release({ url: `http://${SITE}/OsselPaint/OsselPaint_1.0.3_x64.deb` })), 'Invalid installer details'],
    [feed(release({ bytes: 63 })), 'Invalid installer details'],
    [feed(release({ bytes: 64.5 })), 'Invalid installer details'],
    [feed(release({ sha256: 'AB'.repeat(32) })), 'Invalid installer details'],
    [feed(release({ sha256: 'ab'.repeat(31) })), 'Invalid installer details'],
  ];
  for (const [f, message] of errors) {
    assert.throws(() => parseUpdateFeed(f, 'OsselPaint', 'linux-x64', SITE), { message }, JSON.stringify(f));
  }
  assert.throws(() => parseUpdateFeed(feed(release(), 'windows-x64'), 'OsselPaint', 'windows-x64', SITE), { message: 'Invalid release' });
  assert.throws(() => parseUpdateFeed(feed(release(), 'linux-mips'), 'OsselPaint', 'linux-mips', SITE), { message: 'Invalid release' });
});

test('hasUpdateSite: a real host name; the reserved placeholder and nothing are none', () => {
  for (const site of ['updates.example.com', 'example.test', 'invalid.example.com'])
    assert.equal(hasUpdateSite(site), true, site);
  for (const site of ['updates.osselpaint.invalid', 'x.INVALID', 'x.invalid.', 'invalid', '', null])
    assert.equal(hasUpdateSite(site), false, String(site));
});

test('relativeTime: now, minutes, hours, days, rounded down; the future is now', () => {
  const now = 1_000_000_000_000;
  const ago = (s) => now - s * 1000;
  const cases = [
    [ago(0), 'now'], [ago(59), 'now'], [ago(59.9), 'now'], [ago(60), '1m ago'], [ago(61), '1m ago'],
    [ago(3599), '59m ago'], [ago(3600), '1h ago'], [ago(2 * 3600 + 59 * 60), '2h ago'], [ago(86399), '23h ago'],
    [ago(86400), '1d ago'], [ago(49 * 3600), '2d ago'], [now + 100000, 'now'],
  ];
  for (const [t, want] of cases) assert.equal(relativeTime(t, now), want, String((now - t) / 1000));
});
