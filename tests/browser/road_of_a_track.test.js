// The road of one track, end to end: a source client speaking as the DJ
// software does streams a chained Ogg/Vorbis mix in real time; every track must
// reach the page, the log, the track fragment and the three log-file outputs.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const harness = require('./harness');

const { toolsDir, waitForLine } = harness;
const skipReason = harness.skipReasonOnce();

const USER = 'road-dj';
const PASSWORD = 'road "secret"';
// UTF-8, double quotes and backslashes, but never a backslash before an n:
// the log-file template turns that pair into a line break.
const TRACKS = [
  { artist: 'Sigur Rós', title: 'Hoppípolla' },
  { artist: 'Ólafur Arnalds', title: 'Say "Hello" Again' },
  { artist: 'AC\\DC', title: 'C:\\Music\\"Quoted"\\Back' },
  { artist: 'Björk & Jónsi', title: 'Æ „Über“ — ✓ \\ end' },
];
const TRACK_SECONDS = 3.5;
const NOW_PLAYING = 'now-playing.txt';
const PLAYLIST = 'playlist.txt';
const REVERSED = 'playlist-reversed.txt';

function xmlText(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
}

const CONFIG_XML = `<?xml version="1.0" encoding="UTF-8"?>
<tamsel>
  <server>
    <port>8080</port>
  </server>
  <users>
    <user guid="road-test-user">
      <loginusername>${xmlText(USER)}</loginusername>
      <loginpassword>${xmlText(PASSWORD)}</loginpassword>
      <screenname>Road DJ</screenname>
      <broadcasters>
        <broadcaster enabled="1" type="logfile">
          <filename>${NOW_PLAYING}</filename>
          <message>%ARTIST - %TRACK</message>
          <logtype>1</logtype>
        </broadcaster>
        <broadcaster enabled="1" type="logfile">
          <filename>${PLAYLIST}</filename>
          <message>%ARTIST - %TRACK</message>
          <logtype>2</logtype>
        </broadcaster>
        <broadcaster enabled="1" type="logfile">
          <filename>${REVERSED}</filename>
          <logtype>3</logtype>
        </broadcaster>
        <broadcaster enabled="1" type="morvela"/>
      </broadcasters>
    </user>
  </users>
</tamsel>
`;

const session = {};

function workFile(name) {
  return path.join(session.workDir, name);
}

function readOrNull(name) {
  try {
    return fs.readFileSync(workFile(name), 'utf8');
  } catch (failure) {
    return null;
  }
}

function trackLine(track) {
  return `"track": { "artist": ${JSON.stringify(track.artist)}, "title": ${JSON.stringify(track.title)} }\n`;
}

// Every distinct state of the page's current container, in order, recorded in
// the page itself so that no state is missed however slowly the test polls.
function recordShownStates() {
  return session.page.evaluate(() => {
    const area = document.getElementById('torvi-main-app-ui');
    window.roadStates = [];
    const record = () => {
      const spans = Array.from(area.querySelectorAll(':scope > div.current > span'));
      const state = {
        spans: spans.map((span) => ({ className: span.className, text: span.textContent })),
        artistAbove: spans.length === 2 && spans[0].offsetTop < spans[1].offsetTop,
      };
      const last = window.roadStates[window.roadStates.length - 1];
      if (!last || JSON.stringify(last.spans) !== JSON.stringify(state.spans)) window.roadStates.push(state);
    };
    record();
    new MutationObserver(record).observe(area, { subtree: true, childList: true, characterData: true,
      attributes: true, attributeFilter: ['class'] });
  });
}

function waitForShownState(spans, timeoutMs) {
  return session.page.waitForFunction((expected) => window.roadStates.some(
    (state) => JSON.stringify(state.spans) === expected), JSON.stringify(spans), { timeout: timeoutMs, polling: 50 });
}

function spansOf(track) {
  return [{ className: 'artist', text: track.artist }, { className: 'title', text: track.title }];
}

before(async () => {
  if (skipReason) return;
  await harness.startService(session, CONFIG_XML);
  await harness.startBrowser(session);
});

after(() => harness.stopAll(session));

