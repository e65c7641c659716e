// Browser tests of the now-playing page: headless Chromium (Debian's chromium,
// driven by playwright-core) against a running copy of the service, with a
// real source client streaming an Ogg/Vorbis mix to it.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const harness = require('./harness');

const { toolsDir, artifactDir, waitForLine } = harness;
const skipReason = harness.skipReasonOnce();

const USER = 'browser-dj';
const PASSWORD = 'platter-secret';
const TRACKS = [
  { artist: 'Daft Punk', title: 'One More Time' },
  { artist: '<b>Bold</b> & Co', title: '<img src=x onerror="window.injected=1">Title' },
];
// Long enough for the first track to land and be pictured before the second.
const TRACK_SECONDS = 6;

const CONFIG_XML = `<?xml version="1.0"?>
<tamsel>
  <server>
    <port>8080</port>
  </server>
  <users>
    <user guid="browser-test-user">
      <loginusername>${USER}</loginusername>
      <loginpassword>${PASSWORD}</loginpassword>
      <screenname>Browser DJ</screenname>
      <broadcasters></broadcasters>
    </user>
  </users>
</tamsel>
`;

// The state that the tests share: one service, one browser, one page.
const session = {};
const pageUrl = (route) => harness.pageUrl(session, route);
const shownSpans = () => harness.shownSpans(session);
const waitForShownArtist = (artist, timeoutMs) => harness.waitForShownArtist(session, artist, timeoutMs);

before(async () => {
  if (skipReason) return;
  await harness.startService(session, CONFIG_XML);
  await harness.startBrowser(session);
});

after(() => harness.stopAll(session));

test('the page loads its scripts, style sheet and images and registers its listeners', { skip: skipReason || false },
  async () => {
    const page = session.page;
    const loaded = page.goto(pageUrl('/'), { waitUntil: 'load' });
    await loaded;
    await page.waitForFunction(() => typeof window.tamselAPI === 'object' &&
      document.querySelectorAll('#torvi-main-app-ui .platter').length === 4);

    for (const route of ['/', '/api', '/script.js', '/style.css', '/img/app-logo.png', '/img/app-name.png']) {
      const response = session.responses.find((r) => r.url === pageUrl(route));
      assert.ok(response, `no response for ${route}`);
      assert.equal(response.status, 200, route);
    }
    assert.deepEqual(session.failedRequests, []);
    assert.deepEqual(session.pageErrors, []);

    const successes = session.console.filter((m) => m.text.startsWith('TEST SUCCESS')).map((m) => m.text);
    assert.deepEqual(successes, [
      'TEST SUCCESS => It is possible to receive stream info events.',
      'TEST SUCCESS => It is possible to receive track info events.',
    ]);
    assert.ok(session.console.some((m) => m.text.startsWith('Attempting to register event listeners for: ' +
      '"tamsel:notification:stream", "tamsel:notification:track". Note: Listeners will be tested after registering.')));

    assert.equal(await page.locator('#torvi-js-test').count(), 0);
    const images = await page.evaluate(() => Array.from(document.images, (image) => ({
      src: image.getAttribute('src'), width: image.naturalWidth, height: image.naturalHeight })));
    assert.deepEqual(images, [
      { src: 'img/app-logo.png', width: 96, height: 96 },
      { src: 'img/app-name.png', width: 280, height: 64 },
    ]);

    // The test events show nothing, and nothing plays yet.
    assert.deepEqual(await shownSpans(), []);

    const animations = await page.evaluate(() => document.getAnimations()
      .filter((animation) => animation.animationName)
      .map((animation) => `${animation.animationName}:${animation.playState}`).sort());
    assert.deepEqual(animations, ['rotating1:running', 'rotating2:running', 'rotating3:running', 'rotating4:running']);
  });

