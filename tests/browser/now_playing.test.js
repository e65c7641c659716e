// Browser tests of the now-playing page: headless Chromium (Debian's chromium,
// driven by playwright-core) against a running copy of the service, with a
// real source client streaming an Ogg/Vorbis mix to it.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const binary = process.env.METADATA_BINARY;
const toolsDir = process.env.METADATA_TOOLS_DIR;
const chromiumPath = process.env.METADATA_CHROMIUM || '';
const artifactDir = process.env.METADATA_ARTIFACT_DIR || path.join(os.tmpdir(), 'metadata-browser-artifacts');

let playwright = null;
try {
  playwright = require('playwright-core');
} catch (failure) {
  playwright = null;
}

function missingPrerequisite() {
  if (!playwright) return 'playwright-core is not installed (run scripts/install-browser-deps.sh)';
  if (!chromiumPath || !fs.existsSync(chromiumPath)) return 'chromium is not installed';
  if (!binary || !fs.existsSync(binary)) return 'METADATA_BINARY does not name the built service';
  for (const tool of ['make_mix', 'source_client']) {
    if (!toolsDir || !fs.existsSync(path.join(toolsDir, tool))) return `the test tool ${tool} is not built`;
  }
  return null;
}

const skipReason = missingPrerequisite();
if (skipReason) {
  console.log(`BROWSER TESTS SKIPPED: ${skipReason}`);
}

const USER = 'browser-dj';
const PASSWORD = 'platter-secret';
const TRACKS = [
  { artist: 'Daft Punk', title: 'One More Time' },
  { artist: '<b>Bold</b> & Co', title: '<img src=x onerror="window.injected=1">Title' },
];
const TRACK_SECONDS = 3;
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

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
const session = {
  workDir: null,
  service: null,
  serviceErrors: '',
  port: 0,
  context: null,
  page: null,
  console: [],
  pageErrors: [],
  failedRequests: [],
  responses: [],
};

function waitForLine(lines, pattern, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      lines.off('line', onLine);
      reject(new Error(`no ${what} within ${timeoutMs} ms`));
    }, timeoutMs);
    function onLine(line) {
      const match = pattern.exec(line);
      if (match) {
        clearTimeout(timer);
        lines.off('line', onLine);
        resolve(match);
      }
    }
    lines.on('line', onLine);
  });
}

// A copy of the binary in a directory of its own, so "metadata.xml" lies
// beside it; PATH names an empty directory, so no browser is opened.
async function startService() {
  session.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'metadata-browser-'));
  const copy = path.join(session.workDir, 'metadata');
  fs.copyFileSync(binary, copy);
  fs.chmodSync(copy, 0o755);
  fs.writeFileSync(path.join(session.workDir, 'metadata.xml'), CONFIG_XML);
  const noPrograms = path.join(session.workDir, '.no-programs');
  fs.mkdirSync(noPrograms);

  const service = spawn(copy, ['--port=0'], {
    cwd: session.workDir,
    env: { ...process.env, PATH: noPrograms },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  session.service = service;
  service.stderr.on('data', (chunk) => { session.serviceErrors += chunk.toString(); });
  const lines = readline.createInterface({ input: service.stdout });
  const started = waitForLine(lines, /Listening server started on port 127\.0\.0\.1:(\d+)/, 30000,
    'listener start line');
  const ended = new Promise((resolve, reject) => {
    service.once('exit', (code, signal) => reject(new Error(`the service ended (${code ?? signal})`)));
  });
  const match = await Promise.race([started, ended]);
  session.port = Number(match[1]);
  assert.ok(session.port > 0);
}

async function startBrowser() {
  const profile = path.join(session.workDir, 'chromium-profile');
  session.context = await playwright.chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 720 },
  });
  const page = session.context.pages()[0] || await session.context.newPage();
  page.on('console', (message) => session.console.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (failure) => session.pageErrors.push(failure.message));
  page.on('requestfailed', (request) => session.failedRequests.push(`${request.url()} ${request.failure()?.errorText}`));
  page.on('response', (response) => session.responses.push({ url: response.url(), status: response.status() }));
  session.page = page;
}

function pageUrl(route) {
  return `http://127.0.0.1:${session.port}${route}`;
}

// The texts of the spans in the current container, in order, with their classes.
function shownSpans() {
  return session.page.evaluate(() => Array.from(
    document.querySelectorAll('#torvi-main-app-ui > div.current > span'),
    (span) => ({ className: span.className, text: span.textContent })));
}

function waitForShownArtist(artist, timeoutMs) {
  return session.page.waitForFunction((expected) => {
    const span = document.querySelector('#torvi-main-app-ui > div.current > span.artist');
    return span !== null && span.textContent === expected;
  }, artist, { timeout: timeoutMs, polling: 20 });
}

before(async () => {
  if (skipReason) return;
  await startService();
  await startBrowser();
});

after(async () => {
  if (session.context) await session.context.close().catch(() => {});
  if (session.service && session.service.exitCode === null) {
    session.service.kill('SIGKILL');
    await new Promise((resolve) => session.service.once('exit', resolve));
  }
  if (session.workDir) fs.rmSync(session.workDir, { recursive: true, force: true });
});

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

      // The first track's comments go out with the stream's first pages.
      await waitForShownArtist(TRACKS[0].artist, 5000);
      const delayMs = Date.now() - streamStart;
      assert.ok(delayMs <= 1000, `the first track took ${delayMs} ms to show`);
      assert.deepEqual(await shownSpans(), [
        { className: 'artist', text: TRACKS[0].artist },
        { className: 'title', text: TRACKS[0].title },
      ]);
      const artistBox = await page.locator('div.current > span.artist').boundingBox();
      const titleBox = await page.locator('div.current > span.title').boundingBox();
      assert.ok(artistBox.y + artistBox.height <= titleBox.y + 1, 'the artist stands above the title');

      // Let the text finish flying in before the picture is taken.
      await page.waitForTimeout(1200);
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
      const leftAt = Date.now();
      await page.waitForFunction(
        () => document.querySelectorAll('#torvi-main-app-ui > div.current > span').length === 0,
        null, { timeout: 3000, polling: 20 });
      const emptiedMs = Date.now() - leftAt;
      assert.ok(emptiedMs <= 1500, `the view took ${emptiedMs} ms to empty`);
      assert.equal(await page.locator('#torvi-main-app-ui > div.current').count(), 1);
      assert.equal(await page.locator('#torvi-main-app-ui > div.leaving').count(), 1);
    } finally {
      if (source.exitCode === null) source.kill('SIGKILL');
    }
    assert.deepEqual(session.failedRequests, []);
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
