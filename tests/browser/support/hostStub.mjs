// A stand-in for the host's side of a settings page: serves the plug-in folder over loopback HTTP
// (so that the page loads its files the way it does from disk) and is the WebSocket server the page
// connects to. It records every message the page sends and sends host events to it.
import {createServer} from 'node:http';
import {createHash} from 'node:crypto';
import {readFile} from 'node:fs/promises';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8', '.svg': 'image/svg+xml', '.png': 'image/png',
};
const WEBSOCKET_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// Reads client frames (always masked) from a byte stream; returns the complete ones.
class FrameReader {
  constructor() { this.buffer = Buffer.alloc(0); }
  push(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    const frames = [];
    for (;;) {
      if (this.buffer.length < 2) break;
      const opcode = this.buffer[0] & 0x0f;
      let length = this.buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (this.buffer.length < 4) break;
        length = this.buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (this.buffer.length < 10) break;
        length = Number(this.buffer.readBigUInt64BE(2));
        offset = 10;
      }
      const masked = (this.buffer[1] & 0x80) !== 0;
      const total = offset + (masked ? 4 : 0) + length;
      if (this.buffer.length < total) break;
      const payload = Buffer.from(this.buffer.subarray(total - length, total));
      if (masked) {
        const mask = this.buffer.subarray(offset, offset + 4);
        for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
      }
      frames.push({opcode, payload});
      this.buffer = this.buffer.subarray(total);
    }
    return frames;
  }
}

function frame(opcode, payload) {
  const length = payload.length;
  const header = length < 126 ? Buffer.from([0x80 | opcode, length])
    : length < 65536 ? Buffer.from([0x80 | opcode, 126, length >> 8, length & 0xff])
      : Buffer.concat([Buffer.from([0x80 | opcode, 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(length)); return b; })()]);
  return Buffer.concat([header, payload]);
}

// Every member of the pattern is present in the value with an equal value (objects recursively).
export function matches(pattern, value) {
  if (pattern === null || typeof pattern !== 'object') return pattern === value;
  if (Array.isArray(pattern)) {
    return Array.isArray(value) && pattern.length === value.length && pattern.every((p, i) => matches(p, value[i]));
  }
  if (value === null || typeof value !== 'object') return false;
  return Object.entries(pattern).every(([key, p]) => Object.prototype.hasOwnProperty.call(value, key) && matches(p, value[key]));
}

export class HostStub {
  constructor(root) {
    this.root = path.resolve(root);
    this.messages = [];   // everything the page sent, parsed
    this.sockets = [];
    this.requests = [];   // every path the page loaded
    this.waiters = [];
  }

  async start() {
    this.server = createServer((request, response) => this.serve(request, response));
    this.server.on('upgrade', (request, socket) => this.upgrade(request, socket));
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return this;
  }

  async stop() {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }

  url(relative) { return `http://127.0.0.1:${this.port}/${relative}`; }

  async serve(request, response) {
    const relative = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    this.requests.push(relative);
    const file = path.resolve(this.root, '.' + relative);
    if (!file.startsWith(this.root + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {'content-type': TYPES[path.extname(file)] || 'application/octet-stream'});
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  }

  upgrade(request, socket) {
    const key = request.headers['sec-websocket-key'];
    const accept = createHash('sha1').update(key + WEBSOCKET_GUID).digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
                 `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    this.sockets.push(socket);
    const reader = new FrameReader();
    socket.on('data', (chunk) => {
      for (const {opcode, payload} of reader.push(chunk)) {
        if (opcode === 0x1) this.record(payload.toString('utf8'));
        else if (opcode === 0x8) socket.end(frame(0x8, payload));
        else if (opcode === 0x9) socket.write(frame(0xa, payload));
      }
    });
    socket.on('error', () => {});
  }

  record(text) {
    let message;
    try { message = JSON.parse(text); } catch { message = {unparsed: text}; }
    this.messages.push(message);
    for (const waiter of [...this.waiters]) waiter.check();
  }

  // Sends a host event to the newest page connection.
  send(event) {
    const socket = this.sockets[this.sockets.length - 1];
    if (!socket) throw new Error('no page is connected');
    socket.write(frame(0x1, Buffer.from(JSON.stringify(event), 'utf8')));
  }

  // The first message at or after `from` that matches; fails with everything that did arrive.
  waitFor(pattern, {from = 0, timeout = 5000} = {}) {
    const test = typeof pattern === 'function' ? pattern : (message) => matches(pattern, message);
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          const index = this.messages.findIndex((message, i) => i >= from && test(message));
          if (index < 0) return;
          clearTimeout(timer);
          this.waiters.splice(this.waiters.indexOf(waiter), 1);
          resolve({index, message: this.messages[index]});
        },
      };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`no message matching ${typeof pattern === 'function' ? pattern.toString() : JSON.stringify(pattern)}` +
                         ` after #${from} within ${timeout} ms; the page sent:\n` +
                         this.messages.map((m, i) => `  #${i} ${JSON.stringify(m)}`).join('\n')));
      }, timeout);
      this.waiters.push(waiter);
      waiter.check();
    });
  }

  // Messages at or after `from` that match.
  received(pattern, from = 0) {
    return this.messages.slice(from).filter((message) => matches(pattern, message));
  }
}
