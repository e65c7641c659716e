// Shared pieces of the browser tests: the prerequisites check, a copy of the
// service running in a temp directory of its own, and headless Chromium on a
// persistent profile, so each test file only says what it proves.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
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

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

function missingPrerequisite() {
  if (!playwright) return 'playwright-core is not installed (run scripts/install-browser-deps.sh)';
  if (!chromiumPath || !fs.existsSync(chromiumPath)) return 'chromium is not installed';
  if (!binary || !fs.existsSync(binary)) return 'METADATA_BINARY does not name the built service';
  for (const tool of ['make_mix', 'source_client']) {
    if (!toolsDir || !fs.existsSync(path.join(toolsDir, tool))) return `the test tool ${tool} is not built`;
  }
  return null;
}

// The reason to skip, or null; the skip line is what CTest looks for.
function skipReasonOnce() {
  const reason = missingPrerequisite();
  if (reason) console.log(`BROWSER TESTS SKIPPED: ${reason}`);
  return reason;
}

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
async function startService(session, configXml) {
  session.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'metadata-browser-'));
  session.serviceErrors = '';
  const copy = path.join(session.workDir, 'metadata');
  fs.copyFileSync(binary, copy);
  fs.chmodSync(copy, 0o755);
  fs.writeFileSync(path.join(session.workDir, 'metadata.xml'), configXml);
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

async function startBrowser(session) {
  session.console = [];
  session.pageErrors = [];
  session.failedRequests = [];
  session.responses = [];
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

async function stopAll(session) {
  if (session.context) await session.context.close().catch(() => {});
  if (session.service && session.service.exitCode === null) {
    session.service.kill('SIGKILL');
    await new Promise((resolve) => session.service.once('exit', resolve));
  }
  if (session.workDir) fs.rmSync(session.workDir, { recursive: true, force: true });
}

function pageUrl(session, route) {
  return `http://127.0.0.1:${session.port}${route}`;
}

// The texts of the spans in the current container, in order, with their classes.
function shownSpans(session) {
  return session.page.evaluate(() => Array.from(
    document.querySelectorAll('#torvi-main-app-ui > div.current > span'),
    (span) => ({ className: span.className, text: span.textContent })));
}

function waitForShownArtist(session, artist, timeoutMs) {
  return session.page.waitForFunction((expected) => {
    const span = document.querySelector('#torvi-main-app-ui > div.current > span.artist');
    return span !== null && span.textContent === expected;
  }, artist, { timeout: timeoutMs, polling: 20 });
}

module.exports = {
  toolsDir,
  artifactDir,
  skipReasonOnce,
  waitForLine,
  startService,
  startBrowser,
  stopAll,
  pageUrl,
  shownSpans,
  waitForShownArtist,
};
