// Shared by the node checks: loading the npm dependencies with a clear
// message when they are missing, and starting the real server binary.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = dirname(fileURLToPath(import.meta.url));

// Imports an npm package from tests/docs/node_modules, or ends the check
// with a message that says how to install it.
export async function need(name) {
  if (!existsSync(join(here, 'node_modules'))) {
    fail(`${join(here, 'node_modules')} is missing: run tests/docs/setup (npm ci) first`);
  }
  try {
    return await import(name);
  } catch (err) {
    fail(`cannot load ${name} from tests/docs/node_modules (${err.message}): run tests/docs/setup`);
  }
}

export function fail(message) {
  console.error(`FAIL: ${message}`);
  process.exit(1);
}

// Reads "--name value" pairs.
export function options(argv, known) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!known.includes(name) || i + 1 >= argv.length) {
      fail(`usage: ${known.map((k) => `--${k} VALUE`).join(' ')} (got ${argv.join(' ')})`);
    }
    out[name] = argv[i + 1];
  }
  return out;
}

// Starts the server on a free port of 127.0.0.1 and resolves to
// { base, stop } once it logs the address it serves on.
export function startServer(binary) {
  if (!existsSync(binary)) fail(`server binary ${binary} not found: build the tavrix-server target`);
  const env = { ...process.env };
  for (const name of ['HOST', 'PORT', 'TLS_HOST', 'TLS_PORT', 'TLS_CERTIFICATE', 'TLS_PRIVATE_KEY',
    'TLS_CA_CERTIFICATE', 'TAVRIX30_TOKEN']) {
    delete env[name];
  }
  const child = spawn(binary, ['--scheme=http', '--host=127.0.0.1', '--port=0'],
    { env, stdio: ['ignore', 'ignore', 'pipe'] });
  // However this check ends, the server does not outlive it.
  process.on('exit', () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  });
  let log = '';
  let started = false;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`server did not start within 20 s; its log:\n${log}`));
    }, 20000);
    child.on('exit', (code, signal) => {
      if (started) return;
      clearTimeout(timer);
      reject(new Error(`server exited (${code ?? signal}) before serving; its log:\n${log}`));
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const m = started ? null : /Serving tavrix at (http:\/\/[^\s]+)\n/.exec(log);
      if (!m) return;
      started = true;
      clearTimeout(timer);
      resolve({
        base: m[1],
        stop: () => new Promise((done) => {
          if (child.exitCode !== null || child.signalCode !== null) return done();
          const kill = setTimeout(() => child.kill('SIGKILL'), 10000);
          child.on('exit', () => { clearTimeout(kill); done(); });
          child.kill('SIGTERM');
        }),
      });
    });
  });
}

// Runs `check(base)` against the server binary, or against an already running
// server at `url`, and stops the server afterwards whatever happened.
export async function withServer(opts, check) {
  if (opts.url) return check(opts.url.replace(/\/$/, ''));
  if (!opts.server) fail('give --server PATH (the tavrix-server binary) or --url BASE');
  let server;
  try {
    server = await startServer(opts.server);
  } catch (err) {
    fail(err.message);
  }
  try {
    return await check(server.base);
  } finally {
    await server.stop();
  }
}