test('every track of a real source reaches the page, the log, the track file and the log-file outputs',
  { skip: skipReason || false }, async () => {
    const page = session.page;
    await page.goto(harness.pageUrl(session, '/'), { waitUntil: 'load' });
    await page.waitForFunction(() => typeof window.tamselAPI === 'object' &&
      document.querySelectorAll('#torvi-main-app-ui .platter').length === 4);
    await recordShownStates();

    const mix = workFile('mix.ogg');
    execFileSync(path.join(toolsDir, 'make_mix'),
      [mix, String(TRACK_SECONDS), ...TRACKS.flatMap((track) => [track.artist, track.title])]);

    // The track file as it changes, sampled from outside the service.
    const trackFileStates = [];
    const sampler = setInterval(() => {
      const content = readOrNull('debug_tracks.json');
      if (content !== null && content !== trackFileStates[trackFileStates.length - 1]) trackFileStates.push(content);
    }, 25);

    const source = spawn(path.join(toolsDir, 'source_client'), ['--port', String(session.port), '--user', USER,
      '--password', PASSWORD, '--file', mix, '--speed', '1', '--hold-ms', '1500'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
    const sourceEnded = new Promise((resolve) => source.once('exit', (code) => resolve(code)));
    try {
      const status = await waitForLine(readline.createInterface({ input: source.stdout }), /^(HTTP\/\S+ \d+.*)$/,
        10000, 'answer to the source');
      assert.equal(status[1], 'HTTP/1.0 200 OK');

      for (const track of TRACKS) {
        await waitForShownState(spansOf(track), TRACK_SECONDS * 1000 + 10000);
      }
      assert.equal(await sourceEnded, 0, 'the source client streamed its whole mix');
      // The service notices the end only after its stall limit of a few seconds.
      await page.waitForFunction(() => window.roadStates.length > 0 &&
        window.roadStates[window.roadStates.length - 1].spans.length === 0 &&
        window.roadStates.length > 1, null, { timeout: 20000, polling: 50 });
    } finally {
      clearInterval(sampler);
      if (source.exitCode === null) source.kill('SIGKILL');
    }

    // The page: each track in turn, artist above title, exactly as sent; then empty.
    const states = await page.evaluate(() => window.roadStates);
    assert.deepEqual(states.map((state) => state.spans), [[], ...TRACKS.map(spansOf), []]);
    for (const state of states.slice(1, -1)) assert.ok(state.artistAbove, `artist above title: ${JSON.stringify(state)}`);
    assert.equal(await page.locator('#torvi-main-app-ui > div.current').count(), 1);

    // The track file: each pair in turn, JSON-escaped, then the reset line.
    const lastContent = fs.readFileSync(workFile('debug_tracks.json'), 'utf8');
    if (trackFileStates[trackFileStates.length - 1] !== lastContent) trackFileStates.push(lastContent);
    assert.deepEqual(trackFileStates, [...TRACKS.map(trackLine), '"track": {}\n']);
    for (const [index, content] of trackFileStates.slice(0, -1).entries()) {
      assert.deepEqual(JSON.parse(`{${content}}`), { track: TRACKS[index] });
    }
    assert.deepEqual(JSON.parse(`{${lastContent}}`), { track: {} });

    // The log-file outputs; the now-playing file keeps its line after the end.
    const line = (track) => `${track.artist} - ${track.title}`;
    assert.equal(readOrNull(NOW_PLAYING), `${line(TRACKS[TRACKS.length - 1])}\n`);
    assert.equal(readOrNull(PLAYLIST), TRACKS.map((track) => `${line(track)}\n`).join(''));
    const reversed = readOrNull(REVERSED).split('\n');
    assert.equal(reversed.pop(), '', 'the reversed playlist ends with a line end');
    assert.equal(reversed.length, TRACKS.length);
    [...TRACKS].reverse().forEach((track, index) => {
      assert.match(reversed[index], /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] /);
      assert.equal(reversed[index].slice('[yyyy-mm-dd hh:nn:ss] '.length), line(track));
    });

    // The log: the source's lines, bytes as sent and unescaped.
    const log = fs.readFileSync(workFile('metadata.log'), 'utf8').split('\n');
    assert.equal(log.pop(), '');
    assert.match(log[0], /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] Log file created\.$/);
    const stamped = log.slice(1).map((entry) => {
      const match = /^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (\(127\.0\.0\.1,\d+\) )(.*)$/s.exec(entry);
      assert.ok(match, `a connection's log line: ${entry}`);
      return { peer: match[1], text: match[2] };
    });
    const reserved = stamped.find((entry) =>
      entry.text === 'Stream source has connected, handler thread resource has been reserved...');
    assert.ok(reserved, 'the reserved line');
    const sourceLines = stamped.filter((entry) => entry.peer === reserved.peer).map((entry) => entry.text);
    // The handshake builds the user's broadcasters in the order of its entries.
    assert.deepEqual(sourceLines, [
      ...Array(3).fill('Initializing broadcaster. N.B.: Broadcasters of type "logfile" are experimental at this point.'),
      'Initializing broadcaster. N.B.: Broadcasters of type "morvela" are strange at this point :)',
      'Stream source has connected, handler thread resource has been reserved...',
      ...TRACKS.flatMap((track) => [
        `Received metadata, ARTIST="${track.artist}", TRACK="${track.title}"...`,
        `TMetadataBroadcasterMorvela.Broadcast - Artist="${track.artist}", Track="${track.title}"`,
      ]),
      'Stream source has disconnected, handler thread resource has been freed...',
    ]);
    assert.equal(stamped.length, sourceLines.length, 'no other connection logged anything');

    assert.deepEqual(session.failedRequests, []);
    assert.deepEqual(session.pageErrors, []);
    assert.doesNotMatch(session.serviceErrors, /Sanitizer|runtime error:/);
  });
