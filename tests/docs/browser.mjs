// Opens the documentation page of the running server in headless Chromium
// and checks that the renderer shows the API: its title and its four
// operations. The machines have no internet, so the renderer's address is
// answered from the same released file in the npm package; the browser
// still checks it against the page's integrity hash. A second page gets a
// tampered copy and must refuse to run it.
//
//   node browser.mjs --server BUILD/tavrix-server --out DIR
//   node browser.mjs --url http://127.0.0.1:PORT --out DIR
//
// Chromium: $TAVRIX_CHROMIUM, else chromium or chromium-browser on PATH.
import { createHash } from 'node:crypto';
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { fail, here, need, options, withServer } from './server.mjs';

const { chromium } = await need('playwright-core');
const opts = options(process.argv.slice(2), ['server', 'url', 'out']);
if (!opts.out) fail('give --out DIR for the screenshot');

const kTitle = 'TavrixAPI';
const kOperations = [
  ['GET', '/matches', '試合事前情報取得API'],
  ['GET', '/matches/{id}', '試合状態取得API'],
  ['POST', '/matches/{id}/action', '行動更新API'],
  ['GET', '/ping', '動作確認用API'],
];

function findChromium() {
  if (process.env.TAVRIX_CHROMIUM) return process.env.TAVRIX_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return fail('no chromium on PATH (install Debian\'s chromium, or set TAVRIX_CHROMIUM)');
}

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    passed += 1;
    console.log(`ok: ${what}`);
  } else {
    failed += 1;
    console.log(`FAIL: ${what}`);
  }
  return ok;
}

// The renderer script element of the page: its address, hash and mode.
function scriptOf(html) {
  const scripts = [...html.matchAll(/<script\b([^>]*)>/g)];
  if (scripts.length !== 1) fail(`the page has ${scripts.length} script elements, not 1`);
  const attr = (name) => (new RegExp(`\\b${name}="([^"]*)"`).exec(scripts[0][1]) || [])[1];
  return { src: attr('src'), integrity: attr('integrity'), crossorigin: attr('crossorigin') };
}

// Launches Chromium with a fresh profile; resolves to { context, close }.
async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'tavrix-docs-chromium-'));
  const root = typeof process.getuid === 'function' && process.getuid() === 0;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    // The sandbox cannot start as root; Playwright then adds --no-sandbox.
    chromiumSandbox: !root,
    viewport: { width: 1280, height: 900 },
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page with the renderer's address answered by `script`; every
// other address outside the server is refused (and listed in `blocked`).
async function open(context, base, src, script) {
  const page = await context.newPage();
  const events = { errors: [], console: [], blocked: [] };
  page.on('pageerror', (err) => events.errors.push(err.message));
  page.on('console', (msg) => events.console.push(msg.text()));
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (url === src) {
      return route.fulfill({
        status: 200,
        headers: {
          'content-type': 'application/javascript; charset=utf-8',
          'access-control-allow-origin': '*',
        },
        body: script,
      });
    }
    if (url.startsWith(`${base}/`)) return route.continue();
    events.blocked.push(url);
    return route.abort();
  });
  await page.goto(`${base}/docs`);
  return { page, events };
}

await withServer(opts, async (base) => {
  const res = await fetch(`${base}/docs`);
  const html = await res.text();
  check(res.status === 200, `GET /docs answers 200 (got ${res.status})`);
  check(res.headers.get('content-type') === 'text/html; charset=utf-8',
    `Content-Type is text/html; charset=utf-8 (got ${res.headers.get('content-type')})`);

  // The page pins one release, and its hash is that of the released file.
  const { src, integrity, crossorigin } = scriptOf(html);
  const pinned = /^https:\/\/[^/]+\/.*redoc@(\d+\.\d+\.\d+)\/bundles\/redoc\.standalone\.js$/.exec(src || '');
  check(pinned !== null, `the renderer address names one release over https (${src})`);
  check(crossorigin === 'anonymous', `crossorigin="anonymous" (got ${crossorigin})`);
  const pkg = JSON.parse(readFileSync(join(here, 'node_modules/redoc/package.json'), 'utf8'));
  if (!check(pinned && pkg.version === pinned[1],
    `tests/docs/package.json has the pinned release (${pkg.version} vs ${pinned && pinned[1]})`)) {
    return;
  }
  const released = readFileSync(join(here, 'node_modules/redoc/bundles/redoc.standalone.js'));
  const hash = `sha384-${createHash('sha384').update(released).digest('base64')}`;
  check(integrity === hash, `integrity is the sha384 of the released file (${integrity})`);

  const browser = await launch();
  try {
    const { page, events } = await open(browser.context, base, src, released);
    const heading = page.getByRole('heading', { level: 1 });
    try {
      await heading.first().waitFor({ timeout: 30000 });
    } catch {
      // reported below
    }
    const h1 = (await heading.count()) > 0 ? await heading.first().innerText() : '';
    check(h1.startsWith(kTitle), `the page shows the title ${kTitle} (got "${h1}")`);
    check(await page.title() === kTitle, `the window title is ${kTitle} (got "${await page.title()}")`);
    // Each operation is a section headed by its summary, with a link to
    // the operation's own anchor, method and path.
    const sections = await page.locator('h2').evaluateAll((hs) => hs.map((h) => ({
      text: h.innerText.trim(),
      anchors: [...h.querySelectorAll('a[href]')].map((a) => a.getAttribute('href')),
    })));
    const text = await page.locator('body').innerText();
    for (const [method, path, summary] of kOperations) {
      const anchor = `#/paths/${path.replaceAll('~', '~0').replaceAll('/', '~1')}/${method.toLowerCase()}`;
      const found = sections.filter((h) => h.text === summary && h.anchors.includes(anchor));
      check(found.length === 1, `operation ${method} ${path} is shown as "${summary}"`);
      check(text.includes(path), `its path ${path} is shown`);
    }
    check(sections.length === kOperations.length,
      `exactly ${kOperations.length} operations are shown (${sections.map((h) => h.text).join(', ')})`);
    check(events.errors.length === 0, `no script errors (${events.errors.join('; ')})`);
    mkdirSync(opts.out, { recursive: true });
    const shot = join(opts.out, 'docs.png');
    await page.screenshot({ path: shot });
    check(existsSync(shot), `screenshot written to ${shot}`);
    if (events.blocked.length > 0) console.log(`refused outside addresses: ${events.blocked.join(' ')}`);
    await page.close();

    // One byte more: the browser must refuse to run the script.
    const tampered = Buffer.concat([released, Buffer.from('\n')]);
    const bad = await open(browser.context, base, src, tampered);
    const reported = () => bad.events.console.some((m) => /integrity/i.test(m));
    for (let waited = 0; !reported() && waited < 15000; waited += 100) {
      await bad.page.waitForTimeout(100);
    }
    check(reported(), 'the browser reports the integrity mismatch');
    check(await bad.page.getByRole('heading', { level: 1 }).count() === 0,
      'a tampered renderer script is not run');
    await bad.page.close();
  } finally {
    await browser.close();
  }
});

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
