// The simulator and a browser for the tests: starts keyloom-simulator on a free port with a state
// folder of the test's, waits for the address it prints, and stops it the way a user does (SIGINT).
// Every wait has a deadline and says what it waited for and what the page showed meanwhile.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(here, '..', 'node_modules', 'playwright-core', 'index.mjs'));

export const simulatorPath = process.env.KEYLOOM_SIMULATOR;
export const pluginFolder = process.env.KEYLOOM_SIM_PLUGIN;
export const artifacts = process.env.KEYLOOM_ARTIFACTS || path.join(os.tmpdir(), 'keyloom-simulator-artifacts');

export function temporaryFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'keyloom-sim-test-'));
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

export class Simulator {
  constructor(state, extra = ['--calm']) {
    this.state = state;
    this.extra = extra;
    this.output = '';
  }

  async start(deadline = 30000) {
    this.process = spawn(simulatorPath, ['--plugin', pluginFolder, '--state', this.state, '--port', '0', '--exit-with-parent', ...this.extra],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => resolve({ code, signal })));
    const found = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), deadline);
      const collect = (chunk) => {
        this.output += chunk.toString();
        const address = /open (http:\/\/127\.0\.0\.1:(\d+)\/)/.exec(this.output);
        if (address) { clearTimeout(timer); resolve(address); }
      };
      this.process.stdout.on('data', collect);
      this.process.stderr.on('data', collect);
      this.exited.then(() => { clearTimeout(timer); resolve(null); });
    });
    if (!found) throw new Error(`the simulator printed no address within ${deadline} ms:\n${this.output}`);
    this.url = found[1];
    this.port = Number(found[2]);
    return this;
  }

  // The processes the simulator started (the plug-in, the process named Discord).
  children() {
    const pids = [];
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (Number(fields[1]) === this.process.pid) {
          pids.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
        }
      } catch {
        // gone meanwhile
      }
    }
    return pids;
  }

  async stop(deadline = 20000) {
    this.process.kill('SIGINT');
    const result = await Promise.race([this.exited, sleep(deadline).then(() => null)]);
    if (!result) {
      this.process.kill('SIGKILL');
      throw new Error(`the simulator did not stop within ${deadline} ms:\n${this.output}`);
    }
    return result;
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Checks `probe` every 50 ms until it gives something truthy or the deadline passes.
export async function until(probe, deadline) {
  const end = Date.now() + deadline;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) return null;
    await sleep(50);
  }
}

export function processGone(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

export function portRefused(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.on('connect', () => { socket.destroy(); resolve(false); });
    socket.on('error', (error) => resolve(error.code === 'ECONNREFUSED'));
  });
}

// Waits on the page for `predicate(argument)`; a failure names what was awaited and ends with the
// page's log, which is where the plug-in says what it did.
export async function waitOnPage(page, what, predicate, argument, deadline = 15000) {
  try {
    await page.waitForFunction(predicate, argument, { timeout: deadline, polling: 50 });
  } catch (error) {
    const log = await page.locator('#log').innerText().catch(() => '(no log)');
    throw new Error(`${what}: not seen within ${deadline} ms\n--- the page's log ---\n${log.slice(-3000)}` +
      `\n--- Discord's ports (another program here gets the plug-in's commands first) ---\n${discordPorts()}`);
  }
}

export async function screenshot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, name + '.png'), fullPage: true });
}

// Who listens on Discord's ports now, as a failure's context: the ports are machine-wide.
export function discordPorts() {
  const listing = spawnSync('ss', ['-ltnpH', 'sport >= :6463 and sport <= :6472'], { encoding: 'utf8' });
  return listing.status === 0 ? listing.stdout.trim() || '(none)' : '(ss is not available)';
}