test('a real source\'s tracks are shown as text and the view empties when it leaves', { skip: skipReason || false },
  async () => {
    const page = session.page;
    const mix = path.join(session.workDir, 'mix.ogg');
    execFileSync(path.join(toolsDir, 'make_mix'),
      [mix, String(TRACK_SECONDS), ...TRACKS.flatMap((track) => [track.artist, track.title])]);

    const source = spawn(path.join(toolsDir, 'source_client'), ['--port', String(session.port), '--user', USER,
      '--password', PASSWORD, '--file', mix, '--hold-ms', '1500'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const sourceEnded = new Promise((resolve) => source.once('exit', (code) => resolve(code)));
    try {
      const status = await waitForLine(readline.createInterface({ input: source.stdout }), /^(HTTP\/\S+ \d+.*)$/,
        10000, 'answer to the source');
      const streamStart = Date.now();
      assert.match(status[1], /^HTTP\/1\.0 200/);

      // The service writes the track file once its stream loop has scanned the
      // first chunk, which can take up to its one-second wait; from then on the
      // page has one second to show the track.
      const tracksFile = path.join(session.workDir, 'debug_tracks.json');
      await waitForShownArtist(TRACKS[0].artist, 5000);
      const shownAt = Date.now();
      const pageDelayMs = shownAt - fs.statSync(tracksFile).mtimeMs;
      assert.ok(pageDelayMs <= 1000, `the page took ${pageDelayMs} ms to show the new track`);
      assert.ok(shownAt - streamStart <= 2500, `the track took ${shownAt - streamStart} ms from the source`);
      assert.deepEqual(await shownSpans(), [
        { className: 'artist', text: TRACKS[0].artist },
        { className: 'title', text: TRACKS[0].title },
      ]);
      const offsets = await page.evaluate(() => ['artist', 'title'].map(
        (name) => document.querySelector(`div.current > span.${name}`).offsetTop));
      assert.ok(offsets[0] < offsets[1], 'the artist comes above the title');

      // The text flies in turned over; once it has landed, it reads top to bottom.
      await page.waitForFunction(() => document.querySelector('#torvi-main-app-ui > div.current')
        .getAnimations().length === 0, null, { timeout: 10000, polling: 50 });
      const landed = await page.evaluate(() => Array.from(
        document.querySelectorAll('#torvi-main-app-ui > div.current > span'),
        (span) => ({ text: span.textContent, top: span.getBoundingClientRect().top,
          bottom: span.getBoundingClientRect().bottom })));
      assert.deepEqual(landed.map((span) => span.text), [TRACKS[0].artist, TRACKS[0].title]);
      assert.ok(landed[0].bottom <= landed[1].top + 1,
        `the artist stands above the title: ${JSON.stringify(landed)}`);
      fs.mkdirSync(artifactDir, { recursive: true });
      await page.screenshot({ path: path.join(artifactDir, 'now-playing.png') });

      // Markup in a value is shown as its characters, never made into elements.
      await waitForShownArtist(TRACKS[1].artist, TRACK_SECONDS * 1000 + 3000);
      assert.deepEqual(await shownSpans(), [
        { className: 'artist', text: TRACKS[1].artist },
        { className: 'title', text: TRACKS[1].title },
      ]);
      assert.equal(await page.locator('#torvi-main-app-ui b, #torvi-main-app-ui img').count(), 0);
      assert.equal(await page.evaluate(() => window.injected), undefined);

      assert.equal(await sourceEnded, 0, 'the source client streamed its whole mix');
      // The service notices the end of the stream only after its stall limit of
      // a few seconds; then it resets the track file and the page follows.
      await page.waitForFunction(
        () => document.querySelectorAll('#torvi-main-app-ui > div.current > span').length === 0,
        null, { timeout: 15000, polling: 20 });
      const emptiedAt = Date.now();
      assert.equal(fs.readFileSync(tracksFile, 'utf8'), '"track": {}\n');
      const emptiedDelayMs = emptiedAt - fs.statSync(tracksFile).mtimeMs;
      assert.ok(emptiedDelayMs <= 1000, `the view took ${emptiedDelayMs} ms to empty after the reset`);
      assert.equal(await page.locator('#torvi-main-app-ui > div.current').count(), 1);
      assert.equal(await page.locator('#torvi-main-app-ui > div.leaving').count(), 1);
    } finally {
      if (source.exitCode === null) source.kill('SIGKILL');
    }
    assert.deepEqual(session.failedRequests, []);
    assert.deepEqual(session.pageErrors, []);
  });

// Short and narrow titles as DJs have them: one character, only narrow
// characters, and an ordinary one of 11 characters for comparison.
// The sizes in vw that the page's expression gives, (75 / W + 100 / K) / N,
// worked out by hand: "Daft Punk" W 8, K 1, N 9; "Harder Live" W 10, K 1,
// N 11; null where it would divide by zero and the span sets no size.
const SIZED_TRACKS = [
  { artist: 'Daft Punk', artistVw: 12.1528, title: 'X', titleVw: null },
  { artist: 'Daft Punk', artistVw: 12.1528, title: 'II', titleVw: null },
  { artist: 'Daft Punk', artistVw: 12.1528, title: 'Harder Live', titleVw: 9.7727 },
];

// The inline size as the browser keeps it: the calc() text reduced to one
// length, such as "calc(9.77273vw)"; null for no inline size.
function inlineVw(inlineSize) {
  if (inlineSize === '') return null;
  const match = /^calc\(([0-9.]+)vw\)$/.exec(inlineSize);
  assert.ok(match, `an inline size of the form calc(<n>vw): ${inlineSize}`);
  return Number(match[1]);
}
const SIZED_TRACK_SECONDS = 4;

test('one-character and all-narrow titles stay on the screen at a readable size', { skip: skipReason || false },
  async () => {
    const page = session.page;
    const mix = path.join(session.workDir, 'sized-mix.ogg');
    execFileSync(path.join(toolsDir, 'make_mix'),
      [mix, String(SIZED_TRACK_SECONDS), ...SIZED_TRACKS.flatMap((track) => [track.artist, track.title])]);
    const source = spawn(path.join(toolsDir, 'source_client'), ['--port', String(session.port), '--user', USER,
      '--password', PASSWORD, '--file', mix], { stdio: ['ignore', 'ignore', 'inherit'] });
    try {
      for (const [trackIndex, track] of SIZED_TRACKS.entries()) {
        await page.waitForFunction((expected) => {
          const span = document.querySelector('#torvi-main-app-ui > div.current > span.title');
          return span !== null && span.textContent === expected;
        }, track.title, { timeout: SIZED_TRACK_SECONDS * 1000 + 5000, polling: 20 });
        await page.waitForFunction(() => document.querySelector('#torvi-main-app-ui > div.current')
          .getAnimations().length === 0, null, { timeout: 10000, polling: 50 });
        const shown = await page.evaluate(() => ({
          viewport: { width: window.innerWidth, height: window.innerHeight },
          spans: Array.from(document.querySelectorAll('#torvi-main-app-ui > div.current > span'), (span) => {
            const box = span.getBoundingClientRect();
            return { className: span.className, text: span.textContent, inlineSize: span.style.fontSize,
              top: box.top, bottom: box.bottom, left: box.left, right: box.right, height: box.height };
          }),
        }));
        const what = `${track.title}: ${JSON.stringify(shown)}`;
        assert.deepEqual(shown.spans.map((span) => span.text), [track.artist, track.title], what);
        for (const span of shown.spans) {
          assert.ok(span.height > 0 && span.height <= shown.viewport.height, `${span.className} height, ${what}`);
          assert.ok(span.top >= 0 && span.bottom <= shown.viewport.height, `${span.className} vertically, ${what}`);
          assert.ok(span.left >= 0 && span.right <= shown.viewport.width, `${span.className} horizontally, ${what}`);
        }
        fs.mkdirSync(artifactDir, { recursive: true });
        await page.screenshot({ path: path.join(artifactDir, `now-playing-sized-${trackIndex + 1}.png`) });
        const sizes = shown.spans.map((span) => inlineVw(span.inlineSize));
        for (const [index, wanted] of [track.artistVw, track.titleVw].entries()) {
          if (wanted === null) {
            assert.equal(sizes[index], null, what);
          } else {
            assert.ok(Math.abs(sizes[index] - wanted) < 0.001, `size ${sizes[index]} for ${wanted}, ${what}`);
          }
        }
      }
    } finally {
      if (source.exitCode === null) source.kill('SIGKILL');
    }
    assert.deepEqual(session.pageErrors, []);
  });

test('a second registration of the listeners is refused', { skip: skipReason || false }, async () => {
  const message = await session.page.evaluate(() => {
    try {
      window.tamselAPI.registerEventListeners({ global: window, onTrackInfo: () => {} });
      return null;
    } catch (failure) {
      return failure.message;
    }
  });
  assert.equal(message, 'Event listeners should only be registered once?');
});

test('the service reported nothing on standard error', { skip: skipReason || false }, () => {
  assert.doesNotMatch(session.serviceErrors, /Sanitizer|runtime error:/);
});
